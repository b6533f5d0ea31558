// The flux-conserving resampler that rebin and merge share: Steffen's
// interpolation, the grid, and the rebinning of a row against integrals
// computed here in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "programs/common/resample.h"
#include "programs/common/tests/resample_fixtures.h"

namespace {

using resample_fixtures::Density;

// ---- Steffen's interpolation -------------------------------------------

TEST(SteffenSlopes, ReproduceAParabolaWhereItIsMonotone) {
  // y = x^2 + 3x on x > 0: rising and convex, so no limit applies and the
  // slopes are the parabola's own (2x + 3), at the ends too.
  const std::vector<double> x = {0.0, 0.5, 1.25, 2.0, 3.5, 4.0};
  std::vector<double> y, dy(x.size());
  for (double v : x) y.push_back(v * v + 3.0 * v);
  steffen_slopes(x.data(), y.data(), 0, 5, dy.data());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(dy[i], 2.0 * x[i] + 3.0, 1e-13) << i;
  // The cubic between the points is then the parabola itself.
  for (double t : {0.1, 0.9, 1.7, 3.9}) {
    int k = 0;
    while (x[k + 1] < t) ++k;
    EXPECT_NEAR(hermite_at(x.data(), y.data(), dy.data(), k, t), t * t + 3.0 * t, 1e-13) << t;
  }
}

TEST(SteffenSlopes, FlatAtAnExtremumAndWithinEachIntervalsValues) {
  // A peak at x = 2 and a step: the slope is 0 at the peak, and the cubic
  // never leaves the range of its interval's two values.
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6};
  const std::vector<double> y = {0, 1, 3, 1, 1, 10, 10};
  std::vector<double> dy(x.size());
  steffen_slopes(x.data(), y.data(), 0, 6, dy.data());
  EXPECT_EQ(dy[2], 0.0);
  EXPECT_EQ(dy[3], 0.0);  // the secants on either side are -2 and 0
  for (int k = 0; k < 6; ++k)
    for (int q = 1; q < 20; ++q) {
      const double v = hermite_at(x.data(), y.data(), dy.data(), k, k + q / 20.0);
      EXPECT_GE(v, std::fmin(y[k], y[k + 1]) - 1e-12) << k << " " << q;
      EXPECT_LE(v, std::fmax(y[k], y[k + 1]) + 1e-12) << k << " " << q;
    }
}

TEST(SteffenSlopes, EndSlopesByHand) {
  // Left end: h0 = 1, s0 = 1, h1 = 1, s1 = 4: p = 1 * 1.5 - 4 * 0.5 = -0.5
  // opposes s0, so 0.  Right end: g0 = 1, s = 3, g1 = 1, s' = 4 (the
  // interval before): p = 3 * 1.5 - 4 * 0.5 = 2.5, within twice 3.
  // Two points: the straight line.
  const std::vector<double> x = {0, 1, 2, 3}, y = {0, 1, 5, 8};
  std::vector<double> dy(4);
  steffen_slopes(x.data(), y.data(), 0, 3, dy.data());
  EXPECT_EQ(dy[0], 0.0);
  EXPECT_EQ(dy[3], 2.5);
  // Steep rise into the end: h0 = 1, s0 = 1, s1 = -3: p = 1.5 + 1.5 = 3 > 2.
  const std::vector<double> y2 = {0, 1, -2, -2};
  steffen_slopes(x.data(), y2.data(), 0, 3, dy.data());
  EXPECT_EQ(dy[0], 2.0);
  steffen_slopes(x.data(), y.data(), 1, 2, dy.data());
  EXPECT_EQ(dy[1], 4.0);
  EXPECT_EQ(dy[2], 4.0);
}

// ---- the grid ----------------------------------------------------------

TEST(OrderGrid, BinsOnWholeStepsInsideTheRange) {
  struct Case {
    double lo, hi, wstep, wstart;
    int nptot;
  };
  // By hand: the first bin centre k0 wstep with (k0 - 1/2) wstep >= lo,
  // the last with (k1 + 1/2) wstep <= hi.
  const Case cases[] = {
      {5000.013, 5085.5, 0.04, 5000.04, 2137},  // 125001 .. 127137
      {5000.0199, 5000.1001, 0.04, 5000.04, 2}, // just room for two bins
      {10.0, 12.0, 0.5, 10.5, 3},               // 21 .. 23 of 0.5
      {10.0, 10.4, 0.5, 10.5, 0},               // narrower than a bin
      {-12.0, -10.0, 0.5, -11.5, 3},            // negative wavelengths alike
  };
  for (const Case& c : cases) {
    double wstart;
    EXPECT_EQ(order_grid(c.lo, c.hi, c.wstep, &wstart), c.nptot) << c.lo;
    if (c.nptot > 0) {
      EXPECT_NEAR(wstart, c.wstart, 1e-9) << c.lo;
      EXPECT_EQ(wstart / c.wstep, std::round(wstart / c.wstep)) << c.lo;
      EXPECT_GE(wstart - 0.5 * c.wstep, c.lo);
      EXPECT_LE(wstart + (c.nptot - 0.5) * c.wstep, c.hi);
    }
  }
}

