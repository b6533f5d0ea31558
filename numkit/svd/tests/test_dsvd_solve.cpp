// dsvd_solve: the solution of a well-conditioned square system, the
// least-squares solution of an overdetermined one, and the minimum-norm
// least-squares solution of rank-deficient ones, each against a reference
// computed here without the decomposition.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/svd/svd.h"
#include "numkit/svd/tests/matrix_checks.h"
#include "testsupport/child.h"

namespace {

using Dense = std::vector<std::vector<double>>;  // zero-based, [row][col]

// Gaussian elimination with partial pivoting on a copy of the square m.
std::vector<double> solve_square(Dense m, std::vector<double> rhs) {
  const std::size_t n = rhs.size();
  for (std::size_t col = 0; col < n; col++) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; r++)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    std::swap(m[col], m[pivot]);
    std::swap(rhs[col], rhs[pivot]);
    for (std::size_t r = col + 1; r < n; r++) {
      double factor = m[r][col] / m[col][col];
      for (std::size_t c = col; c < n; c++) m[r][c] -= factor * m[col][c];
      rhs[r] -= factor * rhs[col];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    double s = rhs[i];
    for (std::size_t c = i + 1; c < n; c++) s -= m[i][c] * x[c];
    x[i] = s / m[i][i];
  }
  return x;
}

Dense transpose(const Dense& a) {
  Dense t(a[0].size(), std::vector<double>(a.size()));
  for (std::size_t i = 0; i < a.size(); i++)
    for (std::size_t j = 0; j < a[0].size(); j++) t[j][i] = a[i][j];
  return t;
}

Dense multiply(const Dense& a, const Dense& b) {
  Dense p(a.size(), std::vector<double>(b[0].size(), 0.0));
  for (std::size_t i = 0; i < a.size(); i++)
    for (std::size_t j = 0; j < b[0].size(); j++)
      for (std::size_t k = 0; k < b.size(); k++) p[i][j] += a[i][k] * b[k][j];
  return p;
}

std::vector<double> times_vector(const Dense& a, const std::vector<double>& x) {
  std::vector<double> y(a.size(), 0.0);
  for (std::size_t i = 0; i < a.size(); i++)
    for (std::size_t k = 0; k < x.size(); k++) y[i] += a[i][k] * x[k];
  return y;
}

// Decomposes a copy of a (zero-based, m x n), optionally sets the singular
// values below relative_cut * max(w) to zero as a caller would for a
// rank-deficient system, and solves for b.
std::vector<double> svd_solution(const Dense& a, const std::vector<double>& b,
                                 double relative_cut) {
  const int m = static_cast<int>(a.size());
  const int n = static_cast<int>(a[0].size());
  double** u = dmatrix(1, m, 1, n);
  double* w = dvector(1, n);
  double** v = dmatrix(1, n, 1, n);
  double* rhs = dvector(1, m);
  double* x = dvector(1, n);
  for (int i = 1; i <= m; i++) {
    rhs[i] = b[i - 1];
    for (int j = 1; j <= n; j++) u[i][j] = a[i - 1][j - 1];
  }
  dsvdcmp(u, m, n, w, v);
  double wmax = 0.0;
  for (int j = 1; j <= n; j++) wmax = std::fmax(wmax, w[j]);
  for (int j = 1; j <= n; j++)
    if (w[j] < relative_cut * wmax) w[j] = 0.0;
  dsvd_solve(u, w, v, m, n, rhs, x);
  for (int i = 1; i <= m; i++) EXPECT_EQ(rhs[i], b[i - 1]) << "b changed";
  std::vector<double> result(x + 1, x + n + 1);
  free_dvector(x, 1, n);
  free_dvector(rhs, 1, m);
  free_dmatrix(v, 1, n, 1, n);
  free_dvector(w, 1, n);
  free_dmatrix(u, 1, m, 1, n);
  return result;
}

double max_abs(const std::vector<double>& x) {
  double worst = 0.0;
  for (double e : x) worst = std::fmax(worst, std::fabs(e));
  return worst;
}

double max_difference(const std::vector<double>& x,
                      const std::vector<double>& y) {
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); i++)
    worst = std::fmax(worst, std::fabs(x[i] - y[i]));
  return worst;
}

void report(const std::string& what, const std::vector<double>& x,
            const std::vector<double>& reference) {
  std::cout << "[ residual ] " << what << ": |x - x_ref| = "
            << max_difference(x, reference) / (DBL_EPSILON * max_abs(reference))
            << " eps |x_ref|\n";
}

Dense random_dense(int m, int n, double scale, std::uint64_t seed) {
  svdtest::Random rng(seed);
  Dense a(m, std::vector<double>(n));
  for (auto& row : a)
    for (double& e : row) e = scale * rng.symmetric();
  return a;
}

std::vector<double> random_vector(int n, std::uint64_t seed) {
  return random_dense(1, n, 1.0, seed)[0];
}

