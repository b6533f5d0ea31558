/* lfit, lfit_2d: linear least squares by the normal equations. */
#include "numkit/core/arrays.h"
#include "numkit/gaussj/gaussj.h"
#include "numkit/lsq/lsq.h"

namespace {

/* data[1..ndat] are the values fitted; fill_basis(i, afunc) writes the basis
   at point i. */
template <typename FillBasis>
void normal_equations_fit(const double *data, const double *sig, int ndat, double *a,
                          const int *ia, int ma, double **covar, double *chisq,
                          FillBasis fill_basis) {
  double **beta = dmatrix(1, ma, 1, 1);
  double *afunc = dvector(1, ma);

  // Fitted coefficients are packed in order into rows and columns 1..mfit of covar and beta; only
  // that leading block is cleared and summed.
  int mfit = 0;
  for (int j = 1; j <= ma; j++)
    if (ia[j]) mfit++;
  if (mfit == 0) toolkit_error("lfit: no parameters to be fitted");

  for (int l = 1; l <= mfit; l++) {
    for (int q = 1; q <= mfit; q++) covar[l][q] = 0.0;
    beta[l][1] = 0.0;
  }
  for (int i = 1; i <= ndat; i++) {
    fill_basis(i, afunc);
    double ym = data[i];
    // The held coefficients' share is taken off the data first. For example, a held constant a[1]
    // = 1.25 with basis value 1 lowers every data value by 1.25.
    if (mfit < ma) {
      for (int j = 1; j <= ma; j++)
        if (!ia[j]) ym -= a[j] * afunc[j];
    }
    const double sig2i = 1.0 / (sig[i] * sig[i]);
    // l counts only fitted columns, and k <= j keeps the inner sum to the lower triangle, which
    // halves the work.
    for (int j = 1, l = 0; j <= ma; j++) {
      if (!ia[j]) continue;
      const double wt = afunc[j] * sig2i;
      l++;
      for (int k = 1, q = 0; k <= j; k++)
        if (ia[k]) covar[l][++q] += wt * afunc[k];
      beta[l][1] += ym * wt;
    }
  }
  // The lower triangle is mirrored into the upper one, so dgaussj gets the full symmetric normal
  // matrix.
  for (int j = 2; j <= mfit; j++)
    for (int k = 1; k < j; k++) covar[k][j] = covar[j][k];

  // On return covar holds the inverse, which is the covariance of the fitted block, and beta holds
  // the solution.
  dgaussj(covar, mfit, beta, 1);
  for (int j = 1, l = 0; j <= ma; j++)
    if (ia[j]) a[j] = beta[++l][1];

  *chisq = 0.0;
  // Chi-square is recomputed against the original data with all ma coefficients, held ones
  // included.
  for (int i = 1; i <= ndat; i++) {
    fill_basis(i, afunc);
    double sum = 0.0;
    for (int j = 1; j <= ma; j++) sum += a[j] * afunc[j];
    const double r = (data[i] - sum) / sig[i];
    *chisq += r * r;
  }
  // This spreads the compact mfit block back to positions 1..ma and leaves zeros in the rows and
  // columns of held coefficients.
  dcovar_expand(covar, ma, ia, mfit);

  free_dvector(afunc, 1, ma);
  free_dmatrix(beta, 1, ma, 1, 1);
}

}  // namespace

void lfit(const double *x, const double *y, const double *sig, int ndat, double *a,
          const int *ia, int ma, double **covar, double *chisq, lsq_basis1 funcs) {
  normal_equations_fit(y, sig, ndat, a, ia, ma, covar, chisq,
                       [&](int i, double *afunc) { funcs(x[i], afunc, ma); });
}

void lfit_2d(const double *x, const double *y, const double *z, const double *sig, int ndat,
             double *a, const int *ia, int ma, double **covar, double *chisq, lsq_basis2 funcs) {
  normal_equations_fit(z, sig, ndat, a, ia, ma, covar, chisq,
                       [&](int i, double *afunc) { funcs(x[i], y[i], afunc, ma); });
}
