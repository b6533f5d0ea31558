/* interp_hermite: piecewise cubic Hermite interpolation with finite-difference slopes. */
#include "numkit/spline/spline.h"
#include "numkit/spline/spline_kernel.h"

namespace {

/* Slope of the chord from point lo to point hi. */
double chord_slope(const double *xa, const float *ya, int lo, int hi) {
  return (static_cast<double>(ya[hi]) - ya[lo]) / (xa[hi] - xa[lo]);
}

/* Value at t in [0, 1] of the cubic with end values y0, y1 and end slopes
   s0, s1 (per unit of t) over the interval. */
double hermite_cubic(double t, double y0, double y1, double s0, double s1) {
  const double u = 1.0 - t;
  return (1.0 + 2.0 * t) * u * u * y0 + t * t * (3.0 - 2.0 * t) * y1 + t * u * u * s0 -
         t * t * u * s1;
}

}  // namespace

float interp_hermite(double x, const double *xa, const float *ya, int n, int *start) {
  spline_kernel::require_table("interp_hermite", "n", n);
  if (x < xa[1] || x > xa[n]) return 0.0f;
  /* The first abscissa above x; none lies above xa[n], which therefore
     belongs to the last interval. */
  int above = *start;
  while (above < n && xa[above] <= x) ++above;
  *start = above;
  const int j = above - 1;

  /* Centred differences inside the table, one-sided ones at its ends; a
     two-point table uses its single chord for both. */
  const double slope_lo =
      j == 1 ? chord_slope(xa, ya, 1, 2) : chord_slope(xa, ya, j - 1, j + 1);
  const double slope_hi =
      j >= n - 1 ? chord_slope(xa, ya, n - 1, n) : chord_slope(xa, ya, j, j + 2);
  const double h = xa[j + 1] - xa[j];
  return static_cast<float>(
      hermite_cubic((x - xa[j]) / h, ya[j], ya[j + 1], h * slope_lo, h * slope_hi));
}
