/* dsplint, splint: value of a cubic spline at one abscissa. */
#include "numkit/spline/spline.h"
#include "numkit/spline/spline_kernel.h"

namespace {

/* One implementation over the stored element type; the single-precision
   member differs only in the interval width, which it rounds to float
   before use, and in the float it stores the value into (see
   cubic_on_interval in spline_kernel.h). */
template <typename T>
void value_at(const T *xa, const T *ya, const T *y2a, int n, T x, T *y) {
  int klo, khi;
  spline_kernel::bracket_by_bisection(xa, n, x, &klo, &khi);
  *y = spline_kernel::cubic_on_interval(xa, ya, y2a, klo, khi, x, spline_kernel::kBadAbscissae);
}

}  // namespace

void dsplint(const double *xa, const double *ya, const double *y2a, int n, double x, double *y) {
  spline_kernel::require_table("dsplint", "n", n);
  value_at(xa, ya, y2a, n, x, y);
}

void splint(const float *xa, const float *ya, const float *y2a, int n, float x, float *y) {
  spline_kernel::require_table("splint", "n", n);
  value_at(xa, ya, y2a, n, x, y);
}
