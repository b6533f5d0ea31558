// The dispersion fits: known solutions recovered from exact lines, the
// selection rules, the line counts at which a fit runs, the obligatory
// calls of the slit fit, a line without a centre, and the diagnostic texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "programs/arcsolve/arcsolve.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"
#include "programs/arcsolve/tests/arc_fixtures.h"

using namespace arctest;

namespace {


/* Ten slit terms on top of it. */
std::vector<double> solution_3d() {
  std::vector<double> c = solution_2d(36);
  for (int k = 26; k <= 35; k++) c[k] = (k % 2 ? 0.02 : -0.03) * (k - 25);
  return c;
}

/* A line list (one-based fields) of exact lines of a solution. */
struct Lines {
  std::vector<double> lambda{0}, xc{0}, order{0}, s{0}, wavec{0};
  std::vector<int> reject{0};
  int n() const { return static_cast<int>(lambda.size()) - 1; }
  void add(double l, double x, double m, double offset, int rej) {
    lambda.push_back(l), xc.push_back(x), order.push_back(m), s.push_back(offset);
    wavec.push_back(-5.0), reject.push_back(rej);
  }
};

/* Orders 3..9, eight positions in 0.55..4.45 per order: spread enough in
   both variables for every fitted term (powers up to m^4 and x^4).  Line q
   takes position q mod 8 and order 3 + 3q mod 7, so that every run of a
   few lines already varies both independently; 56 lines give every pair. */
Lines exact_lines_2d(int count) {
  std::vector<double> c = solution_2d(36);
  Lines l;
  for (int q = 0; q < count; q++) {
    int i = q % 8, m = 3 + (3 * q) % 7;
    double x = 0.5 + 0.5 * i + 0.05 * m;
    l.add(echelle_lambda(x, m, c.data(), 25), x, m, 0.0, -1);
  }
  return l;
}

struct Work {
  std::vector<double> lambda, x, m;
  explicit Work(int n) : lambda(n + 1), x(n + 1), m(n + 1) {}
};

int run_fit_select(Lines &l, std::vector<double> &coef, int debug = 0) {
  Work w(l.n());
  int nsel = -1;
  fit_select(w.lambda.data(), w.x.data(), w.m.data(), &nsel, l.lambda.data(), l.wavec.data(),
             l.xc.data(), l.order.data(), l.reject.data(), l.n(), 25, coef.data(), kNull, debug);
  return nsel;
}

int run_fit_select_slit(Lines &l, std::vector<double> &coef, int debug = 0) {
  int nsel = -1;
  fit_select_slit(&nsel, l.lambda.data(), l.wavec.data(), l.xc.data(), l.s.data(),
                  l.order.data(), l.reject.data(), l.n(), 35, coef.data(), kNull, debug);
  return nsel;
}

// ---------------------------------------------------------------------------

// The coefficients of the powers of m up to m^4 over orders 3..9 are fixed
// by the data only to about the condition of that Vandermonde system
// (some 1e5) times the rounding of the data: 1e-9 on coefficients of order
// 1 leaves a wide margin (2e-11 is seen).  WAVEC is the fitted data itself
// and agrees with lambda to the rounding of the model, whose largest terms
// reach some 5e3 (x m^3 with x = 4.5, m = 9): 1e-11 absolute.
TEST(TwoDimensionalFit, ReproducesTheFifteenTermsAndHoldsTheTen) {
  Lines l = exact_lines_2d(56);
  std::vector<double> truth = solution_2d(36);
  std::vector<double> coef(26, 0.0);
  for (int k : kHeld2D) coef[k] = 99.0;  // not representable: forced to 0
  EXPECT_EQ(run_fit_select(l, coef), 56);
  for (int k : kFitted2D) EXPECT_NEAR(coef[k], truth[k], 1e-9) << "c" << k;
  for (int k : kHeld2D) EXPECT_EQ(coef[k], 0.0) << "c" << k;
  for (int r = 1; r <= l.n(); r++) {
    EXPECT_NEAR(l.wavec[r], l.lambda[r], 1e-11) << r;
    EXPECT_EQ(l.reject[r], 1);
  }
}

TEST(TwoDimensionalFit, TwentySixLinesFitTwentyFiveDoNot) {
  for (int count : {25, 26}) {
    Lines l = exact_lines_2d(count);
    std::vector<double> coef(26, 0.0);
    coef[1] = 7.0;
    EXPECT_EQ(run_fit_select(l, coef), count);
    if (count == 25) {
      EXPECT_EQ(coef[1], 7.0);
      EXPECT_EQ(l.wavec[1], -5.0) << "WAVEC left as it was";
    } else {
      EXPECT_NE(coef[1], 7.0);
      EXPECT_NEAR(l.wavec[1], l.lambda[1], 1e-9 * std::fabs(l.lambda[1]));
    }
    for (int r = 1; r <= count; r++) EXPECT_EQ(l.reject[r], 1) << count << " " << r;
  }
}

TEST(TwoDimensionalFit, LineWithoutCentreGetsNoWavelength) {
  Lines l = exact_lines_2d(40);
  l.xc[5] = kNull;
  std::vector<double> coef(26, 0.0);
  EXPECT_EQ(run_fit_select(l, coef), 39);
  EXPECT_EQ(l.wavec[5], kNull);
  EXPECT_EQ(l.reject[5], -1);
  EXPECT_NEAR(l.wavec[6], l.lambda[6], 1e-12 * l.lambda[6]);
}

struct SelectionCase {
  const char *name;
  double lambda, xc, order;
  int reject_in;
  bool selected;
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

// One candidate among 30 good lines: it is selected or not, and an
// unselected line keeps its REJECT.
TEST_P(Selection, OfOneLine) {
  const SelectionCase &c = GetParam();
  Lines l = exact_lines_2d(30);
  l.add(c.lambda, c.xc, c.order, 0.0, c.reject_in);
  std::vector<double> coef(26, 0.0);
  EXPECT_EQ(run_fit_select(l, coef), c.selected ? 31 : 30);
  EXPECT_EQ(l.reject[31], c.selected ? 1 : c.reject_in);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Selection,
    ::testing::Values(SelectionCase{"usable", 3.0, 2.0, 5.0, -1, true},
                      SelectionCase{"reject_other_nonzero", 3.0, 2.0, 5.0, 7, true},
                      SelectionCase{"reject_zero", 3.0, 2.0, 5.0, 0, false},
                      SelectionCase{"null_lambda", kNull, 2.0, 5.0, -1, false},
                      SelectionCase{"null_centre", 3.0, kNull, 5.0, -1, false},
                      SelectionCase{"order_rounding_to_zero", 3.0, 2.0, 0.4, -1, false},
                      SelectionCase{"order_minus_half_rounds_to_minus_one", 3.0, 2.0, -0.5, -1, true},
                      SelectionCase{"order_half_rounds_to_one", 3.0, 2.0, 0.5, -1, true},
                      SelectionCase{"order_not_a_number", 3.0, 2.0, NAN, -1, false}),
    testsupport::ParamName());

// ---------------------------------------------------------------------------

/* Entries at offsets -4, -2, 0, 2, 4 for each line of exact_lines_2d in
   turn, exact for the three-dimensional solution. */
Lines exact_entries_3d(int count) {
  std::vector<double> c = solution_3d();
  Lines base = exact_lines_2d(56), l;
  for (int r = 1; r <= base.n() && l.n() < count; r++)
    for (int s = -4; s <= 4 && l.n() < count; s += 2)
      l.add(slit_lambda(base.xc[r], base.order[r], s, c.data(), 35), base.xc[r], base.order[r],
            s, 0);
  return l;
}

// The slit terms are linear in the data and well separated by five
// offsets, x and m: they come back to 1e-11 (coefficients of order 0.1).
// WAVEC is the fitted data to the rounding of the model, whose largest
// terms reach some 5e3 (x m^3 with x = 4.5, m = 9): 1e-11 absolute.
TEST(SlitFit, RecoversTheTenSlitTermsAndKeepsTheRest) {
  Lines l = exact_entries_3d(280);
  std::vector<double> truth = solution_3d();
  std::vector<double> coef(36, 0.0);
  for (int k = 1; k <= 25; k++) coef[k] = truth[k];
  for (int k = 26; k <= 35; k++) coef[k] = 5.0;  // fitted from 0 whatever they hold
  EXPECT_EQ(run_fit_select_slit(l, coef), 280);
  for (int k = 1; k <= 25; k++) EXPECT_EQ(coef[k], truth[k]) << "c" << k << " must keep its bits";
  for (int k = 26; k <= 35; k++) EXPECT_NEAR(coef[k], truth[k], 1e-11) << "c" << k;
  for (int e = 1; e <= l.n(); e++) {
    EXPECT_EQ(l.reject[e], 1) << "an incoming 0 does not keep an entry out";
    EXPECT_NEAR(l.wavec[e], l.lambda[e], 1e-11) << e;
  }
}

TEST(SlitFit, ThirtySixEntriesFitThirtyFiveDoNot) {
  for (int count : {35, 36}) {
    Lines l = exact_entries_3d(count);
    std::vector<double> coef = solution_2d(36);
    coef[30] = 4.0;
    EXPECT_EQ(run_fit_select_slit(l, coef), count);
    EXPECT_EQ(coef[30] == 4.0, count == 35) << count;
    EXPECT_EQ(l.wavec[1] == -5.0, count == 35) << count;
  }
}

TEST(SlitFit, EntryWithoutCentreIsOutAndHasNoWavelength) {
  Lines l = exact_entries_3d(60);
  l.xc[7] = kNull;
  l.reject[8] = 1;
  l.s[8] = kNull;
  std::vector<double> coef = solution_2d(36);
  coef.resize(36, 0.0);
  EXPECT_EQ(run_fit_select_slit(l, coef), 58);
  EXPECT_EQ(l.reject[7], -1);
  EXPECT_EQ(l.wavec[7], kNull);
  EXPECT_EQ(l.reject[8], -1);
  EXPECT_EQ(l.reject[9], 1);
}

TEST(SlitFit, SlitTermsAlreadyExactStillMakeFiveCalls) {
  // Data without any slit dependence: the chi-square is 0 from the start,
  // every step is rejected, and the loop ends once the five calls are made
  // (0 / 0 is not a number).  The slit terms stay 0.
  Lines base = exact_lines_2d(40), l;
  for (int s = -4; s <= 4; s += 2)
    for (int r = 1; r <= base.n(); r++) l.add(base.lambda[r], base.xc[r], base.order[r], s, 1);
  std::vector<double> coef = solution_2d(36);
  coef.resize(36, 0.0);
  testsupport::ChildResult r = testsupport::run_in_child([&] { run_fit_select_slit(l, coef, 3); });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.out.find("fit_wavelength:  5 iterations     200 lines ==> chi = 0.0000000\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find(" 6 iterations"), std::string::npos);
  run_fit_select_slit(l, coef);
  for (int k = 26; k <= 35; k++) EXPECT_EQ(coef[k], 0.0) << k;
}

// ---------------------------------------------------------------------------

TEST(Diagnostics, TextsOfTheTwoDimensionalFit) {
  Lines l = exact_lines_2d(30);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    std::vector<double> coef(26, 0.0);
    run_fit_select(l, coef, 3);
  });
  ASSERT_TRUE(r.exited);
  const std::string &out = r.out;
  EXPECT_EQ(out.rfind("... fit_select 30 lines\nfit_wavelength: initial values\na[1]=0.000000e+00  \n", 0), 0u);
  // The header ends in its "\n" line, followed by the first call's
  // coefficients; the first summary has its leading "\n".
  const std::string last_coefficient = "a[25]=0.000000e+00  \n";
  EXPECT_NE(out.find(last_coefficient + "\n\na[1]="), std::string::npos);
  EXPECT_NE(out.find(last_coefficient + "\nfit_wavelength:  1 iterations      30 lines ==> chi = "),
            std::string::npos);
  // The loop's summary comes after its own "\n" line, without a leading one.
  EXPECT_NE(out.find(last_coefficient + "\n\nfit_wavelength:  2 iterations      30 lines ==> chi = "),
            std::string::npos);
  size_t final_values = out.find("\nfit_wavelength: final values\n\na[1]=");
  ASSERT_NE(final_values, std::string::npos);
  size_t last = out.rfind(last_coefficient + "\nfit_wavelength: ");
  EXPECT_GT(last, final_values);
  EXPECT_NE(out.find(" iterations      30 lines ==> chi = ", last), std::string::npos);
  EXPECT_EQ(out.compare(out.size() - 2, 2, "\n\n"), 0);
  // Every coefficient line ends in two blanks.
  size_t lines = 0;
  for (size_t p = out.find("a["); p != std::string::npos; p = out.find("a[", p + 1)) {
    lines++;
    EXPECT_EQ(out.compare(out.find('\n', p) - 2, 2, "  "), 0);
  }
  EXPECT_EQ(lines % 25, 0u);
}

TEST(Diagnostics, SelectionCountsAboveLevelOne) {
  Lines l = exact_lines_2d(10);
  std::vector<double> coef(36, 0.0);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    run_fit_select(l, coef, 2);
    run_fit_select_slit(l, coef, 2);
    run_fit_select(l, coef, 1);
    run_fit_select_slit(l, coef, 1);
  });
  EXPECT_EQ(r.out, "... fit_select 10 lines\n... fit_select_slit 10 lines of 10 with 35 parameters\n");
}

TEST(Sizes, WrongCoefficientCountsAreRefused) {
  Lines l = exact_lines_2d(5);
  std::vector<double> coef(36, 0.0);
  testsupport::expect_toolkit_exit(testsupport::run_in_child([&] {
    Work w(l.n());
    int nsel;
    fit_select(w.lambda.data(), w.x.data(), w.m.data(), &nsel, l.lambda.data(), l.wavec.data(),
               l.xc.data(), l.order.data(), l.reject.data(), l.n(), 24, coef.data(), kNull, 0);
  }), "fit_select: ncoef is 24, the solution has 25 coefficients");
  testsupport::expect_toolkit_exit(testsupport::run_in_child([&] {
    int nsel;
    fit_select_slit(&nsel, l.lambda.data(), l.wavec.data(), l.xc.data(), l.s.data(),
                    l.order.data(), l.reject.data(), l.n(), 25, coef.data(), kNull, 0);
  }), "fit_select_slit: ncoef is 25, the solution has 35 coefficients");
}

}  // namespace