// ---- rebinning ---------------------------------------------------------

// A row of a linear density rendered through the pixels' wavelengths:
// pixel i spans edge_lambda(i - 1/2) .. edge_lambda(i + 1/2), at slit
// offset s.
struct Row {
  std::vector<double> edge;
  std::vector<float> counts, variance;
};

Row render(double s, int npix, const Density& f) {
  Row r;
  r.edge.resize(npix + 1);
  for (int k = 0; k <= npix; ++k) r.edge[k] = resample_fixtures::pixel_lambda(k + 0.5, s);
  r.counts.assign(npix + 1, 0.0f);
  r.variance.assign(npix + 1, 0.0f);
  for (int i = 1; i <= npix; ++i) {
    r.counts[i] = static_cast<float>(f.integral(r.edge[i - 1], r.edge[i]));
    r.variance[i] = r.counts[i];
  }
  return r;
}

struct Rebinned {
  std::vector<float> out, var;
  int filled;
};

Rebinned rebin(const Row& row, double wstart, double wstep, int nptot, bool with_variance = true) {
  const int npix = static_cast<int>(row.edge.size()) - 1;
  RebinWork w;
  alloc_rebin_work(&w, npix);
  const RebinRow r = {npix, row.edge.data(), row.counts.data(), with_variance ? row.variance.data() : nullptr};
  Rebinned b;
  b.out.assign(nptot, -1.0f);
  b.var.assign(nptot, -1.0f);
  b.filled = rebin_row(&r, wstart, wstep, nptot, &w, b.out.data(), with_variance ? b.var.data() : nullptr);
  free_rebin_work(&w, npix);
  return b;
}

TEST(RebinRow, ALinearDensityComesOutAsItsIntegralOverEachBin) {
  // The cumulative counts of a linear density are a parabola in
  // wavelength, which Steffen's cubic reproduces: every bin holds the
  // density's integral over it, whatever the bins' phase against the
  // pixels.  Float counts hold 7 digits; a bin adds up to a few pixels.
  const Density f = {300.0, 2.0, 5000.0, 0.0, 0.0, 0.0};
  for (double s : {-3.0, 0.0, 2.5}) {
    const Row row = render(s, 200, f);
    for (double wstep : {0.037, 0.05, 0.13}) {
      double wstart;
      const int n = order_grid(row.edge[0], row.edge[200], wstep, &wstart);
      const Rebinned b = rebin(row, wstart, wstep, n);
      EXPECT_EQ(b.filled, n);
      for (int j = 0; j < n; ++j) {
        const double w0 = (j - 0.5) * wstep + wstart, expected = f.integral(w0, w0 + wstep);
        EXPECT_NEAR(b.out[j], expected, 1e-6 * expected) << "s " << s << " step " << wstep << " bin " << j;
      }
    }
  }
}

TEST(RebinRow, BinsOfWholePixelsHoldTheirSumAndTheTotalIsKept) {
  // Edges on whole wavelengths, bins of two pixels: each bin is the sum
  // of its two pixels; a sharp line among them leaves no bin below 0.
  const int npix = 40;
  Row row;
  for (int k = 0; k <= npix; ++k) row.edge.push_back(100.0 + k);
  row.counts.assign(npix + 1, 10.0f);
  row.counts[17] = 5000.0f;  // a cosmic ray or an emission line one pixel wide
  row.counts[30] = -3.0f;    // a noisy pixel below 0 after the sky
  row.variance = row.counts;
  for (float& v : row.variance) v = std::fabs(v) + 1.0f;
  const Rebinned b = rebin(row, 101.0, 2.0, 20);
  double total = 0.0;
  for (int j = 0; j < 20; ++j) {
    EXPECT_EQ(b.out[j], row.counts[2 * j + 1] + row.counts[2 * j + 2]) << j;
    EXPECT_EQ(b.var[j], row.variance[2 * j + 1] + row.variance[2 * j + 2]) << j;
    total += b.out[j];
  }
  double sum = 0.0;
  for (int i = 1; i <= npix; ++i) sum += row.counts[i];
  EXPECT_EQ(total, sum);
  // Half-pixel bins split each pixel in two: the interpolant stays within
  // the cumulative counts at the pixel's edges, so both halves have the
  // pixel's sign and neither exceeds it (no ringing beside the line), and
  // variances stay positive.
  const Rebinned half = rebin(row, 100.25, 0.5, 80);
  for (int j = 0; j < 80; ++j) {
    const float pixel = row.counts[j / 2 + 1];
    EXPECT_GE(half.out[j] * pixel, 0.0f) << j;
    EXPECT_LE(std::fabs(half.out[j]), std::fabs(pixel)) << j;
    EXPECT_GT(half.var[j], 0.0f) << j;
  }
}

