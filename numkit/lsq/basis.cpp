/*
 * One-variable bases: powers, Chebyshev and Legendre polynomials.
 *
 * dbasis_poly (x, p, n): p[1..n] = 1, x, ..., x^(n-1); n >= 1.
 * dbasis_cheb (x, p, n): p[1..n] = T_0(x), ..., T_(n-1)(x); n >= 2.
 * dbasis_lege (x, p, n): p[1..n] = P_0(x), ..., P_(n-1)(x); n >= 2.
 *  1. The Chebyshev and Legendre recurrences always write p[1] and p[2],
 *     and the powers p[1]; a smaller n is refused through toolkit_error
 *     rather than written past.
 */
#include "numkit/core/require.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

using lsq_internal::kPastBasisVector;

void dbasis_poly(double x, double *p, int n) {
  require_at_least("dbasis_poly", "n", n, 1, kPastBasisVector);
  lsq_internal::power_terms(x, p, n);
}

void dbasis_cheb(double x, double *p, int n) {
  require_at_least("dbasis_cheb", "n", n, 2, kPastBasisVector);
  lsq_internal::chebyshev_terms(x, p, n);
}

void dbasis_lege(double x, double *p, int n) {
  require_at_least("dbasis_lege", "n", n, 2, kPastBasisVector);
  lsq_internal::legendre_terms<double>(x, p, n);
}
