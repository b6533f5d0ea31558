/*
 * Evaluation of a coefficient vector against the one-variable bases.
 *
 * poly_eval (x, c, n), dpoly_eval (x, c, n): c[1] + c[2] x + ... +
 *   c[n] x^(n-1) by Horner's scheme, in float resp. double; 0 for n < 1.
 * dcheb_eval (x, c, n), dlege_eval (x, c, n): sum of c[i] times the i-th
 *   Chebyshev resp. Legendre basis function at x, i = 1..n; n >= 2.
 *  1. The Chebyshev and Legendre sums fill a scratch basis vector and add
 *     the terms from the lowest degree up, starting from 0.
 */
#include "numkit/core/arrays.h"
#include "numkit/core/require.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

namespace {

template <typename Real>
Real horner(Real x, const Real *c, int n) {
  Real s = 0;
  for (int k = n; k >= 1; k--) s = s * x + c[k];
  return s;
}

double sum_against_basis(double x, const double *c, int n, lsq_basis1 basis) {
  double *p = dvector(1, n);
  basis(x, p, n);
  double sum = 0.0;
  for (int i = 1; i <= n; i++) sum += c[i] * p[i];
  free_dvector(p, 1, n);
  return sum;
}

}  // namespace

float poly_eval(float x, const float *c, int n) { return horner<float>(x, c, n); }

double dpoly_eval(double x, const double *c, int n) { return horner<double>(x, c, n); }

double dcheb_eval(double x, const double *c, int n) {
  require_at_least("dcheb_eval", "n", n, 2, lsq_internal::kPastBasisVector);
  return sum_against_basis(x, c, n, dbasis_cheb);
}

double dlege_eval(double x, const double *c, int n) {
  require_at_least("dlege_eval", "n", n, 2, lsq_internal::kPastBasisVector);
  return sum_against_basis(x, c, n, dbasis_lege);
}
