/*
 * run_dispersion_fit, hold_cross_terms, evaluate_wavelengths: what the two- and three-dimensional fits share.
 * The two differ only in the slit offsets (absent in two dimensions), the
 * parameters they fit and the number of calls they always make.
 */
#include <cmath>
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "numkit/lm/lm.h"
#include "programs/arcsolve/arcsolve.h"

namespace {

/* One engine call: two variables (x, m) without offsets, three with. */
void engine_step(const double *x, const double *m, const double *s, const double *lambda,
                 const double *sigma, int nsel, double *coef, const int *flags, int ncoef,
                 double **covar, double **alpha, double *chisq, double *alamda) {
  if (s == nullptr)
    dlm_step2(x, m, lambda, sigma, nsel, coef, flags, ncoef, covar, alpha, chisq, echelle_model,
              alamda);
  else
    dlm_step3(x, m, s, lambda, sigma, nsel, coef, flags, ncoef, covar, alpha, chisq, slit_model,
              alamda);
}

void show_coefficients(const double *coef, int ncoef) {
  char line[80];
  for (int k = 1; k <= ncoef; k++) {
    std::snprintf(line, sizeof line, "a[%i]=%e  ", k, coef[k]);
    SCTPUT(line);
  }
}

/* format holds the %2d count, %7d lines and %9.7f chi of the summary. */
void show_summary(const char *format, int count, int nsel, double chisq) {
  char line[120];
  std::snprintf(line, sizeof line, format, count, nsel, std::sqrt(chisq));
  SCTPUT(line);
}

}  // namespace

void run_dispersion_fit(const double *x, const double *m, const double *s, const double *lambda,
                        int nsel, double *coef, const int *flags, int ncoef, int min_calls,
                        int debug) {
  if (nsel < 1) toolkit_errorf("run_dispersion_fit: nsel %d below 1", nsel);
  double *sigma = dvector(1, nsel);
  for (int i = 1; i <= nsel; i++) sigma[i] = 1.0 / m[i];
  double **covar = dmatrix(1, ncoef, 1, ncoef);
  double **alpha = dmatrix(1, ncoef, 1, ncoef);
  double chisq = 0.0, alamda = -1.0;
  const bool verbose = debug > 2;
  // Until the chi-square changes by at most 3e-5 of itself; a rejected step
  // (no change) ends the fit once min_calls calls are made.
  const DlmStopRule rule = {0.00003, min_calls, 0, 0};

  if (verbose) {
    SCTPUT("fit_wavelength: initial values");
    show_coefficients(coef, ncoef);
    SCTPUT("\n");
  }
  engine_step(x, m, s, lambda, sigma, nsel, coef, flags, ncoef, covar, alpha, &chisq, &alamda);
  int count = 1;
  if (verbose) {
    show_coefficients(coef, ncoef);
    show_summary("\nfit_wavelength: %2d iterations %7d lines ==> chi = %9.7f\n", count, nsel,
                 chisq);
  }
  for (;;) {
    double previous = chisq;
    engine_step(x, m, s, lambda, sigma, nsel, coef, flags, ncoef, covar, alpha, &chisq, &alamda);
    count++;
    if (verbose) {
      show_coefficients(coef, ncoef);
      SCTPUT("\n");
      show_summary("fit_wavelength: %2d iterations %7d lines ==> chi = %9.7f\n", count, nsel,
                   chisq);
    }
    if (!dlm_keep_iterating(previous, chisq, alamda, count, &rule)) break;
  }
  /* The final call only forms the covariance; the solution stays. */
  alamda = 0.0;
  engine_step(x, m, s, lambda, sigma, nsel, coef, flags, ncoef, covar, alpha, &chisq, &alamda);
  if (verbose) {
    SCTPUT("\nfit_wavelength: final values\n");
    show_coefficients(coef, ncoef);
    show_summary("\nfit_wavelength: %2d iterations %7d lines ==> chi = %9.7f\n", count, nsel,
                 chisq);
  }

  free_dvector(sigma, 1, nsel);
  free_dmatrix(covar, 1, ncoef, 1, ncoef);
  free_dmatrix(alpha, 1, ncoef, 1, ncoef);
}

void hold_cross_terms(double *coef, int *flags) {
  static const int held[] = {13, 14, 15, 18, 19, 20, 22, 23, 24, 25};
  for (int k : held) {
    coef[k] = 0.0;
    if (flags != nullptr) flags[k] = 0;
  }
}

void evaluate_wavelengths(double *wavec, const double *xc, const double *order, const double *s,
                          int count, const double *coef, double null) {
  for (int r = 1; r <= count; r++) {
    if (!(xc[r] > null))
      wavec[r] = null;
    else if (s == nullptr)
      wavec[r] = echelle_lambda(xc[r], order[r], coef, 25);
    else
      wavec[r] = slit_lambda(xc[r], order[r], s[r], coef, 35);
  }
}

int usable_order(double m) { return std::fabs(m) >= 0.5; }
