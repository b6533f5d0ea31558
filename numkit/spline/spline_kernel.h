/*
 * Pieces shared by the spline routines of both precisions (internal to the
 * module).
 *
 * One implementation serves the double routines (dspline, dsplint, ...) and
 * their single-precision twins (spline, splint, ...): templates over the
 * element type T of the stored tables.  The single-precision routines round
 * to float only where they store a value, never between the operations of
 * an expression:
 *   - the set-up stores the second derivatives, its scratch and the sweep's
 *     factors sig, p, qn and un, and rounds each of them;
 *   - the evaluation stores only the interval width h before using it; a, b
 *     and the value stay in double until the value reaches the caller.
 * The templates say this in one way: every right-hand side is evaluated in
 * double, and a value becomes a T where it is stored, by assignment to a T
 * element or through stored_as<T> for a local.  For T = double that
 * rounding is the identity, so the templates are exactly the double
 * algorithms.  For T = float no operation may run in float arithmetic: an
 * expression whose operands are all float elements is widened first (an
 * element read into a double local, or a cast on the first operand).
 */
#pragma once

#include "numkit/core/arrays.h"
#include "numkit/core/require.h"

namespace spline_kernel {

/* value as it is after being stored in a T: rounded to T, read back as
   double. */
template <typename T>
inline double stored_as(double value) {
  return static_cast<T>(value);
}

/* Refuses a table of fewer than two points: the index arithmetic of the
   splines needs one interval at least. */
inline void require_table(const char *routine, const char *argument, int count) {
  require_size(routine, argument, count, 2);
}

/* The interval of xa[1..n] that brackets x, found by bisection:
   xa[*klo] <= x < xa[*khi] with *khi = *klo + 1.
   1. x equal to xa[k] ends with klo = k, except xa[n], which ends in the
      last interval (n - 1, n).
   2. x below xa[2] ends in the first interval, x at or above xa[n-1] in the
      last: the end intervals carry the extrapolation. */
template <typename T>
inline void bracket_by_bisection(const T *xa, int n, double x, int *klo, int *khi) {
  int lo = 1;
  int hi = n;
  while (hi - lo > 1) {
    int k = (hi + lo) >> 1;
    if (x < xa[k])
      hi = k;
    else
      lo = k;
  }
  *klo = lo;
  *khi = hi;
}

/* Value at x of the cubic of the interval (klo, khi) of the spline xa, ya,
   y2a.  The interval's width h is kept in the abscissae's type X: for
   X = float it is rounded to single precision before use, while a, b and
   the value are carried in double until the caller stores the value.  A
   zero width ends the program with zero_width_message.
   1. a = 1, b = 0 exactly at x = xa[klo] (and a = 0, b = 1 at xa[khi]),
      so a table point returns its own ordinate whenever the width is an X
      exactly (always for X = double).
   2. a or b outside [0, 1] extrapolates the interval's cubic; nothing is
      clamped. */
template <typename X, typename Y>
inline double cubic_on_interval(const X *xa, const Y *ya, const Y *y2a, int klo, int khi,
                                double x, const char *zero_width_message) {
  const double h = stored_as<X>(static_cast<double>(xa[khi]) - xa[klo]);
  if (h == 0.0) toolkit_error(zero_width_message);
  const double a = (xa[khi] - x) / h;
  const double b = (x - xa[klo]) / h;
  return a * ya[klo] + b * ya[khi] +
         ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6.0;
}

/* The message of a zero-width interval met by a bisection or by the
   two-dimensional list's moving interval. */
constexpr const char kBadAbscissae[] = "Bad xa input to routine splint";

}  // namespace spline_kernel
