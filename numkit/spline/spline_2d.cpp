/* spline_rows, spline_2d, spline_2d_list: a two-dimensional spline from one spline per row. */
#include "numkit/core/arrays.h"
#include "numkit/spline/spline.h"
#include "numkit/spline/spline_kernel.h"

namespace {

void require_grid(int m, int n, const char *routine) {
  spline_kernel::require_table(routine, "m", m);
  spline_kernel::require_table(routine, "n", n);
}

/* The column through x2: column[1..m] from the rows' splines, and its
   natural spline's second derivatives column_y2[1..m] over x1a. */
void column_at(const float *x1a, const float *x2a, float **ya, float **y2a, int m, int n,
               float x2, float *column, float *column_y2) {
  for (int j = 1; j <= m; ++j) splint(x2a, ya[j], y2a[j], n, x2, &column[j]);
  spline(x1a, column, m, 1e30f, 1e30f, column_y2);
}

}  // namespace

int spline_rows(const float * /* x1a: not used */, const float *x2a, float **ya, int m, int n,
                float **y2a) {
  spline_kernel::require_table("spline_rows", "n", n);
  for (int j = 1; j <= m; ++j) spline(x2a, ya[j], n, 1e30f, 1e30f, y2a[j]);
  return 0;
}

void spline_2d(const float *x1a, const float *x2a, float **ya, float **y2a, int m, int n,
               float x1, float x2, float *y) {
  require_grid(m, n, "spline_2d");
  float *column = vector(1, m);
  float *column_y2 = vector(1, m);
  column_at(x1a, x2a, ya, y2a, m, n, x2, column, column_y2);
  splint(x1a, column, column_y2, m, x1, y);
  free_vector(column_y2, 1, m);
  free_vector(column, 1, m);
}

/* After the first bisection the interval only moves up, and it stops below
   x1a[m], so it never leaves the table. */
void spline_2d_list(const float *x1a, const float *x2a, float **ya, float **y2a, int m, int n,
                    int k, const float *x1, float x2, float *y) {
  require_grid(m, n, "spline_2d_list");
  float *column = vector(1, m);
  float *column_y2 = vector(1, m);
  column_at(x1a, x2a, ya, y2a, m, n, x2, column, column_y2);
  if (k > 0) {
    int klo, khi;
    spline_kernel::bracket_by_bisection(x1a, m, x1[0], &klo, &khi);
    for (int i = 0; i < k; ++i) {
      const double value = x1[i];
      while (value > x1a[1] && value < x1a[m] && value > x1a[khi]) {
        ++klo;
        ++khi;
      }
      y[i] = static_cast<float>(spline_kernel::cubic_on_interval(
          x1a, column, column_y2, klo, khi, value, spline_kernel::kBadAbscissae));
    }
  }
  free_vector(column_y2, 1, m);
  free_vector(column, 1, m);
}
