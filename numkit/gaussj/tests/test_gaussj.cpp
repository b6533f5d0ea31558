// Gauss-Jordan elimination: hand-worked systems, the order in which tied
// pivots are taken, the permutation path, and the singular exits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/gaussj/gaussj.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using Rows = std::vector<std::vector<double>>;

/* A one-based dmatrix holding rows (an n x 0 request still gets its row
   pointers, so that b can be passed with m = 0). */
double **to_dmatrix(const Rows &rows, int n, int m) {
  double **x = dmatrix(1, n, 1, m);
  for (int i = 1; i <= n; i++)
    for (int j = 1; j <= m; j++) x[i][j] = rows[i - 1][j - 1];
  return x;
}

/* Runs dgaussj on rows (right-hand side all ones) in a child and returns
   what it printed and how it ended. */
testsupport::ChildResult solve_in_child(const Rows &rows) {
  return testsupport::run_in_child([&] {
    int n = static_cast<int>(rows.size());
    double **a = to_dmatrix(rows, n, n);
    double **b = dmatrix(1, n, 1, 1);
    for (int i = 1; i <= n; i++) b[i][1] = 1.0;
    dgaussj(a, n, b, 1);
  });
}

// Every case below is worked by hand: the inverse is the adjugate over the
// determinant, the solution the inverse times b.  Where every intermediate
// is a dyadic fraction the result is exact; otherwise one rounding per
// operation over at most three elimination steps stays far below 1e-15
// relative to entries of order 1.
struct SolveCase {
  const char *name;
  Rows a;
  Rows b;
  Rows inverse;
  Rows solution;
  double tolerance;
};

void PrintTo(const SolveCase &c, std::ostream *os) { *os << c.name; }

class Solve : public ::testing::TestWithParam<SolveCase> {};

TEST_P(Solve, GivesInverseAndSolutions) {
  const SolveCase &c = GetParam();
  int n = static_cast<int>(c.a.size());
  int m = c.b.empty() ? 0 : static_cast<int>(c.b[0].size());
  double **a = to_dmatrix(c.a, n, n);
  double **b = to_dmatrix(c.b.empty() ? Rows(n) : c.b, n, m);
  // The status form is the same elimination: it must answer 0 here, and
  // the results are checked through it.
  EXPECT_EQ(dgaussj_status(a, n, b, m), 0) << c.name;
  for (int i = 1; i <= n; i++) {
    for (int j = 1; j <= n; j++)
      EXPECT_NEAR(a[i][j], c.inverse[i - 1][j - 1], c.tolerance) << c.name << " inverse " << i << "," << j;
    for (int j = 1; j <= m; j++)
      EXPECT_NEAR(b[i][j], c.solution[i - 1][j - 1], c.tolerance) << c.name << " solution " << i << "," << j;
  }
  free_dmatrix(b, 1, n, 1, m);
  free_dmatrix(a, 1, n, 1, n);
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, Solve,
    ::testing::Values(
        SolveCase{"one_by_one", {{4}}, {{2}}, {{0.25}}, {{0.5}}, 0.0},
        SolveCase{"identity",
                  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  {{7}, {-3}, {0.5}},
                  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  {{7}, {-3}, {0.5}},
                  0.0},
        // Step 1 takes (2, 1) and exchanges the rows; the final column
        // exchange turns the result back into the matrix itself.
        SolveCase{"permutation", {{0, 1}, {1, 0}}, {{3}, {5}}, {{0, 1}, {1, 0}}, {{5}, {3}}, 0.0},
        SolveCase{"dyadic_two_by_two", {{2, 1}, {1, 1}}, {{3, 1}, {2, 0}},
                  {{1, -1}, {-1, 2}}, {{1, 1}, {1, -1}}, 0.0},
        SolveCase{"inverse_only", {{2, 1}, {1, 1}}, {}, {{1, -1}, {-1, 2}}, {}, 0.0},
        // det = 4, adjugate [[3,-2,1],[-2,4,-2],[1,-2,3]].
        SolveCase{"tridiagonal",
                  {{2, 1, 0}, {1, 2, 1}, {0, 1, 2}},
                  {{4}, {8}, {8}},
                  {{0.75, -0.5, 0.25}, {-0.5, 1, -0.5}, {0.25, -0.5, 0.75}},
                  {{1}, {2}, {3}},
                  1e-15},
        // Pivots off the diagonal in every step: det = -6,
        // inverse = adjugate / det.
        SolveCase{"off_diagonal_pivots",
                  {{0, 0, 3}, {2, 0, 0}, {1, 1, 0}},
                  {{3}, {4}, {5}},
                  {{0, 0.5, 0}, {0, -0.5, 1}, {1.0 / 3, 0, 0}},
                  {{2}, {3}, {1}},
                  1e-15}),
    testsupport::ParamName());

TEST(Solve, RandomSystemsSatisfyTheirEquations) {
  // Diagonally dominant, so that every inverse is well conditioned and
  // A * inverse = I and A * x = b hold to a few units in the last place.
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 2001) / 1000.0 - 1.0;
  };
  for (int n = 1; n <= 8; n++) {
    double **a = dmatrix(1, n, 1, n), **a0 = dmatrix(1, n, 1, n);
    double **b = dmatrix(1, n, 1, 2), **b0 = dmatrix(1, n, 1, 2);
    for (int i = 1; i <= n; i++) {
      for (int j = 1; j <= n; j++) a0[i][j] = a[i][j] = next() + (i == j ? n : 0);
      for (int j = 1; j <= 2; j++) b0[i][j] = b[i][j] = next();
    }
    dgaussj(a, n, b, 2);
    for (int i = 1; i <= n; i++) {
      for (int j = 1; j <= n; j++) {
        double s = 0;
        for (int k = 1; k <= n; k++) s += a0[i][k] * a[k][j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13) << n;
      }
      for (int j = 1; j <= 2; j++) {
        double s = 0;
        for (int k = 1; k <= n; k++) s += a0[i][k] * b[k][j];
        EXPECT_NEAR(s, b0[i][j], 1e-13) << n;
      }
    }
    free_dmatrix(b0, 1, n, 1, 2);
    free_dmatrix(b, 1, n, 1, 2);
    free_dmatrix(a0, 1, n, 1, n);
    free_dmatrix(a, 1, n, 1, n);
  }
}

