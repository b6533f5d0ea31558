// dsvdcmp: factors that reproduce the matrix, orthonormal U and V,
// non-negative singular values, for every shape and for matrices whose
// entries are all far below 1; the fatal paths in a child process.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/svd/svd.h"
#include "numkit/svd/tests/matrix_checks.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using svdtest::column_orthonormality_error;
using svdtest::reconstruction_error;

// A matrix and its decomposition, allocated as a caller would.
struct Decomposition {
  int m, n;
  double** original;
  double** u;
  double* w;
  double** v;
  Decomposition(int rows, int cols) : m(rows), n(cols) {
    original = dmatrix(1, m, 1, n);
    u = dmatrix(1, m, 1, n);
    w = dvector(1, n);
    v = dmatrix(1, n, 1, n);
  }
  ~Decomposition() {
    free_dmatrix(v, 1, n, 1, n);
    free_dvector(w, 1, n);
    free_dmatrix(u, 1, m, 1, n);
    free_dmatrix(original, 1, m, 1, n);
  }
  Decomposition(const Decomposition&) = delete;
  Decomposition& operator=(const Decomposition&) = delete;
  void run() {
    svdtest::copy_matrix(original, u, m, n);
    dsvdcmp(u, m, n, w, v);
  }
};

TEST(Dsvdcmp, DiagonalMatrixWithANegativeEntry) {
  // The singular values of diag(p, -q) are p and q.  The second pair has
  // entries below 1, where a test of "nonzero" that looked only at the
  // integer part would skip both reflections and return zeros.
  const double diagonals[][2] = {{3.0, -2.0}, {0.3, -0.2}};
  for (const auto& diag : diagonals) {
    Decomposition d(2, 2);
    d.original[1][1] = diag[0];
    d.original[1][2] = 0.0;
    d.original[2][1] = 0.0;
    d.original[2][2] = diag[1];
    d.run();
    // Unsorted: either order, both non-negative.  Each is a scale times
    // a unit-length reflected column, so both come out exact.
    EXPECT_EQ(std::fmax(d.w[1], d.w[2]), diag[0]);
    EXPECT_EQ(std::fmin(d.w[1], d.w[2]), -diag[1]);
    EXPECT_LE(reconstruction_error(d.original, d.u, d.w, d.v, 2, 2),
              4 * DBL_EPSILON * diag[0]);
    EXPECT_LE(column_orthonormality_error(d.u, 2, 2), 4 * DBL_EPSILON);
    EXPECT_LE(column_orthonormality_error(d.v, 2, 2), 4 * DBL_EPSILON);
  }
}

enum class Kind { kRandom, kZeroColumn, kZeroRow, kRepeatedColumn, kZero };

struct Shape {
  int m, n;
  double scale;  // entries uniform in [-scale, scale)
  Kind kind;
  std::uint64_t seed;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << s.m << "x" << s.n << " scale " << s.scale << " kind "
            << static_cast<int>(s.kind) << " seed " << s.seed;
}

void fill(const Shape& s, double** a) {
  svdtest::fill_random(a, s.m, s.n, s.scale, s.seed);
  switch (s.kind) {
    case Kind::kRandom:
      break;
    case Kind::kZeroColumn:
      for (int i = 1; i <= s.m; i++) a[i][(s.n + 1) / 2] = 0.0;
      break;
    case Kind::kZeroRow:
      for (int j = 1; j <= s.n; j++) a[(s.m + 1) / 2][j] = 0.0;
      break;
    case Kind::kRepeatedColumn:
      for (int i = 1; i <= s.m; i++) a[i][s.n] = a[i][1];
      break;
    case Kind::kZero:
      for (int i = 1; i <= s.m; i++)
        for (int j = 1; j <= s.n; j++) a[i][j] = 0.0;
      break;
  }
}

class DsvdcmpShapes : public ::testing::TestWithParam<Shape> {};

