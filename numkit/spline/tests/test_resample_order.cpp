// Resampling onto a grid that does not decrease steps from one interval to
// the next instead of bisecting for every point: the values must be those
// of one evaluation per point, bit for bit, in both precisions, whatever
// the grid (points on the knots, outside the table, falling back, not a
// number) and whatever the table (increasing or not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/spline/spline.h"

namespace {

template <typename T>
struct Pair;
template <>
struct Pair<double> {
  static void set_up(const double *x, const double *y, int n, double *y2) { dspline(x, y, n, 1e30, 1e30, y2); }
  static void value(const double *x, const double *y, const double *y2, int n, double at, double *out) {
    dsplint(x, y, y2, n, at, out);
  }
  static int resample(const double *x, const double *y, int n, const double *xn, double *yn, int m) {
    return dspline_resample(x, y, n, xn, yn, m);
  }
};
template <>
struct Pair<float> {
  static void set_up(const float *x, const float *y, int n, float *y2) { spline(x, y, n, 1e30f, 1e30f, y2); }
  static void value(const float *x, const float *y, const float *y2, int n, float at, float *out) {
    splint(x, y, y2, n, at, out);
  }
  static int resample(const float *x, const float *y, int n, const float *xn, float *yn, int m) {
    return spline_resample(x, y, n, xn, yn, m);
  }
};

// One evaluation per point, as the resampling is defined.
template <typename T>
std::vector<T> point_by_point(const std::vector<T> &x, const std::vector<T> &y, const std::vector<T> &grid) {
  const int n = static_cast<int>(x.size()) - 1;  // x[0] unused: one-based
  std::vector<T> y2(n + 1);
  Pair<T>::set_up(x.data(), y.data(), n, y2.data());
  std::vector<T> out(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) Pair<T>::value(x.data(), y.data(), y2.data(), n, grid[i], &out[i]);
  return out;
}

template <typename T>
void expect_same_as_point_by_point(const std::vector<T> &x, const std::vector<T> &y, const std::vector<T> &grid,
                                   const char *what) {
  const int n = static_cast<int>(x.size()) - 1;
  std::vector<T> got(grid.size());
  EXPECT_EQ(Pair<T>::resample(x.data(), y.data(), n, grid.data(), got.data(), static_cast<int>(grid.size())), 0);
  auto want = point_by_point(x, y, grid);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(T)), 0) << what;
}

template <typename T>
void check_grids(std::mt19937 &rng) {
  std::uniform_real_distribution<double> gap(0.5, 3.0), value(-5.0, 5.0);
  for (int n : {2, 3, 7, 40}) {
    std::vector<T> x(n + 1), y(n + 1);
    double at = 100.0;
    for (int k = 1; k <= n; ++k) {
      x[k] = static_cast<T>(at);
      y[k] = static_cast<T>(value(rng));
      at += gap(rng);
    }
    const double lo = x[1] - 4.0, hi = x[n] + 4.0;
    // A rising grid through and beyond the table, with every knot on it.
    std::vector<T> rising;
    for (int i = 0; i <= 200; ++i) rising.push_back(static_cast<T>(lo + (hi - lo) * i / 200.0));
    for (int k = 1; k <= n; ++k) rising.push_back(x[k]);
    std::sort(rising.begin(), rising.end());
    expect_same_as_point_by_point(x, y, rising, "rising grid");
    // Repeated points, a fall back, a point that is not a number.
    std::vector<T> mixed = rising;
    mixed.insert(mixed.begin() + 50, mixed[50]);
    mixed.insert(mixed.begin() + 120, static_cast<T>(lo));
    mixed.insert(mixed.begin() + 140, std::numeric_limits<T>::quiet_NaN());
    expect_same_as_point_by_point(x, y, mixed, "mixed grid");
    // A table that does not increase is evaluated as it stands.
    if (n >= 3) {
      std::vector<T> shuffled = x;
      std::swap(shuffled[1], shuffled[2]);
      expect_same_as_point_by_point(shuffled, y, rising, "table not increasing");
    }
  }
}

TEST(ResampleOrder, DoubleGridsMatchOneEvaluationPerPoint) {
  std::mt19937 rng(11);
  check_grids<double>(rng);
}

TEST(ResampleOrder, FloatGridsMatchOneEvaluationPerPoint) {
  std::mt19937 rng(12);
  check_grids<float>(rng);
}

}  // namespace
