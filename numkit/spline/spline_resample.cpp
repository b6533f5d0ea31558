/* dspline_resample, spline_resample: a curve carried onto new abscissae by a natural spline. */
#include "numkit/core/vector_of.h"
#include "numkit/spline/spline.h"
#include "numkit/spline/spline_kernel.h"

namespace {

/* The set-up and evaluation of the element type's precision. */
template <typename T>
struct PrecisionOf;

template <>
struct PrecisionOf<double> {
  static constexpr auto set_up = dspline;
  static constexpr auto evaluate = dsplint;
};

template <>
struct PrecisionOf<float> {
  static constexpr auto set_up = spline;
  static constexpr auto evaluate = splint;
};

template <typename T>
bool strictly_increasing(const T *x, int n) {
  for (int k = 1; k < n; ++k)
    if (!(x[k + 1] > x[k])) return false;
  return true;
}

/* One implementation over the element type; the members differ only in the
   set-up and evaluation of their precision and in the type of the second
   derivatives (fvector or dvector).

   In a strictly increasing table the bisection of the evaluation always
   ends on the one interval with x[klo] <= xnew < x[klo + 1] (the first
   interval below the table, the last at and above its last abscissa but
   one).  Stepping on from the previous interval while the next abscissa is
   not above xnew therefore finds that same interval, and so the same
   value, bit for bit, for new abscissae that do not decrease. */
template <typename T>
int resample(const T *x, const T *y, int n, const T *xnew, T *ynew, int m) {
  using P = PrecisionOf<T>;
  T *y2 = vector_of<T>(1, n);
  P::set_up(x, y, n, 1e30, 1e30, y2);
  if (!strictly_increasing(x, n)) {
    for (int i = 0; i < m; ++i) P::evaluate(x, y, y2, n, xnew[i], &ynew[i]);
  } else {
    int klo = 1, khi = 2;
    for (int i = 0; i < m; ++i) {
      if (i == 0 || !(xnew[i] >= xnew[i - 1])) {
        spline_kernel::bracket_by_bisection(x, n, static_cast<double>(xnew[i]), &klo, &khi);
      } else {
        while (klo < n - 1 && x[klo + 1] <= xnew[i]) ++klo;
        khi = klo + 1;
      }
      ynew[i] = static_cast<T>(spline_kernel::cubic_on_interval(x, y, y2, klo, khi, xnew[i],
                                                                spline_kernel::kBadAbscissae));
    }
  }
  free_vector_of<T>(y2, 1, n);
  return 0;
}

}  // namespace

int dspline_resample(const double *x, const double *y, int n, const double *xnew, double *ynew,
                     int m) {
  spline_kernel::require_table("dspline_resample", "n", n);
  return resample(x, y, n, xnew, ynew, m);
}

int spline_resample(const float *x, const float *y, int n, const float *xnew, float *ynew,
                    int m) {
  spline_kernel::require_table("spline_resample", "n", n);
  return resample(x, y, n, xnew, ynew, m);
}
