// The dispersion pass on a generated lamp frame: six orders of Gaussian
// lines painted where a known solution puts the catalogue's wavelengths,
// one catalogue line missing from the frame and one painted off its place.
// The guess pass and a radius pass recover the solution; the counts, the
// rejection, the diagnostics and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "programs/arcsolve/arcsolve.h"
#include "testsupport/child.h"
#include "programs/arcsolve/tests/arc_fixtures.h"

using namespace arctest;

namespace {

const int kFirstOrder = 10, kOrders = 6, kLinesPerOrder = 18;
const int kNpix[2] = {320, 54};
const double kStart[2] = {1.0, 1.0}, kStep[2] = {1.0, 1.0};
const double kCenter[3] = {160.0, 27.0, 1024.0};
const double kTol = 0.5;

/* The truth: m lambda = 60000 + 10 x + 0.002 x^2, about 1 A per pixel in
   order 10 and 0.67 in order 15, the orders' ranges apart. */
double true_lambda(double x, double m) { return (60000.0 + 10.0 * x + 0.002 * x * x) / m; }

/* Zero-based row of the centre of order m; the order's lines cover it and
   two rows either side. */
int centre_row(int m) { return 6 + 8 * (m - kFirstOrder); }

/* Position of line j of an order: 16 pixels apart, at varied fractions. */
double line_x(int j) { return 12.0 + 16.0 * j + (7 * j) % 5 + 0.1 * (j % 4); }

// The catalogue line of order 12 between lines 8 and 9 is not in the
// frame; line 5 of order 13 is painted 3 pixels right of its place.
const int kMissingOrder = 12, kShiftedOrder = 13, kShiftedLine = 5;
double missing_x() { return (line_x(8) + line_x(9)) / 2; }

struct Scenario {
  std::vector<float> frame;
  std::vector<int> table_order{0};
  std::vector<double> table_x{0}, table_ycc{0}, table_lambda{0};
  std::vector<double> catalogue{0};
  std::vector<double> predicted_x, predicted_y;

  Scenario() : frame(kNpix[0] * kNpix[1], 100.0f) {
    for (int m = kFirstOrder; m < kFirstOrder + kOrders; m++) {
      int w0 = centre_row(m);
      for (int j = 0; j < kLinesPerOrder; j++) {
        double x = line_x(j), painted = x;
        if (m == kShiftedOrder && j == kShiftedLine) painted += 3.0;
        paint(painted, w0);
        catalogue.push_back(true_lambda(x, m));
      }
      if (m == kMissingOrder) catalogue.push_back(true_lambda(missing_x(), m));
      for (double x : {10.0, 60.0, 110.0, 160.0, 210.0, 260.0, 295.0}) {
        table_order.push_back(m);
        table_x.push_back(x);
        table_ycc.push_back(kStart[1] + w0 * kStep[1]);
        table_lambda.push_back(true_lambda(x, m));
      }
    }
    // The catalogue runs in increasing wavelength: the highest order first.
    std::sort(catalogue.begin() + 1, catalogue.end());
    predicted_x.resize(catalogue.size());
    predicted_y.resize(catalogue.size());
  }

  void paint(double x, int w0) {
    for (int w = w0 - 2; w <= w0 + 2; w++)
      for (int c = 0; c < kNpix[0]; c++) {
        double u = (kStart[0] + c * kStep[0] - x) / 1.2;
        frame[c + w * kNpix[0]] += static_cast<float>(1000.0 * std::exp(-u * u / 2));
      }
  }

