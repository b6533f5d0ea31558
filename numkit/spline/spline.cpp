/* dspline, spline: second derivatives of a cubic spline through a table. */
#include "numkit/core/vector_of.h"
#include "numkit/spline/spline.h"
#include "numkit/spline/spline_kernel.h"

namespace {

using spline_kernel::stored_as;

/* An end slope above this selects a natural end (second derivative 0). */
constexpr double kNaturalEnd = 0.99e30;

/* One implementation over the stored element type (see spline_kernel.h for
   the precision rule).  The members differ in two places only: the type
   that values are rounded to when stored (sig, p, qn, un, u[] and y2[]),
   and where the scratch vector comes from (vector or dvector). */
template <typename T>
void second_derivatives(const T *x, const T *y, int n, T yp1, T ypn, T *y2) {
  /* The scratch of the sweep: dvector for the double set-up, vector (its
     failure tested) for the single one. */
  T *u = vector_of<T, scratch_memory<T>>(1, n - 1);

  if (yp1 > kNaturalEnd) {
    y2[1] = 0;
    u[1] = 0;
  } else {
    const double width = static_cast<double>(x[2]) - x[1];
    y2[1] = -0.5;
    u[1] = (3.0 / width) * ((static_cast<double>(y[2]) - y[1]) / width - yp1);
  }

  /* Forward sweep of the tridiagonal system: y2[i] holds the elimination
     factor and u[i] the reduced right-hand side. */
  for (int i = 2; i <= n - 1; ++i) {
    const double x_before = x[i - 1], x_here = x[i], x_after = x[i + 1];
    const double y_before = y[i - 1], y_here = y[i], y_after = y[i + 1];
    const double sig = stored_as<T>((x_here - x_before) / (x_after - x_before));
    const double p = stored_as<T>(sig * y2[i - 1] + 2.0);
    y2[i] = (sig - 1.0) / p;
    u[i] = (y_after - y_here) / (x_after - x_here) - (y_here - y_before) / (x_here - x_before);
    u[i] = (6.0 * u[i] / (x_after - x_before) - sig * u[i - 1]) / p;
  }

  double qn, un;
  if (ypn > kNaturalEnd) {
    qn = 0.0;
    un = 0.0;
  } else {
    const double width = static_cast<double>(x[n]) - x[n - 1];
    qn = 0.5;
    un = stored_as<T>((3.0 / width) * (ypn - (static_cast<double>(y[n]) - y[n - 1]) / width));
  }
  y2[n] = (un - qn * u[n - 1]) / (qn * y2[n - 1] + 1.0);

  /* Back substitution. */
  for (int k = n - 1; k >= 1; --k) y2[k] = static_cast<double>(y2[k]) * y2[k + 1] + u[k];

  free_vector_of<T, scratch_memory<T>>(u, 1, n - 1);
}

}  // namespace

void dspline(const double *x, const double *y, int n, double yp1, double ypn, double *y2) {
  spline_kernel::require_table("dspline", "n", n);
  second_derivatives(x, y, n, yp1, ypn, y2);
}

void spline(const float *x, const float *y, int n, float yp1, float ypn, float *y2) {
  spline_kernel::require_table("spline", "n", n);
  second_derivatives(x, y, n, yp1, ypn, y2);
}