// Random entries plus n on the diagonal: diagonally dominant, so the
// condition number stays below about 3 and both solutions should agree to
// a few eps whatever the scale (observed: at most 7.3 eps).  The scale
// 1e-3 makes every entry and every singular value smaller than 1.
TEST(DsvdSolve, WellConditionedSquareSystemsAtEveryScale) {
  const double scales[] = {1.0, 1e-3, 1e6};
  const int n = 6;
  for (double scale : scales) {
    Dense a = random_dense(n, n, scale, 51);
    for (int i = 0; i < n; i++) a[i][i] += n * scale;
    std::vector<double> b = random_vector(n, 52);
    std::vector<double> reference = solve_square(a, b);
    std::vector<double> x = svd_solution(a, b, 0.0);
    report("square, scale " + std::to_string(scale), x, reference);
    EXPECT_LE(max_difference(x, reference), 32 * DBL_EPSILON * max_abs(reference))
        << "scale " << scale;
  }
}

// Full column rank: the least-squares solution solves the normal
// equations A^T A x = A^T b.  Their condition is the square of A's (about
// 10 here), which widens the reference's own error to some tens of eps
// (observed difference: 4.6 eps).
TEST(DsvdSolve, OverdeterminedSystemGivesTheLeastSquaresSolution) {
  Dense a = random_dense(9, 4, 1.0, 61);
  for (int i = 0; i < 4; i++) a[i][i] += 2.0;
  std::vector<double> b = random_vector(9, 62);
  Dense at = transpose(a);
  std::vector<double> reference = solve_square(multiply(at, a), times_vector(at, b));
  std::vector<double> x = svd_solution(a, b, 0.0);
  report("overdetermined 9x4", x, reference);
  EXPECT_LE(max_difference(x, reference), 64 * DBL_EPSILON * max_abs(reference));
}

struct RankCase {
  int m, n, rank;
  std::uint64_t seed;
};

// A = B C with B (m x r) and C (r x n) of full rank r, small integers so
// that A is formed exactly and is exactly of rank r.  Then
//   A+ = C^T (C C^T)^-1 (B^T B)^-1 B^T,
// and x = A+ b is the least-squares solution of least norm.  The caller
// zeroes the singular values at rounding level (here below 1e-10 of the
// largest) before solving.  Both sides then solve small well-conditioned
// systems (observed difference: at most 2.5 eps).
TEST(DsvdSolve, RankDeficientSystemsGiveTheMinimumNormSolution) {
  const RankCase cases[] = {{6, 3, 2, 71}, {4, 4, 3, 72}, {3, 5, 2, 73},
                            {7, 5, 1, 74}};
  for (const RankCase& c : cases) {
    Dense b_factor = random_dense(c.m, c.rank, 1.0, c.seed);
    Dense c_factor = random_dense(c.rank, c.n, 1.0, c.seed + 100);
    for (auto& row : b_factor)
      for (double& e : row) e = std::round(9.0 * e);
    for (auto& row : c_factor)
      for (double& e : row) e = std::round(9.0 * e);
    for (int k = 0; k < c.rank; k++) {  // keep both factors of full rank
      b_factor[k][k] += 20.0;
      c_factor[k][k] += 20.0;
    }
    Dense a = multiply(b_factor, c_factor);
    std::vector<double> rhs = random_vector(c.m, c.seed + 200);

    Dense bt = transpose(b_factor);
    Dense ct = transpose(c_factor);
    std::vector<double> z = solve_square(multiply(bt, b_factor), times_vector(bt, rhs));
    std::vector<double> reference =
        times_vector(ct, solve_square(multiply(c_factor, ct), z));

    std::vector<double> x = svd_solution(a, rhs, 1e-10);
    std::string what = std::to_string(c.m) + "x" + std::to_string(c.n) +
                       " of rank " + std::to_string(c.rank);
    report(what, x, reference);
    EXPECT_LE(max_difference(x, reference), 16 * DBL_EPSILON * max_abs(reference))
        << what;
  }
}

TEST(DsvdSolve, RefusesEmptyDimensions) {
  const char* const messages[] = {"dsvd_solve: m must be at least 1",
                                  "dsvd_solve: n must be at least 1"};
  for (int which = 0; which < 2; which++) {
    testsupport::ChildResult r = testsupport::run_in_child([which] {
      // Automatic storage: the sanitizer build would report blocks still
      // allocated when the program ends inside dsvd_solve.
      double rows[3][3] = {}, w[3] = {}, b[3] = {}, x[3];
      double* uv[3] = {nullptr, rows[1], rows[2]};
      dsvd_solve(uv, w, uv, which == 0 ? 0 : 2, which == 1 ? 0 : 2, b, x);
    });
    testsupport::expect_toolkit_exit(r, messages[which]);
  }
}

}  // namespace