  int nsel() const { return static_cast<int>(catalogue.size()) - 1; }
  int nrows() const { return static_cast<int>(table_order.size()) - 1; }
};

struct PassResult {
  int n = -1, nfit = -1;
  double rms = -1.0;
};

PassResult run_pass(Scenario &s, LineList &lines, int capacity, std::vector<double> &coef,
                    int radius, int mode, int debug = 0) {
  PassResult r;
  dispersion_pass(s.frame.data(), kStart, kStep, kNpix, kCenter, s.table_order.data(),
                  s.table_x.data(), s.table_ycc.data(), s.table_lambda.data(), s.nrows(),
                  s.predicted_x.data(), s.predicted_y.data(), s.catalogue.data(), s.nsel(), &lines,
                  &r.n, coef.data(), 25, radius, 1, capacity, kNoise, debug, kNull, kTol, &r.nfit,
                  &r.rms, mode);
  return r;
}

/* The solution against the truth over the frame, in wavelength. */
double worst_error(const std::vector<double> &coef) {
  double worst = 0.0;
  for (int m = kFirstOrder; m < kFirstOrder + kOrders; m++)
    for (double x = 10.0; x <= 295.0; x += 5.0)
      worst = std::fmax(worst, std::fabs(echelle_lambda(x, m, coef.data(), 25) - true_lambda(x, m)));
  return worst;
}

const int kPlaced = kOrders * kLinesPerOrder + 1;

class Pass : public ::testing::Test {
 protected:
  void SetUp() override { lines = new_line_list(kCapacity, 0); }
  void TearDown() override { free_line_list(&lines, kCapacity); }
  static const int kCapacity = 200;
  Scenario s;
  LineList lines;
  std::vector<double> coef = std::vector<double>(26, 0.0);
};

// The centres of clean lines come to a few thousandths of a pixel (see the
// centring tests), about as many thousandths of an Angstroem; the model
// holds the truth exactly, so the solution is good to 0.01 A everywhere in
// the frame and the RMS stays below that.
TEST_F(Pass, GuessPassRecoversTheSolution) {
  PassResult r = run_pass(s, lines, kCapacity, coef, 5, 0);
  EXPECT_EQ(r.n, kPlaced);
  EXPECT_EQ(r.nfit, kPlaced - 2);
  EXPECT_LT(r.rms, 0.01);
  EXPECT_LT(worst_error(coef), 0.01);
  int missing = 0, shifted = 0;
  for (int e = 1; e <= r.n; e++) {
    // y is a spline through the order's constant centre row.
    EXPECT_NEAR(lines.y[e], kStart[1] + centre_row(static_cast<int>(lines.order[e])), 1e-9);
    if (lines.xc[e] == kNull) {
      missing++;
      EXPECT_EQ(lines.order[e], kMissingOrder);
      // A spline through seven table points of a gently curved x(lambda).
      EXPECT_NEAR(lines.x[e], missing_x(), 0.01);
      EXPECT_EQ(lines.wavec[e], kNull) << "no centre, no wavelength";
      EXPECT_EQ(lines.reject[e], -1);
    } else if (lines.reject[e] == 0) {
      shifted++;
      EXPECT_EQ(lines.order[e], kShiftedOrder);
      EXPECT_NEAR(lines.xc[e], line_x(kShiftedLine) + 3.0, 0.05);
      EXPECT_GT(std::fabs(lines.lambda[e] - lines.wavec[e]), kTol);
    } else {
      EXPECT_EQ(lines.reject[e], 1);
      EXPECT_NEAR(lines.wavec[e], lines.lambda[e], 0.01);
    }
  }
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(shifted, 1);
  // Placing order: blocks in table order, the catalogue's order within.
  for (int e = 2; e <= r.n; e++) {
    EXPECT_GE(lines.order[e], lines.order[e - 1]);
    if (lines.order[e] == lines.order[e - 1]) {
      EXPECT_GT(lines.lambda[e], lines.lambda[e - 1]);
    }
  }
}

TEST_F(Pass, RadiusPassPredictsFromTheSolution) {
  run_pass(s, lines, kCapacity, coef, 5, 0);
  std::vector<double> before = coef;
  std::vector<double> expected_lambda(s.table_lambda.size());
  for (int r = 1; r <= s.nrows(); r++)
    expected_lambda[r] = echelle_lambda(s.table_x[r], s.table_order[r], before.data(), 25);
  PassResult r = run_pass(s, lines, kCapacity, coef, 4, 1);
  for (int row = 1; row <= s.nrows(); row++)
    EXPECT_EQ(s.table_lambda[row], expected_lambda[row]) << "row " << row;
  EXPECT_EQ(r.n, kPlaced);
  EXPECT_EQ(r.nfit, kPlaced - 2);
  EXPECT_LT(r.rms, 0.01);
  EXPECT_LT(worst_error(coef), 0.01);
}

TEST_F(Pass, CountAndRejectLinesAtLevelTwo) {
  testsupport::ChildResult r = testsupport::run_in_child([&] { run_pass(s, lines, kCapacity, coef, 5, 0, 2); });
  ASSERT_TRUE(r.exited);
  std::string expected;
  for (int m = kFirstOrder; m < kFirstOrder + kOrders; m++) {
    char line[80];
    std::snprintf(line, sizeof line, "center lines in order %2d at  %3d positions \n", m,
                  kLinesPerOrder + (m == kMissingOrder));
    expected += line;
  }
  ASSERT_EQ(r.out.substr(0, expected.size()), expected);
  std::string rest = r.out.substr(expected.size());
  EXPECT_EQ(rest.rfind("reject: o 13: x = ", 0), 0u) << rest;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);
}

TEST_F(Pass, LevelThreeListsTheLinesOfBothFits) {
  testsupport::ChildResult r = testsupport::run_in_child([&] { run_pass(s, lines, kCapacity, coef, 5, 0, 3); });
  ASSERT_TRUE(r.exited);
  // Each fit lists its lines with a wavelength: all measured ones after the
  // first, all but the rejected one after the second.
  int listed = 0;
  for (size_t p = r.out.find("\no "); p != std::string::npos; p = r.out.find("\no ", p + 1)) listed++;
  EXPECT_EQ(listed, (kPlaced - 1) + (kPlaced - 2));
}

