/* poly_interp, dpoly_interp: Neville's algorithm. */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/core/require.h"
#include "numkit/core/vector_of.h"
#include "numkit/polint/polint.h"

namespace {

/* Index of the abscissa nearest to x, the first of equally near ones. */
template <typename T>
int nearest_abscissa(const T *xa, int n, T x) {
  int ns = 1;
  T dif = std::fabs(x - xa[1]);
  for (int i = 1; i <= n; i++) {
    T dift = std::fabs(x - xa[i]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
  }
  return ns;
}

/*
 * The two routines differ only in T: every local below is declared T and
 * no constant of another floating type enters an expression, so with
 * T = float each distance, difference and product is rounded to float as
 * it is formed, exactly as a hand-written single-precision version would.
 *
 * c[i] and d[i] hold the differences between the tableau's entries of
 * consecutive columns, upward and downward.  From the nearest point the
 * walk through the tableau takes, column by column, the correction that
 * keeps it closest to the middle of the table.
 */
template <typename T>
void neville(const T *xa, const T *ya, int n, T x, T *y, T *dy) {
  /* The tableau's columns c[1..n] and d[1..n], in the element type. */
  T *c = vector_of<T>(1, n);
  T *d = vector_of<T>(1, n);
  int ns = nearest_abscissa(xa, n, x);
  for (int i = 1; i <= n; i++) {
    c[i] = ya[i];
    d[i] = ya[i];
  }
  *y = ya[ns--];
  *dy = T(0);  // a single point takes no correction
  for (int m = 1; m < n; m++) {
    for (int i = 1; i <= n - m; i++) {
      T ho = xa[i] - x;
      T hp = xa[i + m] - x;
      T w = c[i + 1] - d[i];
      T den = ho - hp;
      if (den == T(0)) {
        // Two equal abscissae: no polynomial passes through both points.
        // The tableau is released before the fatal end all the same.
        free_vector_of(d, 1, n);
        free_vector_of(c, 1, n);
        toolkit_error("Error in polynomial interpolation");
      }
      den = w / den;
      d[i] = hp * den;
      c[i] = ho * den;
    }
    *dy = (2 * ns < n - m) ? c[ns + 1] : d[ns--];
    *y += *dy;
  }
  free_vector_of(d, 1, n);
  free_vector_of(c, 1, n);
}

}  // namespace

void poly_interp(const float *xa, const float *ya, int n, float x, float *y,
                 float *dy) {
  require_size("poly_interp", "n", n, 1);
  neville(xa, ya, n, x, y, dy);
}

void dpoly_interp(const double *xa, const double *ya, int n, double x,
                  double *y, double *dy) {
  require_size("dpoly_interp", "n", n, 1);
  neville(xa, ya, n, x, y, dy);
}
