// extract's routines on their own: the choice of the pixel to reject, the
// slit's light, a pixel's variance, one column extracted through a
// cluster of cosmic-ray hits, and the pixels' sensitivity from a flat.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "programs/extract/extract.h"
#include "programs/extract/flat_field.h"
#include "testsupport/param_name.h"

namespace {

struct WorstCase {
  const char* name;
  std::vector<double> z;
  std::vector<unsigned char> mask;
  int expected;
};
const WorstCase kWorst[] = {
    {"largest_positive", {1.0, 9.0, -3.0, 6.0}, {0, 0, 0, 0}, 1},
    // A hit inflates the fit; the good pixels fall further below it than
    // the hit stands above: the hit still goes first.
    {"positive_before_negative", {-12.0, -11.0, 7.0, -2.0}, {0, 0, 0, 0}, 2},
    {"negative_when_no_positive", {-12.0, 3.0, -7.0, 1.0}, {0, 0, 0, 0}, 0},
    {"masked_are_passed_over", {1.0, 40.0, 6.0, 0.0}, {0, 1, 0, 0}, 2},
    {"none_beyond", {4.9, -4.9, 0.0, 2.0}, {0, 0, 0, 0}, -1},
};

class WorstDeviant : public ::testing::TestWithParam<WorstCase> {};

TEST_P(WorstDeviant, TakesPixelsAboveTheModelFirst) {
  const WorstCase& c = GetParam();
  EXPECT_EQ(worst_deviant(c.z.data(), c.mask.data(), static_cast<int>(c.z.size()), 5.0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorstDeviant, ::testing::ValuesIn(kWorst), testsupport::ParamName());

// The slit's light, for an order of one column: geometry built by hand.
struct OneColumn {
  OrderGeometry g;
  OneColumn(double lo, double hi, double width, double yc) {
    OrderTable t;
    alloc_order_table(&t, 1, 2);
    t.npix[0] = 1;
    t.npix[1] = 60;
    t.start[0] = t.start[1] = 1.0;
    t.step[0] = t.step[1] = 1.0;
    t.xmin[1] = 0.5;
    t.xmax[1] = 1.5;
    t.edge_lo[1] = lo;
    t.edge_hi[1] = hi;
    t.edge_width[1] = width;
    t.coef[1][1] = yc;
    alloc_order_geometry(&g, 1);
    order_geometry(&t, 1, 1, 60, &g);
    free_order_table(&t);
  }
  ~OneColumn() { free_order_geometry(&g, 1); }
};

// Whatever the blur and the phase of the rows, the rows together receive
// the slit's whole height; with sharp edges each row its overlap with the
// slit.  The table's interpolation keeps the sums within 1e-4 row.
TEST(SlitLight, TheRowsShareTheSlitsHeight) {
  for (double width : {0.0, 0.3, 0.7, 1.5})
    for (double phase : {0.0, 0.25, 0.5, 0.83}) {
      OneColumn one(-6.5, 6.0, width, 30.0);
      double total = 0.0;
      for (int k = -20; k <= 20; ++k) total += slit_light(&one.g, k + phase);
      EXPECT_NEAR(total, 12.5, 1e-4) << width << " " << phase;
      // Six rows from either edge, four sigma of the widest blur.
      EXPECT_NEAR(slit_light(&one.g, 0.0), 1.0, 1e-4) << width;
      EXPECT_EQ(slit_light(&one.g, 20.0), 0.0);
    }
  OneColumn sharp(-6.5, 6.0, 0.0, 30.0);
  EXPECT_NEAR(slit_light(&sharp.g, -6.25), 0.75, 1e-9);
  EXPECT_NEAR(slit_light(&sharp.g, 6.3), 0.2, 1e-9);
  // A blurred edge passes half the light at the edge, the row centred on it.
  OneColumn blurred(-6.5, 6.5, 0.7, 30.0);
  EXPECT_NEAR(slit_light(&blurred.g, 6.5), 0.5, 1e-4);
}

TEST(PixelVariance, ReadNoiseAndPhotonsInCountsAtLeastAQuantum) {
  const RawFrame f = raw_frame(nullptr, 1, 1, 2.0, 4.0);
  EXPECT_DOUBLE_EQ(pixel_variance(&f, 100.0), (16.0 + 200.0) / 4.0);
  EXPECT_DOUBLE_EQ(pixel_variance(&f, -50.0), 4.0);
  const RawFrame quiet = raw_frame(nullptr, 1, 1, 2.0, 0.0);
  EXPECT_DOUBLE_EQ(pixel_variance(&quiet, 0.0), 1.0 / 12.0);
}

// A column of the sample's object that three cosmic-ray hits struck: two
// on its brightest rows, one on its wing.  The hits are left out and the
// counts recovered from the rest, though the sum the extraction starts
// from is three times the truth.
TEST(OptimalColumn, LeavesOutAClusterOfHitsAndKeepsTheGoodPixels) {
  OneColumn one(-6.5, 6.5, 0.0, 30.0);
  const int rows = one.g.r1[1] - one.g.r0[1] + 1;
  OrderWindow w;
  alloc_order_window(&w, 1, rows);
  SourcePlace p = {1, 2.5, 2.7, -1.5, 6.5, 0.0, 0.0};
  const RawFrame f = raw_frame(nullptr, 1, 60, 2.0, 4.0);
  std::vector<double> share(rows, 0.0);
  double total = 0.0;
  const double truth = 12000.0, sky = 150.0;
  for (int k = 0; k < rows; ++k) {
    const double s = one.g.r0[1] + k - one.g.yc[1];
    if (s < p.from || s > p.to) continue;
    share[k] = std::exp(-0.5 * std::pow((s - 2.5) / 1.14, 2));
    total += share[k];
  }
  std::vector<int> hit;
  for (int k = 0; k < rows; ++k) {
    share[k] /= total;
    w.data[1][k] = truth * share[k];
    w.rest[1][k] = sky;
    w.sky[1][k] = sky;
    const double s = one.g.r0[1] + k - one.g.yc[1];
    if (std::fabs(s - 2.0) < 0.6 || std::fabs(s - 3.0) < 0.6 || std::fabs(s - 4.0) < 0.6) hit.push_back(k);
  }
  ASSERT_EQ(hit.size(), 3u);
  w.data[1][hit[0]] += 16000.0;
  w.data[1][hit[1]] += 12000.0;
  w.data[1][hit[2]] += 450.0;
  ColumnSky none;
  none.degree = -1;
  std::vector<unsigned char> mask(rows);
  const Extracted e = optimal_column(&f, &one.g, &w, 1, share.data(), &none, &none, &p, truth, 5.0, mask.data());
  EXPECT_EQ(e.rejected, 3);
  for (int k : hit) EXPECT_EQ(mask[k], 1) << k;
  // Noise-free pixels: the good ones give the counts exactly.
  EXPECT_NEAR(e.value, truth, 1e-6 * truth);
  free_order_window(&w, 1, rows);
}

// ---- the flat field -----------------------------------------------------

// A flat of 300 x 60 pixels: one order whose slit (rows 20 to 40, Gaussian
// edges of 1 row) drifts by 0.02 row per column, under a lamp whose light
// is a quadratic along x; dark beyond the slit.
const int kFlatColumns = 300, kFlatRows = 60;

double flat_light(int c, int r) {
  const double centre = 30.0 + 0.02 * (c - 150), lamp = 1000.0 + 2.0 * c - 0.004 * c * c;
  const auto edge = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  return lamp * (edge(r - (centre - 10.0)) - edge(r - (centre + 10.0)));
}

TEST(FlatSensitivity, AQuadraticLampAlongARowIsAllLight) {
  // Where the slit leaves the light to the lamp alone (its middle), the
  // light is a quadratic along each row, which the fit follows exactly,
  // at the row's ends too: sensitivity 1 to float precision.  Rows
  // beyond the slit's edges (below a fifth of the brightest within 12
  // rows) keep 1 whatever their values.
  std::vector<float> flat(kFlatColumns * kFlatRows), s(flat.size());
  for (int r = 0; r < kFlatRows; ++r)
    for (int c = 0; c < kFlatColumns; ++c) flat[r * kFlatColumns + c] = static_cast<float>(1000.0 + 2.0 * c - 0.004 * c * c);
  for (int c = 0; c < kFlatColumns; ++c) flat[5 * kFlatColumns + c] = 50.0f;  // a dim row: 1/20 of its neighbours
  EXPECT_EQ(flat_sensitivity(flat.data(), kFlatColumns, kFlatRows, s.data()), (kFlatRows - 1) * kFlatColumns);
  for (int r = 0; r < kFlatRows; ++r)
    for (int c = 0; c < kFlatColumns; ++c) EXPECT_NEAR(s[r * kFlatColumns + c], 1.0f, 2e-6) << r << " " << c;
}

TEST(FlatSensitivity, RecoversAOnePercentPatternAndLeavesTheDarkAlone) {
  // The flat of a drifting slit times a pattern of 1% rms: where it has
  // light, the sensitivity is the pattern but for the quadratic's average
  // of the pattern over 49 columns (the fit's value carries sqrt(0.046)
  // of a pixel's scatter: 0.21%).  Dark rows, and a dead pixel, keep 1.
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 0.01);
  std::vector<float> pattern(kFlatColumns * kFlatRows), flat(pattern.size()), s(pattern.size());
  for (std::size_t p = 0; p < pattern.size(); ++p) pattern[p] = static_cast<float>(1.0 + normal(random));
  for (int r = 0; r < kFlatRows; ++r)
    for (int c = 0; c < kFlatColumns; ++c)
      flat[r * kFlatColumns + c] = static_cast<float>(flat_light(c, r) * pattern[r * kFlatColumns + c]);
  flat[30 * kFlatColumns + 77] *= 0.1f;  // a dead pixel in the slit's middle
  flat_sensitivity(flat.data(), kFlatColumns, kFlatRows, s.data());
  double sum = 0.0;
  int lit = 0;
  for (int r = 0; r < kFlatRows; ++r)
    for (int c = 0; c < kFlatColumns; ++c) {
      const int p = r * kFlatColumns + c;
      const double centre = 30.0 + 0.02 * (c - 150);
      if (std::fabs(r - centre) > 12.0 || p == 30 * kFlatColumns + 77) {
        EXPECT_EQ(s[p], 1.0f) << r << " " << c;
      } else if (std::fabs(r - centre) < 8.0) {
        sum += std::pow(s[p] / pattern[p] - 1.0, 2);
        ++lit;
      }
    }
  EXPECT_LT(std::sqrt(sum / lit), 0.0025);
}

TEST(CalibrateRows, BiasSubtractedThenDividedBySensitivity) {
  std::vector<float> pixels = {1300.0f, 310.0f, 300.0f}, bias = {300.0f, 300.0f, 290.0f},
                     sensitivity = {1.25f, 0.5f, 1.0f};
  calibrate_rows(pixels.data(), 3, bias.data(), sensitivity.data());
  EXPECT_EQ(pixels, (std::vector<float>{800.0f, 20.0f, 10.0f}));
  calibrate_rows(pixels.data(), 3, nullptr, sensitivity.data());
  EXPECT_EQ(pixels, (std::vector<float>{640.0f, 40.0f, 10.0f}));
}

}  // namespace
