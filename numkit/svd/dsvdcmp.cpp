/* dsvdcmp: Golub-Reinsch singular value decomposition. */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/core/require.h"
#include "numkit/svd/counts_as_nonzero.h"
#include "numkit/svd/svd.h"

namespace {

const int kMaxSweeps = 30;

/* -sqrt(s) when f >= 0, +sqrt(s) otherwise: the reflection then adds
   magnitudes in f - g and cannot cancel. */
double opposite_sign_root(double s, double f) {
  double root = std::sqrt(s);
  return f >= 0.0 ? -root : root;
}

/* Plane rotation of columns p and q of mat, rows 1..rows. */
void rotate_columns(double **mat, int rows, int p, int q, double c, double s) {
  for (int j = 1; j <= rows; j++) {
    double y = mat[j][p];
    double z = mat[j][q];
    mat[j][p] = y * c + z * s;
    mat[j][q] = z * c - y * s;
  }
}

/* Reflection that zeroes a[i+1..m][i]; returns the new diagonal w[i]. */
double column_reflection(double **a, int m, int n, int i) {
  double scale = 0.0;
  double g = 0.0;
  for (int k = i; k <= m; k++) scale += std::fabs(a[k][i]);
  if (counts_as_nonzero(scale)) {
    // Scaling the column first keeps the sum of squares from overflowing.
    double s = 0.0;
    for (int k = i; k <= m; k++) {
      a[k][i] /= scale;
      s += a[k][i] * a[k][i];
    }
    double f = a[i][i];
    g = opposite_sign_root(s, f);
    double h = f * g - s;
    a[i][i] = f - g;
    for (int j = i + 1; j <= n; j++) {
      double dot = 0.0;
      for (int k = i; k <= m; k++) dot += a[k][i] * a[k][j];
      double factor = dot / h;
      for (int k = i; k <= m; k++) a[k][j] += factor * a[k][i];
    }
    for (int k = i; k <= m; k++) a[k][i] *= scale;
  }
  return scale * g;
}

/* Reflection that zeroes a[i][i+2..n]; returns the new superdiagonal
   element rv1[i+1].  rv1[i+1..n] serves as scratch meanwhile. */
double row_reflection(double **a, int m, int n, int i, double *rv1) {
  int l = i + 1;
  double scale = 0.0;
  double g = 0.0;
  for (int k = l; k <= n; k++) scale += std::fabs(a[i][k]);
  if (counts_as_nonzero(scale)) {
    double s = 0.0;
    for (int k = l; k <= n; k++) {
      a[i][k] /= scale;
      s += a[i][k] * a[i][k];
    }
    double f = a[i][l];
    g = opposite_sign_root(s, f);
    double h = f * g - s;
    a[i][l] = f - g;
    for (int k = l; k <= n; k++) rv1[k] = a[i][k] / h;
    for (int j = l; j <= m; j++) {
      double dot = 0.0;
      for (int k = l; k <= n; k++) dot += a[j][k] * a[i][k];
      for (int k = l; k <= n; k++) a[j][k] += dot * rv1[k];
    }
    for (int k = l; k <= n; k++) a[i][k] *= scale;
  }
  return scale * g;
}

/* Step 1: a becomes the stored reflections, w and rv1 the upper bidiagonal
   form (diagonal and superdiagonal); returns anorm, the largest row norm of
   the bidiagonal matrix, against which step 4 judges an element
   negligible. */
double bidiagonalise(double **a, int m, int n, double *w, double *rv1) {
  double anorm = 0.0;
  double superdiagonal = 0.0;
  for (int i = 1; i <= n; i++) {
    rv1[i] = superdiagonal;
    w[i] = i <= m ? column_reflection(a, m, n, i) : 0.0;
    superdiagonal = (i <= m && i != n) ? row_reflection(a, m, n, i, rv1) : 0.0;
    double row_norm = std::fabs(w[i]) + std::fabs(rv1[i]);
    if (row_norm > anorm) anorm = row_norm;
  }
  return anorm;
}

/* Step 2: v = product of the row reflections, built from the last. */
void accumulate_right(double **a, int n, double **v, const double *rv1) {
  for (int i = n; i >= 1; i--) {
    if (i < n) {
      int l = i + 1;
      double g = rv1[l];
      if (counts_as_nonzero(g)) {
        // Two divisions, not one by the product, which could underflow.
        for (int j = l; j <= n; j++) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j <= n; j++) {
          double s = 0.0;
          for (int k = l; k <= n; k++) s += a[i][k] * v[k][j];
          for (int k = l; k <= n; k++) v[k][j] += s * v[k][i];
        }
      }
      for (int j = l; j <= n; j++) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
  }
}

/* Step 3: a = product of the column reflections, in place, from the last. */
void accumulate_left(double **a, int m, int n, const double *w) {
  int last = m < n ? m : n;
  for (int i = last; i >= 1; i--) {
    int l = i + 1;
    double g = w[i];
    for (int j = l; j <= n; j++) a[i][j] = 0.0;
    if (counts_as_nonzero(g)) {
      g = 1.0 / g;
      for (int j = l; j <= n; j++) {
        double s = 0.0;
        for (int k = l; k <= m; k++) s += a[k][i] * a[k][j];
        double f = (s / a[i][i]) * g;
        for (int k = i; k <= m; k++) a[k][j] += f * a[k][i];
      }
      for (int j = i; j <= m; j++) a[j][i] *= g;
    } else {
      for (int j = i; j <= m; j++) a[j][i] = 0.0;
    }
    a[i][i] += 1.0;
  }
}

bool negligible(double value, double anorm) {
  // Stored to a double before comparing, so that no wider intermediate
  // can keep the small term alive.
  double sum = std::fabs(value) + anorm;
  return sum == anorm;
}

/* Looks down from k for the top l of the unreduced block rv1[l+1..k];
   *cancel is set when w[l-1] is negligible and rv1[l] must be chased out.
   rv1[1] is zero, hence always negligible: the search ends at l = 1 at the
   latest, without looking at the nonexistent w[0]. */
int find_split(const double *w, const double *rv1, double anorm, int k,
               bool *cancel) {
  *cancel = false;
  int l = k;
  for (; l > 1; l--) {
    if (negligible(rv1[l], anorm)) return l;
    if (negligible(w[l - 1], anorm)) {
      *cancel = true;
      return l;
    }
  }
  return l;
}

/* A zero w[l-1] lets rotations with column l-1 remove rv1[l..k]. */
void cancel_superdiagonal(double **a, int m, double *w, double *rv1,
                          double anorm, int l, int k) {
  double c = 0.0;
  double s = 1.0;
  for (int i = l; i <= k; i++) {
    double f = s * rv1[i];
    rv1[i] = c * rv1[i];
    if (negligible(f, anorm)) break;
    double g = w[i];
    double h = dhypot(f, g);
    w[i] = h;
    c = g / h;
    s = -f / h;
    rotate_columns(a, m, l - 1, i, c, s);
  }
}

/* One implicit-shift QR sweep over the block l..k, the shift taken from
   the bottom 2 x 2 minor. */
void qr_sweep(double **a, int m, int n, double *w, double *rv1, double **v,
              int l, int k) {
  double z = w[k];
  double x = w[l];
  double y = w[k - 1];
  double g = rv1[k - 1];
  double h = rv1[k];
  double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
  g = dhypot(f, 1.0);
  double signed_g = f >= 0.0 ? g : -g;
  f = ((x - z) * (x + z) + h * ((y / (f + signed_g)) - h)) / x;

  double c = 1.0;
  double s = 1.0;
  for (int j = l; j <= k - 1; j++) {
    int i = j + 1;
    g = rv1[i];
    y = w[i];
    h = s * g;
    g = c * g;
    z = dhypot(f, h);
    rv1[j] = z;
    c = f / z;
    s = h / z;
    f = x * c + g * s;
    g = g * c - x * s;
    h = y * s;
    y = y * c;
    rotate_columns(v, n, j, i, c, s);
    z = dhypot(f, h);
    w[j] = z;
    // With z zero the rotation is arbitrary; the previous one is kept.
    if (counts_as_nonzero(z)) {
      c = f / z;
      s = h / z;
    }
    f = c * g + s * y;
    x = c * y - s * g;
    rotate_columns(a, m, j, i, c, s);
  }
  rv1[l] = 0.0;
  rv1[k] = f;
  w[k] = x;
}

/* Step 4: drives rv1 to zero block by block, from the bottom.  Returns
   false when one singular value has not converged after kMaxSweeps. */
bool diagonalise(double **a, int m, int n, double *w, double *rv1, double **v,
                 double anorm) {
  for (int k = n; k >= 1; k--) {
    for (int its = 1;; its++) {
      bool cancel = false;
      int l = find_split(w, rv1, anorm, k, &cancel);
      if (cancel) cancel_superdiagonal(a, m, w, rv1, anorm, l, k);
      double z = w[k];
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 1; j <= n; j++) v[j][k] = -v[j][k];
        }
        break;
      }
      if (its == kMaxSweeps) return false;
      qr_sweep(a, m, n, w, rv1, v, l, k);
    }
  }
  return true;
}

}  // namespace

void dsvdcmp(double **a, int m, int n, double *w, double **v) {
  require_size("dsvdcmp", "m", m, 1);
  require_size("dsvdcmp", "n", n, 1);
  double *rv1 = dvector(1, n);
  double anorm = bidiagonalise(a, m, n, w, rv1);
  accumulate_right(a, n, v, rv1);
  accumulate_left(a, m, n, w);
  bool converged = diagonalise(a, m, n, w, rv1, v, anorm);
  // Released before a fatal end too, so that the program leaves nothing of
  // this routine's allocated.
  free_dvector(rv1, 1, n);
  if (!converged) toolkit_error("no convergence in 30 dsvdcmp iterations");
}
