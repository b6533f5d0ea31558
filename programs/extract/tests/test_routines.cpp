// extract's routines on their own: the choice of the pixel to reject, the
// slit's light, a pixel's variance and one column extracted through a
// cluster of cosmic-ray hits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "programs/extract/extract.h"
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

}  // namespace
