// Single-precision splines against the double ones, the sequential-search
// and Hermite evaluations against hand computations, the two-dimensional
// splines against separable functions and against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/spline/spline.h"
#include "numkit/spline/tests/spline_reference.h"

namespace {

using spline_reference::one_based;
using spline_reference::one_based_float;

// An irregular table of a smooth curve, in both precisions; every abscissa
// and ordinate is a float exactly, so both families see the same table.
const std::vector<double> kTableX = {-3.0, -2.5, -1.25, 0.0, 0.375, 1.0, 2.5, 2.75, 4.0, 6.5};

std::vector<double> table_y() {
  std::vector<double> y;
  for (double x : kTableX) y.push_back(static_cast<float>(std::sin(x) + 0.1 * x * x));
  return y;
}

double largest_magnitude(const std::vector<double>& v) {
  double m = 0.0;
  for (size_t i = 1; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

TEST(Spline, SecondDerivativesAgreeWithTheDoubleSetUpToSinglePrecision) {
  const int n = static_cast<int>(kTableX.size());
  const std::vector<double> y = table_y();
  const struct {
    double yp1, ypn;
  } ends[] = {{1e30, 1e30}, {-0.5, 2.0}, {1e30, 0.25}};
  for (const auto& e : ends) {
    std::vector<double> xd = one_based(kTableX), yd = one_based(y), y2d(n + 1);
    std::vector<float> xf = one_based_float(kTableX), yf = one_based_float(y), y2f(n + 1);
    dspline(xd.data(), yd.data(), n, e.yp1, e.ypn, y2d.data());
    spline(xf.data(), yf.data(), n, static_cast<float>(e.yp1), static_cast<float>(e.ypn),
           y2f.data());
    // Each stored value carries one float rounding (6e-8 relative), and the
    // diagonally dominant sweep passes them on without growth: the largest
    // difference seen is 6e-8 of the largest second derivative.  Eight
    // times that allows for other tables without hiding a value computed
    // in the wrong precision.
    const double scale = largest_magnitude(y2d);
    for (int i = 1; i <= n; ++i)
      EXPECT_NEAR(y2f[i], y2d[i], 5e-7 * scale) << "i = " << i << ", yp1 = " << e.yp1;
  }
}

TEST(SplineResample, AgreesWithTheDoubleResamplingToSinglePrecision) {
  const int n = static_cast<int>(kTableX.size());
  const std::vector<double> y = table_y();
  std::vector<double> xd = one_based(kTableX), yd = one_based(y);
  std::vector<float> xf = one_based_float(kTableX), yf = one_based_float(y);
  // Inside the table, on its knots, and extrapolated on both sides.
  std::vector<float> xnew_f;
  for (double x = -4.0; x <= 7.5; x += 0.125) xnew_f.push_back(static_cast<float>(x));
  const int m = static_cast<int>(xnew_f.size());
  std::vector<double> xnew_d(xnew_f.begin(), xnew_f.end()), ynew_d(m);
  std::vector<float> ynew_f(m);
  EXPECT_EQ(spline_resample(xf.data(), yf.data(), n, xnew_f.data(), ynew_f.data(), m), 0);
  dspline_resample(xd.data(), yd.data(), n, xnew_d.data(), ynew_d.data(), m);
  // Single precision: the largest difference seen is 6e-8 relative (one
  // rounding of the value); bounded at eight times that.
  for (int i = 0; i < m; ++i)
    EXPECT_NEAR(ynew_f[i], ynew_d[i], 5e-7 * std::max(1.0, std::fabs(ynew_d[i])))
        << "x = " << xnew_f[i];
}

TEST(Spline, NaturalSplineOfALineReproducesItExactly) {
  // Knot differences, slopes and the dyadic evaluation points are all exact
  // in float, so every slope difference is exactly 0 and so is every
  // curvature term; the line comes back bit for bit, extrapolated too.
  const std::vector<double> xs = {-2.0, -0.5, 0.0, 1.25, 4.0, 4.5};
  std::vector<double> ys;
  for (double x : xs) ys.push_back(3.0 * x - 2.0);
  const int n = static_cast<int>(xs.size());
  std::vector<float> x = one_based_float(xs), y = one_based_float(ys), y2(n + 1, 99.0f);
  spline(x.data(), y.data(), n, 1e30f, 1e30f, y2.data());
  for (int i = 1; i <= n; ++i) EXPECT_EQ(y2[i], 0.0f) << "i = " << i;
  std::vector<float> xnew = {-6.0f, -2.0f, -1.75f, 0.5f, 1.25f, 3.0f, 4.25f, 4.5f, 10.0f};
  std::vector<float> ynew(xnew.size());
  spline_resample(x.data(), y.data(), n, xnew.data(), ynew.data(), static_cast<int>(xnew.size()));
  for (size_t i = 0; i < xnew.size(); ++i) {
    float value = 0.0f;
    splint(x.data(), y.data(), y2.data(), n, xnew[i], &value);
    EXPECT_EQ(value, 3.0f * xnew[i] - 2.0f) << "x = " << xnew[i];
    EXPECT_EQ(ynew[i], 3.0f * xnew[i] - 2.0f) << "x = " << xnew[i];
  }
}

TEST(Splint, TableAbscissaReturnsItsOrdinateExactly) {
  const int n = static_cast<int>(kTableX.size());
  std::vector<float> x = one_based_float(kTableX), y = one_based_float(table_y()), y2(n + 1);
  spline(x.data(), y.data(), n, 1e30f, 1e30f, y2.data());
  for (int k = 1; k <= n; ++k) {
    float value = 0.0f;
    splint(x.data(), y.data(), y2.data(), n, x[k], &value);
    EXPECT_EQ(value, y[k]) << "k = " << k;
  }
}

TEST(SplineResample, NoNewAbscissaeWritesNothingAndReturnsZero) {
  std::vector<float> x = one_based_float({0.0, 1.0}), y = one_based_float({1.0, 3.0});
  const float xnew[1] = {0.5f};
  float ynew[1] = {-7.0f};
  EXPECT_EQ(spline_resample(x.data(), y.data(), 2, xnew, ynew, 0), 0);
  EXPECT_EQ(ynew[0], -7.0f);
}

// The natural spline through (0, 1), (1, 2), (3, 0) of the double tests:
// second derivatives 0, -2, 0 by hand.
double hand_spline(double x) {
  if (x <= 1.0) return 1.0 + 4.0 * x / 3.0 - x * x * x / 3.0;
  const double t = x - 1.0;
  return 2.0 + t / 3.0 - t * t + t * t * t / 6.0;
}

struct HuntCase {
  double x;
  int start_in;
  double expected;
  int start_out;
};

TEST(SplintHunt, HandSplineOutsideAtTheEndsAndInside) {
  const std::vector<double> xa = one_based({0.0, 1.0, 3.0});
  const std::vector<float> ya = one_based_float({1.0, 2.0, 0.0});
  const std::vector<float> y2a = one_based_float({0.0, -2.0, 0.0});
  const HuntCase cases[] = {
      {-0.5, 1, 0.0, 1},  // below the table: 0, start kept
      {3.5, 2, 0.0, 2},   // above the table: 0, start kept
      {0.0, 1, 1.0, 1},   // the first abscissa: the first ordinate
      {0.5, 1, hand_spline(0.5), 1},
      {1.0, 1, 2.0, 1},  // a knot ends the scan on it: interval (1, 2)
      {2.0, 1, hand_spline(2.0), 2},
      {2.0, 2, hand_spline(2.0), 2},
      {3.0, 1, 0.0, 2},  // the last abscissa: last interval
  };
  for (const HuntCase& c : cases) {
    int start = c.start_in;
    const float value = splint_hunt(c.x, xa.data(), ya.data(), y2a.data(), 3, &start);
    // Computed in double, rounded once to float.
    EXPECT_FLOAT_EQ(value, static_cast<float>(c.expected)) << "x = " << c.x;
    EXPECT_EQ(start, c.start_out) << "x = " << c.x;
  }
}

TEST(SplintHunt, WalkWithTheStartKeptFollowsTheSpline) {
  const std::vector<double> xa = one_based({0.0, 1.0, 3.0});
  const std::vector<float> ya = one_based_float({1.0, 2.0, 0.0});
  const std::vector<float> y2a = one_based_float({0.0, -2.0, 0.0});
  int start = 1;
  for (double x = 0.0; x <= 3.0; x += 0.125) {
    const float value = splint_hunt(x, xa.data(), ya.data(), y2a.data(), 3, &start);
    EXPECT_NEAR(value, hand_spline(x), 4 * FLT_EPSILON) << "x = " << x;
    EXPECT_EQ(start, x <= 1.0 ? 1 : 2) << "x = " << x;
  }
}

// A four-point table for interp_hermite: xa 0, 1, 3, 4; ya 1, 2, 1, 5.
// Slopes by hand: 1 (one-sided at 0), (1 - 1)/3 = 0 at 1, (5 - 2)/3 = 1 at
// 3, 4 (one-sided at 4).  With the Hermite basis at t = 1/4:
// h00 = 27/32, h10 = 9/64, h01 = 5/32, h11 = -3/64, and at t = 1/2:
// 1/2, 1/8, 1/2, -1/8; the values below follow by hand.
struct HermiteCase {
  double x;
  int start_in;
  double expected;
  int start_out;
};

TEST(InterpHermite, HandSlopesAndIntervals) {
  const std::vector<double> xa = one_based({0.0, 1.0, 3.0, 4.0});
  const std::vector<float> ya = one_based_float({1.0, 2.0, 1.0, 5.0});
  const HermiteCase cases[] = {
      {-0.25, 1, 0.0, 1},      // below: 0, start kept
      {4.25, 3, 0.0, 3},       // above: 0, start kept
      {0.0, 1, 1.0, 2},        // the first abscissa
      {0.25, 1, 1.296875, 2},  // 27/32 + 9/64 + (5/32) 2
      {0.5, 1, 1.625, 2},      // 1/2 + 1/8 + 1
      {1.0, 1, 2.0, 3},        // a knot starts the next interval
      {1.5, 2, 1.75, 3},       // (27/32) 2 + (5/32) 1 - (3/64) 2
      {2.0, 3, 1.25, 3},       // 1 + 1/2 - 1/4
      {3.25, 3, 1.578125, 4},  // 27/32 + 9/64 + (5/32) 5 - (3/64) 4
      {3.5, 1, 2.625, 4},      // 1/2 + 1/8 + 5/2 - 1/2
      {4.0, 1, 5.0, 4},        // the last abscissa: last interval
  };
  for (const HermiteCase& c : cases) {
    int start = c.start_in;
    const float value = interp_hermite(c.x, xa.data(), ya.data(), 4, &start);
    // Dyadic data: the double evaluation is exact, one float rounding.
    EXPECT_EQ(value, static_cast<float>(c.expected)) << "x = " << c.x;
    EXPECT_EQ(start, c.start_out) << "x = " << c.x;
  }
}

TEST(InterpHermite, TwoPointTableIsTheChord) {
  const std::vector<double> xa = one_based({1.0, 3.0});
  const std::vector<float> ya = one_based_float({2.0, 6.0});
  int start = 1;
  for (double x = 1.0; x <= 3.0; x += 0.25) {
    EXPECT_EQ(interp_hermite(x, xa.data(), ya.data(), 2, &start), static_cast<float>(2.0 * x))
        << "x = " << x;
    EXPECT_EQ(start, 2);
  }
}

// Two-dimensional splines over a grid x1a[1..m] by x2a[1..n].
struct Grid {
  int m, n;
  std::vector<float> x1a, x2a;
  float** ya;
  float** y2a;
  Grid(const std::vector<double>& x1, const std::vector<double>& x2,
       const std::function<double(double, double)>& f)
      : m(static_cast<int>(x1.size())),
        n(static_cast<int>(x2.size())),
        x1a(one_based_float(x1)),
        x2a(one_based_float(x2)),
        ya(fmatrix(1, m, 1, n)),
        y2a(fmatrix(1, m, 1, n)) {
    for (int j = 1; j <= m; ++j)
      for (int k = 1; k <= n; ++k) ya[j][k] = static_cast<float>(f(x1a[j], x2a[k]));
    EXPECT_EQ(spline_rows(nullptr, x2a.data(), ya, m, n, y2a), 0);
  }
  ~Grid() {
    free_fmatrix(y2a, 1, m, 1, n);
    free_fmatrix(ya, 1, m, 1, n);
  }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  float at(float x1, float x2) const {
    float value = 0.0f;
    spline_2d(x1a.data(), x2a.data(), ya, y2a, m, n, x1, x2, &value);
    return value;
  }
  std::vector<float> list_at(const std::vector<float>& x1, float x2) const {
    std::vector<float> values(x1.size());
    spline_2d_list(x1a.data(), x2a.data(), ya, y2a, m, n, static_cast<int>(x1.size()), x1.data(),
                   x2, values.data());
    return values;
  }
};

TEST(Spline2d, ProductOfLinesIsReproducedExactly) {
  // Every row is a line in x2 and every column a line in x1; with dyadic
  // grid and points all the arithmetic is exact.
  const auto f = [](double x1, double x2) { return (1.0 + 2.0 * x1) * (3.0 - x2); };
  const Grid g({0.0, 0.5, 1.5, 2.0, 3.0}, {-1.0, 0.0, 0.25, 2.0}, f);
  for (float x1 : {-1.0f, 0.0f, 0.75f, 1.5f, 2.25f, 3.5f})
    for (float x2 : {-2.0f, -1.0f, 0.125f, 1.0f, 2.0f, 2.5f})
      EXPECT_EQ(g.at(x1, x2), static_cast<float>(f(x1, x2))) << x1 << ", " << x2;
}

// The natural spline of xs, ys evaluated at x, in double.
double natural_spline_at(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  std::vector<double> xo = one_based(xs), yo = one_based(ys);
  double value = 0.0;
  dspline_resample(xo.data(), yo.data(), static_cast<int>(xs.size()), &x, &value, 1);
  return value;
}

TEST(Spline2d, SumOfFunctionsIsTheSumOfTheirSplines) {
  // Splines are linear in the ordinates and a natural spline of a constant
  // is that constant, so for f = g(x1) + h(x2) the two-dimensional spline is
  // the spline of g over x1a plus the spline of h over x2a.
  const std::vector<double> x1 = {0.0, 0.5, 1.25, 2.0, 3.0, 3.5};
  const std::vector<double> x2 = {-1.0, -0.25, 0.5, 1.0, 2.5};
  const auto g = [](double v) { return std::cos(v); };
  const auto h = [](double v) { return v * v * v - v; };
  const Grid grid(x1, x2, [&](double a, double b) { return g(a) + h(b); });
  std::vector<double> gs, hs;
  for (double v : x1) gs.push_back(static_cast<float>(g(v)));
  for (double v : x2) hs.push_back(static_cast<float>(h(v)));
  for (float a : {-0.5f, 0.0f, 0.3f, 1.25f, 2.9f, 3.5f, 4.0f})
    for (float b : {-1.5f, -1.0f, 0.1f, 0.75f, 2.5f, 3.0f}) {
      // The grid values are floats of g + h, not sums of floats of g and h,
      // and both stages round to float: the largest difference seen is
      // 7e-8 relative (8e-7 at values near 20); bounded at 1e-6.
      const double expected = natural_spline_at(x1, gs, a) + natural_spline_at(x2, hs, b);
      EXPECT_NEAR(grid.at(a, b), expected, 1e-6 * std::max(1.0, std::fabs(expected)))
          << a << ", " << b;
    }
}

TEST(Spline2dList, AscendingListInsideTheTableAgreesWithSinglePoints) {
  const Grid g({0.0, 0.5, 1.25, 2.0, 3.0, 3.5}, {-1.0, -0.25, 0.5, 1.0, 2.5},
               [](double a, double b) { return std::sin(a + 0.3 * b) + a * b; });
  // Steps of several intervals, knots, and repeated values.
  const std::vector<float> list = {0.0f,  0.125f, 0.5f, 0.5f, 1.75f, 3.0f,
                                   3.25f, 3.25f,  3.4f, 3.5f};
  for (float x2 : {-1.0f, 0.3f, 2.5f}) {
    const std::vector<float> values = g.list_at(list, x2);
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(values[i], g.at(list[i], x2)) << "x1 = " << list[i] << ", x2 = " << x2;
  }
}

// Rows constant along x2 with values 0, 1, 0 over x1a = 0, 1, 2: the column
// is exactly those values, its natural spline has second derivatives
// 0, -3, 0 by hand, the first interval's cubic is x - (x^3 - x)/2 and the
// last one's, with a = 2 - x, a - (a^3 - a)/2.
double first_cubic(double x) { return x - (x * x * x - x) / 2.0; }
double last_cubic(double x) {
  const double a = 2.0 - x;
  return a - (a * a * a - a) / 2.0;
}

struct ListCase {
  const char* name;
  std::vector<float> x1;
  std::vector<double> expected;
};

TEST(Spline2dList, IntervalOnlyMovesUpInsideTheTable) {
  const Grid g({0.0, 1.0, 2.0}, {0.0, 1.0}, [](double a, double) { return a == 1.0 ? 1.0 : 0.0; });
  const ListCase cases[] = {
      {"descending_keeps_the_upper_interval", {1.5f, 0.5f}, {last_cubic(1.5), last_cubic(0.5)}},
      {"above_the_table_keeps_the_first_interval",
       {0.5f, 2.5f},
       {first_cubic(0.5), first_cubic(2.5)}},
      {"below_then_inside",
       {-0.5f, 0.5f, 1.5f, 2.0f, 3.0f},
       {first_cubic(-0.5), first_cubic(0.5), last_cubic(1.5), 0.0, last_cubic(3.0)}},
  };
  for (const ListCase& c : cases) {
    const std::vector<float> values = g.list_at(c.x1, 0.5f);
    for (size_t i = 0; i < c.x1.size(); ++i)
      EXPECT_FLOAT_EQ(values[i], static_cast<float>(c.expected[i]))
          << c.name << ", x1 = " << c.x1[i];
  }
  // A single point always takes its own interval.
  EXPECT_FLOAT_EQ(g.at(0.5f, 0.5f), static_cast<float>(first_cubic(0.5)));
  EXPECT_FLOAT_EQ(g.at(2.5f, 0.5f), static_cast<float>(last_cubic(2.5)));
}

TEST(Spline2dList, EmptyListWritesNothing) {
  const Grid g({0.0, 1.0}, {0.0, 1.0}, [](double a, double b) { return a + b; });
  const float x1[1] = {0.5f};
  float y[1] = {-9.0f};
  spline_2d_list(g.x1a.data(), g.x2a.data(), g.ya, g.y2a, g.m, g.n, 0, x1, 0.5f, y);
  EXPECT_EQ(y[0], -9.0f);
}

}  // namespace
