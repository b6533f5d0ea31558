/* fit_poly, fit_poly_sigma, dfit_poly: one-variable fit and evaluation in one call. */
#include "numkit/core/arrays.h"
#include "numkit/core/work_vectors.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

namespace {

/* sig == nullptr stands for unit standard deviations. */
template <typename Real>
void fit_and_evaluate(const Real *y, const Real *x, const Real *sig, int n, Real *out,
                      const Real *xe, int m, int ma, double *a,
                      const lsq_internal::BasisFamily &family) {
  // These one-based copies, freed with the 1..n bounds below, give lfit the x[1..n] indexing it
  // reads; the caller's zero-based arrays are left untouched.
  double *xs = one_based_copy(x, n);
  double *ys = one_based_copy(y, n);
  // A null sig gives every point a standard deviation of 1, so the fit is unweighted.
  double *sigs = sig != nullptr ? one_based_copy(sig, n) : one_based_filled(n, 1.0);
  // Every flag is 1, so all ma coefficients are fitted and lfit takes no held share off the data;
  // the start values in a are simply overwritten.
  int *ia = one_based_filled(ma, 1);
  double **covar = dmatrix(1, ma, 1, ma);
  double chisq;

  lfit(xs, ys, sigs, n, a, ia, ma, covar, &chisq, family.basis);
  // The cast rounds every output to single precision, also for Real = double as in dfit_poly, so
  // its double out only ever holds float values.
  for (int i = 0; i < m; i++) out[i] = static_cast<float>(family.evaluate(xe[i], a, ma));

  free_dmatrix(covar, 1, ma, 1, ma);
  free_ivector(ia, 1, ma);
  free_dvector(sigs, 1, n);
  free_dvector(ys, 1, n);
  free_dvector(xs, 1, n);
}

}  // namespace

void fit_poly(const float *y, const float *x, int n, float *out, const float *xe, int m, int ma,
              double *a) {
  fit_and_evaluate<float>(y, x, nullptr, n, out, xe, m, ma, a, lsq_internal::basis_family(0));
}

void fit_poly_sigma(const float *y, const float *x, const float *sig, int n, float *out,
                    const float *xe, int m, int ma, double *a) {
  fit_and_evaluate<float>(y, x, sig, n, out, xe, m, ma, a, lsq_internal::basis_family(0));
}

void dfit_poly(const double *y, const double *x, int n, double *out, const double *xe, int m,
               int ma, double *a, int kind) {
  // Only dfit_poly lets the caller choose the family; fit_poly and fit_poly_sigma always pass 0.
  fit_and_evaluate<double>(y, x, nullptr, n, out, xe, m, ma, a, lsq_internal::basis_family(kind));
}
