/* dgaussj_status, dgaussj: Gauss-Jordan elimination with full pivoting, in place. */
#include <cmath>
#include <utility>

#include "numkit/core/arrays.h"
#include "numkit/gaussj/gaussj.h"

namespace {

/* Finds the pivot of one elimination step among the rows and columns not
   yet used.  The ">=" makes the last of equal magnitudes win.  Returns 0,
   or 1 for a column pivoted twice, a not-a-number candidate, or no
   candidate at all. */
int find_pivot(double **a, int n, const int *pivot_count, int *row, int *col) {
  double largest = 0.0;
  bool found = false;
  for (int j = 1; j <= n; j++) {
    if (pivot_count[j] == 1) continue;
    for (int k = 1; k <= n; k++) {
      if (pivot_count[k] == 0) {
        /* Not a number fails every comparison; reject it here rather than
           let it hide from the search. */
        if (std::isnan(a[j][k])) return 1;
        if (std::fabs(a[j][k]) >= largest) {
          largest = std::fabs(a[j][k]);
          *row = j;
          *col = k;
          found = true;
        }
      } else if (pivot_count[k] > 1) {
        return 1;
      }
    }
  }
  return found ? 0 : 1;
}

void swap_rows(double **a, int r, int c, int ncols) {
  for (int k = 1; k <= ncols; k++) std::swap(a[r][k], a[c][k]);
}

/* Scales pivot row c to a unit pivot and clears column c in every other
   row; the cleared element's storage receives the inverse's entries.
   Returns 2, touching nothing, when the pivot is exactly zero. */
int eliminate(double **a, int n, double **b, int m, int c) {
  if (a[c][c] == 0.0) return 2;
  double q = 1.0 / a[c][c];
  a[c][c] = 1.0;
  for (int k = 1; k <= n; k++) a[c][k] *= q;
  for (int k = 1; k <= m; k++) b[c][k] *= q;
  for (int l = 1; l <= n; l++) {
    if (l == c) continue;
    double d = a[l][c];
    a[l][c] = 0.0;
    for (int k = 1; k <= n; k++) a[l][k] -= a[c][k] * d;
    for (int k = 1; k <= m; k++) b[l][k] -= b[c][k] * d;
  }
  return 0;
}

}  // namespace

int dgaussj_status(double **a, int n, double **b, int m) {
  int *pivot_count = ivector(1, n);
  int *pivot_row = ivector(1, n);
  int *pivot_col = ivector(1, n);
  for (int j = 1; j <= n; j++) pivot_count[j] = 0;

  int status = 0;
  for (int i = 1; i <= n; i++) {
    int r = 0, c = 0;
    status = find_pivot(a, n, pivot_count, &r, &c);
    if (status != 0) break;
    ++pivot_count[c];
    /* Moving the pivot onto the diagonal swaps equations only; the implied
       column swap of the inverse is undone at the end. */
    if (r != c) {
      swap_rows(a, r, c, n);
      swap_rows(b, r, c, m);
    }
    pivot_row[i] = r;
    pivot_col[i] = c;
    status = eliminate(a, n, b, m, c);
    if (status != 0) break;
  }

  /* A singular system is left half eliminated: no unscrambling. */
  if (status == 0) {
    for (int l = n; l >= 1; l--) {
      if (pivot_row[l] == pivot_col[l]) continue;
      for (int k = 1; k <= n; k++) std::swap(a[k][pivot_row[l]], a[k][pivot_col[l]]);
    }
  }

  free_ivector(pivot_count, 1, n);
  free_ivector(pivot_row, 1, n);
  free_ivector(pivot_col, 1, n);
  return status;
}

void dgaussj_singular(int status) {
  toolkit_error(status == 1 ? "dgaussj: Singular Matrix-1" : "dgaussj: Singular Matrix-2");
}

void dgaussj(double **a, int n, double **b, int m) {
  int status = dgaussj_status(a, n, b, m);
  if (status != 0) dgaussj_singular(status);
}