TEST_F(Pass, CatalogueLineAtTheEndOfABlockIsNotPlaced) {
  // The wavelengths of order 10's first and last table rows: the
  // comparison with the block's range is strict.
  s.catalogue.push_back(s.table_lambda[1]);
  s.catalogue.push_back(s.table_lambda[7]);
  std::sort(s.catalogue.begin() + 1, s.catalogue.end());
  s.predicted_x.resize(s.catalogue.size());
  s.predicted_y.resize(s.catalogue.size());
  EXPECT_EQ(run_pass(s, lines, kCapacity, coef, 5, 0).n, kPlaced);
}

TEST_F(Pass, WithoutEnoughLinesNoFitAndNoRms) {
  // Ten catalogue lines: the fit needs 26; no line gets a wavelength, the
  // RMS is not a number, the coefficients stay.
  s.catalogue.resize(11);
  PassResult r = run_pass(s, lines, kCapacity, coef, 5, 0);
  EXPECT_EQ(r.n, 10);
  EXPECT_EQ(r.nfit, 10);
  EXPECT_TRUE(std::isnan(r.rms));
  for (int e = 1; e <= r.n; e++) EXPECT_EQ(lines.wavec[e], kNull);
  for (int k = 1; k <= 25; k++) EXPECT_EQ(coef[k], 0.0);
  // No catalogue line at all.
  s.catalogue.resize(1);
  r = run_pass(s, lines, kCapacity, coef, 5, 0);
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.nfit, 0);
  EXPECT_TRUE(std::isnan(r.rms));
}

TEST_F(Pass, ToleranceIsStrict) {
  // The first fit of a pass from zero coefficients, repeated here on the
  // pass's line list: how far line e lies off it.  A pass whose tolerance
  // is exactly that keeps the line; one just below rejects it.
  PassResult first = run_pass(s, lines, kCapacity, coef, 5, 0);
  std::vector<double> zero(26, 0.0), sel_lambda(first.n + 1), sel_x(first.n + 1), sel_m(first.n + 1);
  for (int r = 1; r <= first.n; r++) lines.reject[r] = -1;
  int nsel;
  fit_select(sel_lambda.data(), sel_x.data(), sel_m.data(), &nsel, lines.lambda, lines.wavec,
             lines.xc, lines.order, lines.reject, first.n, 25, zero.data(), kNull, 0);
  const int e = 3;
  double off = std::fabs(lines.lambda[e] - lines.wavec[e]);
  ASSERT_GT(off, 0.0);
  for (double tol : {off, std::nextafter(off, 0.0)}) {
    Scenario t;
    std::vector<double> c(26, 0.0);
    PassResult r;
    dispersion_pass(t.frame.data(), kStart, kStep, kNpix, kCenter, t.table_order.data(),
                    t.table_x.data(), t.table_ycc.data(), t.table_lambda.data(), t.nrows(),
                    t.predicted_x.data(), t.predicted_y.data(), t.catalogue.data(), t.nsel(),
                    &lines, &r.n, c.data(), 25, 5, 1, kCapacity, kNoise, 0, kNull, tol, &r.nfit,
                    &r.rms, 0);
    EXPECT_EQ(lines.reject[e], tol == off ? 1 : 0) << tol;
  }
}

TEST(OrderBlocks, RunsOfEqualOrder) {
  const int order[] = {0, 10, 10, 11, 11, 11, 10, 12};
  EXPECT_EQ(count_order_blocks(order, 7), 4);
  EXPECT_EQ(count_order_blocks(order, 1), 1);
  EXPECT_EQ(count_order_blocks(order, 0), 0);
}

TEST(PassRefusals, FullLineListAndSingleRowBlock) {
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] {
    Scenario s;
    LineList lines = new_line_list(50, 0);
    std::vector<double> coef(26, 0.0);
    run_pass(s, lines, 50, coef, 5, 0);
  }), "dispersion_pass: the line list of 50 entries is full; does the line table have more order "
      "blocks than NORDER?");
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] {
    Scenario s;
    s.table_order[8] = 99;  // order 11's first row, alone between two blocks
    LineList lines = new_line_list(200, 0);
    std::vector<double> coef(26, 0.0);
    run_pass(s, lines, 200, coef, 5, 0);
  }), "dispersion_pass: order 99 has 1 row in the line table, the prediction needs 2");
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] {
    Scenario s;
    LineList lines = new_line_list(200, 0);
    std::vector<double> coef(26, 0.0);
    run_pass(s, lines, 200, coef, 5, 2);
  }), "dispersion_pass: mode 2, must be 0 or 1");
}

}  // namespace
