// merge's routines: the bins of an order kept at its ends, and orders
// resampled onto the merged grid and weighted by their inverse variance,
// against values worked out by hand and integrals in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "programs/common/tests/resample_fixtures.h"
#include "programs/merge/merge.h"
#include "testsupport/param_name.h"

namespace {

using resample_fixtures::Density;

// ---- trimming ------------------------------------------------------------

// An order of 1000 bins: S/N 10 in its middle, 2 in its first and last
// low bins, a line of S/N 1 over bins 500-509, the first unmeasured bins
// 0 with variance 0.
struct TrimCase {
  const char* name;
  int low, unmeasured, edge;
  double fraction;
  int first, last;  // expected
};

// By hand: the running median over 51 bins at bin j is the S/N of the
// majority of its window; with 100 low bins at either end it reaches the
// middle's 10 (above 0.5 of the median, 10) from bin 100 on, and last
// bin 899.  Without low bins only the edge goes.  The line inside is
// never cut: trimming works from the ends.
const TrimCase kTrimCases[] = {
    {"faded_ends", 100, 0, 4, 0.5, 100, 899},
    {"faded_ends_and_unmeasured_start", 100, 10, 4, 0.5, 100, 899},
    {"flat_order_loses_its_edge_bins", 0, 10, 4, 0.5, 14, 995},
    {"no_signal_to_noise_rule", 100, 0, 4, 0.0, 4, 995},
    {"no_edge", 0, 0, 0, 0.5, 0, 999},
    {"faint_ends_kept_below_the_fraction", 100, 0, 0, 0.15, 0, 999},
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, KeepsTheBinsTheRuleSays) {
  const TrimCase& c = GetParam();
  const int n = 1000;
  std::vector<float> f(n), v(n, 1.0f);
  for (int j = 0; j < n; ++j) {
    const bool low = j < c.low || j >= n - c.low, line = j >= 500 && j < 510;
    f[j] = low ? 2.0f : (line ? 1.0f : 10.0f);
    if (j < c.unmeasured) f[j] = v[j] = 0.0f;
  }
  int first, last;
  double median;
  trim_order(f.data(), v.data(), n, c.edge, c.fraction, &first, &last, &median);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(last, c.last);
  EXPECT_EQ(median, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Orders, Trim, ::testing::ValuesIn(kTrimCases), testsupport::ParamName());

TEST(Trim, AnOrderWithoutAMeasurementKeepsNothing) {
  std::vector<float> f(50, 0.0f), v(50, 0.0f);
  int first, last;
  double median;
  trim_order(f.data(), v.data(), 50, 4, 0.5, &first, &last, &median);
  EXPECT_GT(first, last);
  // Fewer measured bins than the edges take.
  f[10] = v[10] = 1.0f;
  trim_order(f.data(), v.data(), 50, 4, 0.5, &first, &last, &median);
  EXPECT_GT(first, last);
}

// ---- resampling and weighting ------------------------------------------

// An order's bins of step 0.04 A from wstart, holding a density's mean
// over each bin and a variance.
struct Order {
  double wstart, step = 0.04;
  std::vector<float> f, v;
};

Order render(const Density& d, double wstart, int n, double variance) {
  Order o;
  o.wstart = wstart;
  for (int j = 0; j < n; ++j) {
    const double lo = wstart + (j - 0.5) * o.step;
    o.f.push_back(static_cast<float>(d.integral(lo, lo + o.step) / o.step));
    o.v.push_back(static_cast<float>(variance));
  }
  return o;
}

// The merged spectrum of orders on grid g: its values and variances
// (0 where nothing fell), and the orders per bin.
struct Merged {
  std::vector<double> value, variance;
  std::vector<int> orders;
};

Merged merge(const std::vector<Order>& orders, const MergeGrid& g, double stretch = 1.0) {
  std::vector<double> sum_w(g.nbins, 0.0), sum_wf(g.nbins, 0.0);
  Merged m;
  m.orders.assign(g.nbins, 0);
  MergeSums s = {sum_w.data(), sum_wf.data(), m.orders.data()};
  MergeWork w;
  alloc_merge_work(&w, 4000, g.nbins);
  for (const Order& o : orders) {
    const OrderBins bins = {o.f.data(), o.v.data(), o.wstart, o.step, stretch, 0, static_cast<int>(o.f.size()) - 1};
    add_order(&bins, &g, &w, &s);
  }
  free_merge_work(&w);
  for (int j = 0; j < g.nbins; ++j) {
    m.value.push_back(sum_w[j] > 0.0 ? sum_wf[j] / sum_w[j] : 0.0);
    m.variance.push_back(sum_w[j] > 0.0 ? 1.0 / sum_w[j] : 0.0);
  }
  return m;
}

MergeGrid linear_grid(double lo, double hi, double du) {
  MergeGrid g = {0, 0.0, du, 0};
  g.nbins = order_grid(lo, hi, du, &g.u0);
  return g;
}

TEST(AddOrder, AnOrderWithFourTimesTheVarianceHasAFifthOfTheWeight) {
  // Two orders on the same bins (the grid the orders' own, of a step that
  // binary fractions hold exactly): where both reach, (1 / 1 + 2 / 4) /
  // (1 / 1 + 1 / 4) = 1.2 with variance 0.8; elsewhere each alone.
  Order a, b;
  a.step = b.step = 0.5;
  a.wstart = 5000.0, b.wstart = 5005.0;
  a.f.assign(20, 1.0f), a.v.assign(20, 1.0f);
  b.f.assign(20, 2.0f), b.v.assign(20, 4.0f);
  const MergeGrid g = linear_grid(4999.7, 5014.8, 0.5);
  ASSERT_EQ(g.nbins, 30);
  EXPECT_EQ(g.u0, 5000.0);
  const Merged m = merge({a, b}, g);
  for (int j = 0; j < 30; ++j) {
    const double value = j < 10 ? 1.0 : (j < 20 ? 1.2 : 2.0), variance = j < 10 ? 1.0 : (j < 20 ? 0.8 : 4.0);
    EXPECT_NEAR(m.value[j], value, 1e-12) << j;
    EXPECT_NEAR(m.variance[j], variance, 1e-12) << j;
    EXPECT_EQ(m.orders[j], j >= 10 && j < 20 ? 2 : 1) << j;
  }
}

TEST(AddOrder, AFlatSpectrumStaysFlatAcrossTheOverlap) {
  // A flat density in two overlapping orders of different variance, on a
  // grid of 0.6 of their step, in wavelength and in log wavelength: every
  // merged bin is the density (single-float values, bins summed in
  // double: 1e-6).  Moved to the barycentre by 30 km/s, the flux in each
  // bin is kept and the density per barycentric angstrom is 1 / (1 +
  // v/c) of the observed.
  const Density flat = {3.0, 0.0, 5000.0, 0.0, 0.0, 0.0};
  const Order a = render(flat, 5000.0, 400, 1e-4), b = render(flat, 5010.0, 400, 4e-4);
  for (int logarithmic : {0, 1})
    for (double stretch : {1.0, 1.0 + 30.0 / 299792.458}) {
      MergeGrid g;
      if (logarithmic) {
        g = {1, 0.0, 0.024 / 5010.0, 0};
        g.nbins = order_grid(std::log(5000.0 * stretch), std::log(5025.96 * stretch), g.du, &g.u0);
      } else {
        g = linear_grid(5000.0 * stretch, 5025.96 * stretch, 0.024);
      }
      const Merged m = merge({a, b}, g, stretch);
      int overlap = 0, empty = 0;
      for (int j = 0; j < g.nbins; ++j) {
        if (m.orders[j] == 0) {
          ++empty;
          continue;
        }
        overlap += m.orders[j] == 2;
        EXPECT_NEAR(m.value[j] * stretch, 3.0, 3e-6) << "log " << logarithmic << " stretch " << stretch << " bin " << j;
      }
      EXPECT_GT(overlap, 200);
      EXPECT_LE(empty, 2);  // at most the grid's end bins reach beyond the orders
    }
}

TEST(AddOrder, TheFluxOverAnOverlapIsEachOrdersFlux) {
  // A continuum with a line in the overlap of two orders; the merged grid
  // of 0.024 A shares an edge with the orders' bins every 0.12 A (0.06 +
  // 0.12 k).  The flux of the merged bins between two such edges is the
  // flux of either order's bins there: each order's resampling keeps it,
  // and with constant variances the weights stand 4 : 1 throughout.  Both
  // equal the density's integral.  Single floats summed: 1e-6.
  const Density d = {3.0, 0.01, 5005.0, 1.5, 5008.0, 0.2};
  const Order a = render(d, 5000.0, 400, 1e-4), b = render(d, 5006.0, 400, 4e-4);
  const MergeGrid g = linear_grid(4999.98, 5021.98, 0.024);
  const Merged m = merge({a, b}, g);
  const double lo = 5006.46, hi = 5009.82;  // edges of all three grids inside the overlap
  double merged = 0.0, order_a = 0.0, order_b = 0.0;
  for (int j = 0; j < g.nbins; ++j) {
    const double centre = g.u0 + j * g.du;
    if (centre > lo && centre < hi) {
      EXPECT_EQ(m.orders[j], 2) << j;
      merged += m.value[j] * g.du;
    }
  }
  for (const auto& o : {std::make_pair(&a, &order_a), std::make_pair(&b, &order_b)})
    for (std::size_t j = 0; j < o.first->f.size(); ++j) {
      const double centre = o.first->wstart + j * 0.04;
      if (centre > lo && centre < hi) *o.second += o.first->f[j] * 0.04;
    }
  const double truth = d.integral(lo, hi);
  EXPECT_NEAR(order_a / truth, 1.0, 1e-6);
  EXPECT_NEAR(order_b / truth, 1.0, 1e-6);
  EXPECT_NEAR(merged / truth, 1.0, 1e-6);
  // The line is where the density puts it, not a step between orders.
  double deepest = 1e30, at = 0.0;
  for (int j = 0; j < g.nbins; ++j)
    if (m.orders[j] > 0 && m.value[j] < deepest) deepest = m.value[j], at = g.u0 + j * g.du;
  EXPECT_NEAR(at, 5008.0, 0.024);
}

TEST(AddOrder, GapsAndTheOrdersEndsLeaveBinsOut) {
  // A bin without a measurement inside an order, and the grid's bins that
  // reach beyond the order: nothing from it there.
  Order a;
  a.wstart = 5000.0;
  a.f.assign(50, 5.0f), a.v.assign(50, 1.0f);
  a.f[20] = a.v[20] = 0.0f;
  const MergeGrid g = linear_grid(4999.0, 5003.0, 0.1);
  const Merged m = merge({a}, g);
  for (int j = 0; j < g.nbins; ++j) {
    const double w0 = g.u0 + (j - 0.5) * g.du, w1 = w0 + g.du;
    const bool inside = w0 >= 4999.98 - 1e-9 && w1 <= 5001.98 + 1e-9;
    const bool gap = w1 > 5000.78 + 1e-9 && w0 < 5000.82 - 1e-9;
    EXPECT_EQ(m.orders[j], inside && !gap ? 1 : 0) << j << " " << w0;
    if (m.orders[j] == 1) {
      EXPECT_NEAR(m.value[j], 5.0, 1e-6) << j;
      // A bin of 2.5 order bins: the variance of the mean of 2.5 bins of
      // variance 1 read as a density, 1 * 0.04 / 0.1.
      EXPECT_NEAR(m.variance[j], 0.4, 1e-6) << j;
    }
  }
}

TEST(MergeGrid, LogarithmicBinsWidenWithTheWavelength) {
  // u = ln(lambda): a bin at lambda spans lambda (e^(du/2) - e^(-du/2)).
  const MergeGrid g = {1, std::log(5000.0), 2.0 / 299792.458, 10};
  EXPECT_NEAR(grid_wavelength(&g, g.u0), 5000.0, 1e-9);
  EXPECT_NEAR(grid_bin_width(&g, 0), 5000.0 * 2.0 / 299792.458, 1e-12);
  EXPECT_NEAR(grid_bin_width(&g, 9) / grid_bin_width(&g, 0), std::exp(9 * g.du), 1e-12);
  const MergeGrid linear = {0, 5000.0, 0.04, 10};
  EXPECT_EQ(grid_bin_width(&linear, 7), 0.04);
  EXPECT_EQ(grid_coordinate(&linear, 5001.0), 5001.0);
}

}  // namespace
