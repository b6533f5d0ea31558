// Independent reference for the spline tests: the second derivatives of a
// cubic spline from its defining equations, solved as a dense system by
// Gaussian elimination, and the cubic of one interval in power form.
// Vectors here are one-based like the toolkit's tables: element 0 is unused.
#pragma once

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace spline_reference {

// values[0..] as a one-based table (a NaN in the unused element 0).
inline std::vector<double> one_based(const std::vector<double>& values) {
  std::vector<double> v(1, std::numeric_limits<double>::quiet_NaN());
  v.insert(v.end(), values.begin(), values.end());
  return v;
}

inline std::vector<float> one_based_float(const std::vector<double>& values) {
  std::vector<float> v(1, std::numeric_limits<float>::quiet_NaN());
  for (double value : values) v.push_back(static_cast<float>(value));
  return v;
}

// Solves a x = b (dense, n by n, zero-based) by elimination with partial
// pivoting.
inline std::vector<double> solve_dense(std::vector<std::vector<double>> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (size_t r = col + 1; r < n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (size_t c = col; c < n; ++c) a[r][c] -= f * a[col][c];
      b[r] -= f * b[col];
    }
  }
  std::vector<double> x(n);
  for (size_t r = n; r-- > 0;) {
    double s = b[r];
    for (size_t c = r + 1; c < n; ++c) s -= a[r][c] * x[c];
    x[r] = s / a[r][r];
  }
  return x;
}

// Second derivatives M[1..n] of the spline through the one-based x, y:
// continuity of the first derivative at every interior knot, and at each end
// either M = 0 (natural) or the given first derivative.
inline std::vector<double> second_derivatives(const std::vector<double>& x,
                                              const std::vector<double>& y, bool natural_first,
                                              double slope_first, bool natural_last,
                                              double slope_last) {
  const size_t n = x.size() - 1;
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  std::vector<double> b(n, 0.0);
  auto width = [&](size_t i) { return x[i + 1] - x[i]; };
  auto slope = [&](size_t i) { return (y[i + 1] - y[i]) / width(i); };
  if (natural_first) {
    a[0][0] = 1.0;
  } else {
    a[0][0] = width(1) / 3.0;
    a[0][1] = width(1) / 6.0;
    b[0] = slope(1) - slope_first;
  }
  for (size_t i = 2; i <= n - 1; ++i) {
    a[i - 1][i - 2] = width(i - 1) / 6.0;
    a[i - 1][i - 1] = (width(i - 1) + width(i)) / 3.0;
    a[i - 1][i] = width(i) / 6.0;
    b[i - 1] = slope(i) - slope(i - 1);
  }
  if (natural_last) {
    a[n - 1][n - 1] = 1.0;
  } else {
    a[n - 1][n - 2] = width(n - 1) / 6.0;
    a[n - 1][n - 1] = width(n - 1) / 3.0;
    b[n - 1] = slope_last - slope(n - 1);
  }
  return one_based(solve_dense(a, b));
}

// The cubic of the interval (i, i + 1) of the spline x, y, m at t, written
// as a polynomial in (t - x[i]).
inline double interval_cubic(const std::vector<double>& x, const std::vector<double>& y,
                             const std::vector<double>& m, size_t i, double t) {
  const double h = x[i + 1] - x[i];
  const double c1 = (y[i + 1] - y[i]) / h - h * (2.0 * m[i] + m[i + 1]) / 6.0;
  const double c2 = m[i] / 2.0;
  const double c3 = (m[i + 1] - m[i]) / (6.0 * h);
  const double s = t - x[i];
  return y[i] + s * (c1 + s * (c2 + s * c3));
}

}  // namespace spline_reference