TEST(PivotOrder, TiedDiagonalIsTakenFromTheLastBackToTheFirst) {
  // The identity's elimination subtracts b[pivot] * 0 from every other row.
  // An infinite b[p] therefore turns every other row into NaN at the step
  // that pivots on row p, and a NaN row spreads to all rows at every later
  // step.  b[1] survives as infinity only when row 1 is the last pivot; an
  // infinite b[3] poisons all rows only when row 3 is not the last pivot.
  const double inf = std::numeric_limits<double>::infinity();
  const int n = 3;
  double **a = dmatrix(1, n, 1, n);
  double **b = dmatrix(1, n, 1, 2);
  for (int i = 1; i <= n; i++)
    for (int j = 1; j <= n; j++) a[i][j] = i == j ? 1.0 : 0.0;
  b[1][1] = inf, b[2][1] = 1, b[3][1] = 1;
  b[1][2] = 1, b[2][2] = 1, b[3][2] = inf;
  dgaussj(a, n, b, 2);
  EXPECT_EQ(b[1][1], inf);
  EXPECT_TRUE(std::isnan(b[2][1]));
  EXPECT_TRUE(std::isnan(b[3][1]));
  for (int i = 1; i <= n; i++) EXPECT_TRUE(std::isnan(b[i][2])) << i;
  free_dmatrix(b, 1, n, 1, 2);
  free_dmatrix(a, 1, n, 1, n);
}

struct SingularCase {
  const char *name;
  Rows a;
  const char *message;
  int status;  // what dgaussj_status returns instead
};

void PrintTo(const SingularCase &c, std::ostream *os) { *os << c.name; }

class Singular : public ::testing::TestWithParam<SingularCase> {};

TEST_P(Singular, EndsTheProcessWithItsMessage) {
  const SingularCase &c = GetParam();
  testsupport::ChildResult r = solve_in_child(c.a);
  testsupport::expect_toolkit_exit(r, c.message);
  EXPECT_EQ(r.out, "");
}

TEST_P(Singular, StatusFormReportsTheCaseAndReturns) {
  // In this process: a fatal path would end the test runner.  The
  // sanitizer build checks that the work vectors are released.
  const SingularCase &c = GetParam();
  int n = static_cast<int>(c.a.size());
  double **a = to_dmatrix(c.a, n, n);
  double **b = dmatrix(1, n, 1, 1);
  for (int i = 1; i <= n; i++) b[i][1] = 1.0;
  EXPECT_EQ(dgaussj_status(a, n, b, 1), c.status);
  free_dmatrix(b, 1, n, 1, 1);
  free_dmatrix(a, 1, n, 1, n);
}

TEST(Singular, StatusOfEachCaseEndsWithItsMessage) {
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] { dgaussj_singular(1); }),
                                   "dgaussj: Singular Matrix-1");
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] { dgaussj_singular(2); }),
                                   "dgaussj: Singular Matrix-2");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Inputs, Singular,
    ::testing::Values(
        // Every element ties at 0; the last one scanned is an exact zero.
        SingularCase{"all_zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "dgaussj: Singular Matrix-2", 2},
        // Step 1 pivots at (2, 2) and leaves an exact 0 at (1, 1).
        SingularCase{"equal_rows", {{1, 2}, {1, 2}}, "dgaussj: Singular Matrix-2", 2},
        SingularCase{"zero_row", {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}, "dgaussj: Singular Matrix-2", 2},
        SingularCase{"nan_alone", {{kNaN}}, "dgaussj: Singular Matrix-1", 1},
        SingularCase{"nan_beside_a_valid_pivot", {{5, 0}, {0, kNaN}}, "dgaussj: Singular Matrix-1", 1},
        SingularCase{"nan_off_the_diagonal", {{1, kNaN}, {0, 1}}, "dgaussj: Singular Matrix-1", 1}),
    testsupport::ParamName());

TEST(Singular, RoundingResidueIsNotDetected) {
  // [[1, 3], [0.1, 0.3]] is singular in exact arithmetic.  Step 1 pivots
  // at (1, 2) on 3, which leaves 0.1 - 0.3 * fl(1/3) at (1, 1): not zero in
  // double, so the call returns an enormous inverse instead of stopping.
  ASSERT_NE(0.1 - (1.0 / 3.0) * 0.3, 0.0);
  const Rows rows = {{1, 3}, {0.1, 0.3}};
  testsupport::ChildResult r = solve_in_child(rows);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "");
  double **a = to_dmatrix(rows, 2, 2);
  double **b = dmatrix(1, 2, 1, 1);
  b[1][1] = b[2][1] = 1;
  dgaussj(a, 2, b, 1);
  EXPECT_GT(std::fabs(a[1][1]), 1e14);
  free_dmatrix(b, 1, 2, 1, 1);
  free_dmatrix(a, 1, 2, 1, 2);
}

}  // namespace
