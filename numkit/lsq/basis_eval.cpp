/* poly_eval, dpoly_eval, dcheb_eval, dlege_eval: sums against the one-variable bases. */
#include "numkit/core/arrays.h"
#include "numkit/core/require.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

namespace {

// Sums c[k] x^(k-1) over k from 1 to n, starting from the highest term. For example, c of 1, 2, 3
// at x 2 steps through 3, 8, 17. An n below 1 returns 0.
template <typename Real>
Real horner(Real x, const Real *c, int n) {
  Real s = 0;
  for (int k = n; k >= 1; k--) s = s * x + c[k];
  return s;
}

// Fills a 1-based scratch vector with the basis at x, takes its dot product with c[1..n], and
// frees the vector before returning.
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
  // The check comes first so the call fails before the scratch vector is allocated.
  require_at_least("dcheb_eval", "n", n, 2, lsq_internal::kPastBasisVector);
  return sum_against_basis(x, c, n, dbasis_cheb);
}

double dlege_eval(double x, const double *c, int n) {
  require_at_least("dlege_eval", "n", n, 2, lsq_internal::kPastBasisVector);
  return sum_against_basis(x, c, n, dbasis_lege);
}
