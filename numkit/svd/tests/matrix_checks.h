// Test helpers for the svd module: reproducible random matrices and the
// residuals that say whether a set of factors is a decomposition.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace svdtest {

// splitmix64: the same sequence on every platform and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Uniform in [-1, 1).
  double symmetric() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
  }

 private:
  std::uint64_t state_;
};

inline void fill_random(double** a, int m, int n, double scale,
                        std::uint64_t seed) {
  Random rng(seed);
  for (int i = 1; i <= m; i++)
    for (int j = 1; j <= n; j++) a[i][j] = scale * rng.symmetric();
}

inline void copy_matrix(double** from, double** to, int m, int n) {
  for (int i = 1; i <= m; i++)
    for (int j = 1; j <= n; j++) to[i][j] = from[i][j];
}

inline double frobenius_norm(double** a, int m, int n) {
  double s = 0.0;
  for (int i = 1; i <= m; i++)
    for (int j = 1; j <= n; j++) s += a[i][j] * a[i][j];
  return std::sqrt(s);
}

// max |A - U diag(w) V^T| over all elements, the product in long double so
// that the residual measures the factors and not the check.
inline double reconstruction_error(double** a, double** u, const double* w,
                                   double** v, int m, int n) {
  double worst = 0.0;
  for (int i = 1; i <= m; i++)
    for (int j = 1; j <= n; j++) {
      long double s = 0.0L;
      for (int k = 1; k <= n; k++)
        s += static_cast<long double>(u[i][k]) * w[k] * v[j][k];
      double e = static_cast<double>(std::fabs(s - a[i][j]));
      if (e > worst) worst = e;
    }
  return worst;
}

// max |Q^T Q - I| over the columns cols of q[1..rows][...].
inline double column_orthonormality_error(double** q, int rows,
                                          const std::vector<int>& cols) {
  double worst = 0.0;
  for (int p : cols)
    for (int r : cols) {
      long double s = 0.0L;
      for (int k = 1; k <= rows; k++)
        s += static_cast<long double>(q[k][p]) * q[k][r];
      double e = static_cast<double>(std::fabs(s - (p == r ? 1.0L : 0.0L)));
      if (e > worst) worst = e;
    }
  return worst;
}

// The same over all columns 1..cols.
inline double column_orthonormality_error(double** q, int rows, int cols) {
  std::vector<int> all;
  for (int j = 1; j <= cols; j++) all.push_back(j);
  return column_orthonormality_error(q, rows, all);
}

}  // namespace svdtest