TEST(RebinRow, UnmeasuredPixelsEmptyTheBinsThatReachThem) {
  // Pixels 1..10 outside the usable range (0 counts, 0 variance): bins
  // that touch them are 0 with variance 0; the others are what the
  // measured run alone gives.
  const Density f = {300.0, 2.0, 5000.0, 0.0, 0.0, 0.0};
  Row row = render(0.0, 120, f);
  Row part;
  part.edge.assign(row.edge.begin() + 10, row.edge.end());
  part.counts.assign(row.counts.begin() + 10, row.counts.end());
  part.variance.assign(row.variance.begin() + 10, row.variance.end());
  for (int i = 1; i <= 10; ++i) row.counts[i] = row.variance[i] = 0.0f;
  double wstart;
  const int n = order_grid(row.edge[0], row.edge[120], 0.05, &wstart);
  const Rebinned all = rebin(row, wstart, 0.05, n), alone = rebin(part, wstart, 0.05, n);
  int empty = 0;
  for (int j = 0; j < n; ++j) {
    const double w0 = (j - 0.5) * 0.05 + wstart;
    if (w0 < row.edge[10]) {
      EXPECT_EQ(all.out[j], 0.0f) << j;
      EXPECT_EQ(all.var[j], 0.0f) << j;
      ++empty;
    } else {
      EXPECT_EQ(all.out[j], alone.out[j]) << j;
      EXPECT_EQ(all.var[j], alone.var[j]) << j;
    }
  }
  EXPECT_EQ(all.filled, n - empty);
  EXPECT_GT(empty, 0);
}

TEST(RebinRow, NoiseOfTheSumsIsTheSumOfTheVariances) {
  // Pure noise of variance 1 per pixel, bins of 1.37 pixels: summed over
  // runs of ten bins the reported variances give the scatter of the sums
  // (the pixels shared at a run's two ends aside); a single bin scatters
  // less than its variance says, since its neighbours share its pixels,
  // and neighbours are correlated.  4000 rows: the ratios are known to
  // about 1 per cent, the correlation to 0.01.
  const int npix = 137, nrows = 4000;
  Row row;
  for (int k = 0; k <= npix; ++k) row.edge.push_back(k);
  row.variance.assign(npix + 1, 1.0f);
  std::mt19937_64 random(20261217);
  std::normal_distribution<double> normal(0.0, 1.0);
  double wstart;
  const int n = order_grid(0.0, npix, 1.37, &wstart);
  double single = 0.0, single_var = 0.0, tens = 0.0, tens_var = 0.0, pairs = 0.0;
  for (int t = 0; t < nrows; ++t) {
    row.counts.assign(npix + 1, 0.0f);
    for (int i = 1; i <= npix; ++i) row.counts[i] = static_cast<float>(100.0 + normal(random));
    const Rebinned b = rebin(row, wstart, 1.37, n);
    for (int j = 0; j < n; ++j) {
      single += std::pow(b.out[j] - 137.0, 2);
      single_var += b.var[j];
      if (j > 0) pairs += (b.out[j] - 137.0) * (b.out[j - 1] - 137.0);
    }
    for (int j0 = 0; j0 + 10 <= n; j0 += 10) {
      double sum = 0.0, var = 0.0;
      for (int j = j0; j < j0 + 10; ++j) sum += b.out[j] - 137.0, var += b.var[j];
      tens += sum * sum;
      tens_var += var;
    }
  }
  const double single_ratio = std::sqrt(single / single_var), tens_ratio = std::sqrt(tens / tens_var);
  const double correlation = pairs / single * n / (n - 1.0);
  EXPECT_NEAR(tens_ratio, 1.0, 0.03);
  EXPECT_LT(single_ratio, 0.98);
  EXPECT_GT(single_ratio, 0.85);
  EXPECT_GT(correlation, 0.05);
  std::printf("bins of 1.37 pixels: scatter over sigma %.3f per bin, %.3f per ten bins; neighbours correlated %.3f\n",
              single_ratio, tens_ratio, correlation);
}

}  // namespace
