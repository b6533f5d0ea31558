/* dbasis_poly, dbasis_cheb, dbasis_lege: the one-variable bases. */
#include "numkit/core/require.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

using lsq_internal::kPastBasisVector;

void dbasis_poly(double x, double *p, int n) {
  // Powers need only n of 1, since power_terms writes p[1] and then loops from 2; the other two
  // bases need 2 because their recurrences always set both p[1] and p[2].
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