// Tolerances from the residuals observed over the table below (printed by
// the test): reconstruction at most 2.8 eps |A|_F, orthonormality at most
// 20 eps for the 30-column V.  Backward-stable factors carry an error that
// grows about linearly with the number of rotations and reflections applied
// to each column, hence the bounds 8 eps |A|_F and 4 max(m, n) eps.
TEST_P(DsvdcmpShapes, FactorsReproduceTheMatrixAndAreOrthonormal) {
  const Shape& s = GetParam();
  Decomposition d(s.m, s.n);
  fill(s, d.original);
  d.run();
  const double norm = svdtest::frobenius_norm(d.original, s.m, s.n);
  const int larger = s.m > s.n ? s.m : s.n;
  const double orthonormality_tolerance = 4 * larger * DBL_EPSILON;
  // Singular values at rounding level, of which there are at least n - m
  // when m < n, come with a negligible column of U; the others with an
  // orthonormal one.
  const double negligible = larger * DBL_EPSILON * norm;
  std::vector<int> significant;
  for (int j = 1; j <= s.n; j++) {
    EXPECT_GE(d.w[j], 0.0) << "w[" << j << "]";
    if (d.w[j] > negligible) significant.push_back(j);
  }
  EXPECT_LE(static_cast<int>(significant.size()), s.m);

  double residual = reconstruction_error(d.original, d.u, d.w, d.v, s.m, s.n);
  double u_error = column_orthonormality_error(d.u, s.m, significant);
  double v_error = column_orthonormality_error(d.v, s.n, s.n);
  std::cout << "[ residual ] " << s << ": |A - U W V^T| = "
            << (norm > 0.0 ? residual / norm : residual) / DBL_EPSILON
            << " eps |A|_F; U " << u_error / DBL_EPSILON << " eps, V "
            << v_error / DBL_EPSILON << " eps from orthonormal\n";
  EXPECT_LE(residual, 8 * DBL_EPSILON * norm);
  EXPECT_LE(v_error, orthonormality_tolerance);
  EXPECT_LE(u_error, orthonormality_tolerance);
  if (s.m >= s.n) {
    EXPECT_LE(column_orthonormality_error(d.u, s.m, s.n),
              orthonormality_tolerance);
  }
}

const Shape kShapes[] = {
    {7, 4, 1.0, Kind::kRandom, 1},
    {5, 5, 1.0, Kind::kRandom, 2},
    {3, 6, 1.0, Kind::kRandom, 3},
    {1, 1, 1.0, Kind::kRandom, 4},
    {1, 5, 1.0, Kind::kRandom, 5},
    {6, 1, 1.0, Kind::kRandom, 6},
    {30, 17, 1.0, Kind::kRandom, 7},
    {17, 30, 1.0, Kind::kRandom, 8},
    {7, 4, 1e-3, Kind::kRandom, 11},
    {5, 5, 1e-3, Kind::kRandom, 12},
    {3, 6, 1e-3, Kind::kRandom, 13},
    {30, 17, 1e-6, Kind::kRandom, 17},
    {7, 4, 1e150, Kind::kRandom, 21},
    {6, 6, 1.0, Kind::kZeroColumn, 31},
    {6, 6, 1.0, Kind::kZeroRow, 32},
    {8, 5, 1.0, Kind::kRepeatedColumn, 33},
    {4, 7, 1.0, Kind::kRepeatedColumn, 34},
    {5, 4, 1.0, Kind::kZero, 35},
};

INSTANTIATE_TEST_SUITE_P(Shapes, DsvdcmpShapes, ::testing::ValuesIn(kShapes),
                         testsupport::ParamName());

struct FatalCase {
  int m, n;
  bool with_nan;
  const char* message;
};

TEST(DsvdcmpFatal, EndsTheProgramWithTheThreeLines) {
  // A NaN spreads through the bidiagonal form: no superdiagonal element
  // ever becomes negligible, so the first block needing sweeps exhausts
  // its 30.
  const FatalCase cases[] = {
      {3, 3, true, "no convergence in 30 dsvdcmp iterations"},
      {0, 3, false, "dsvdcmp: m must be at least 1"},
      {3, 0, false, "dsvdcmp: n must be at least 1"},
  };
  for (const FatalCase& c : cases) {
    testsupport::ChildResult r = testsupport::run_in_child([&c] {
      // Automatic storage: the sanitizer build would report blocks still
      // allocated when the program ends inside dsvdcmp.
      double a_rows[4][4], v_rows[4][4], w[4];
      double* a[4] = {nullptr, a_rows[1], a_rows[2], a_rows[3]};
      double* v[4] = {nullptr, v_rows[1], v_rows[2], v_rows[3]};
      svdtest::fill_random(a, 3, 3, 1.0, 41);
      if (c.with_nan) a[2][2] = std::nan("");
      dsvdcmp(a, c.m, c.n, w, v);
    });
    SCOPED_TRACE(c.message);
    testsupport::expect_toolkit_exit(r, c.message);
  }
}

}  // namespace
