/* dgauss_fit_status, dgauss_fit, dgauss_fit_counts: Gaussian fits driven to convergence. */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/gauss/gauss.h"
#include "numkit/gaussj/gaussj.h"
#include "numkit/lm/lm.h"

namespace {

/*
 * Runs one fit from start to finish in the caller's covar and alpha and
 * returns 0, or the non-zero status of a singular engine call, which ends
 * the fit at once.  *count receives the number of iterating calls made.
 * The loop stops at the first accepted step whose relative chi-square
 * decrease is at most the rule's tolerance, or after its max_calls calls.
 *
 * Notes:
 *  1. A rejected step hands back the previous chi-square unchanged; the
 *     rule retries it, since the damping has grown and the next step may
 *     still succeed.  With a chi-square of 0 every step is rejected and
 *     the loop runs to max_calls.
 *  2. The engine releases its workspace itself after a singular call.
 */
int fit_to_convergence(const double *x, const double *y, const double *sig, int n, double *a,
                       const int *ia, double **covar, double **alpha, const DlmStopRule *rule,
                       int *count) {
  double chisq = 0.0, alamda = -1.0;
  *count = 1;
  int status =
      dlm_step1_status(x, y, sig, n, a, ia, 3, covar, alpha, &chisq, dgauss_model, &alamda);
  if (status != 0) return status;
  double previous;
  do {
    ++*count;
    previous = chisq;
    status = dlm_step1_status(x, y, sig, n, a, ia, 3, covar, alpha, &chisq, dgauss_model, &alamda);
    if (status != 0) return status;
  } while (dlm_keep_iterating(previous, chisq, alamda, *count, rule));
  alamda = 0.0;
  return dlm_step1_status(x, y, sig, n, a, ia, 3, covar, alpha, &chisq, dgauss_model, &alamda);
}

/* A weighted fit: up to 50 calls, converged at a decrease of 1e-4. */
const DlmStopRule kWeightedRule = {0.0001, 0, 50, 1};
/* Counts: up to 20 calls, converged at a decrease of 1e-3. */
const DlmStopRule kCountsRule = {0.001, 0, 20, 1};

}  // namespace

int dgauss_fit_status(const double *x, const double *y, const double *sig, int n, double *a,
                      const int *ia, int *count) {
  double **covar = dmatrix(1, 3, 1, 3);
  double **alpha = dmatrix(1, 3, 1, 3);
  int status = fit_to_convergence(x, y, sig, n, a, ia, covar, alpha, &kWeightedRule, count);
  free_dmatrix(covar, 1, 3, 1, 3);
  free_dmatrix(alpha, 1, 3, 1, 3);
  return status;
}

int dgauss_fit(const double *x, const double *y, const double *sig, int n, double *a,
               const int *ia) {
  int count = 0;
  int status = dgauss_fit_status(x, y, sig, n, a, ia, &count);
  if (status != 0) dgaussj_singular(status);
  return count;
}

int dgauss_fit_counts(const double *x, const double *y, int n, double *a) {
  double **covar = dmatrix(1, 3, 1, 3);
  double **alpha = dmatrix(1, 3, 1, 3);
  /* Counting statistics: the variance of a count is the count itself; an
     empty or negative sample gets unit sigma rather than none. */
  double *sig = dvector(1, n);
  for (int i = 1; i <= n; i++) sig[i] = y[i] > 0.0 ? std::sqrt(y[i]) : 1.0;
  int *ia = ivector(1, 3);
  ia[1] = ia[2] = ia[3] = 1;
  int count = 0;
  int status = fit_to_convergence(x, y, sig, n, a, ia, covar, alpha, &kCountsRule, &count);
  if (status != 0) dgaussj_singular(status);
  free_dvector(sig, 1, n);
  free_ivector(ia, 1, 3);
  free_dmatrix(covar, 1, 3, 1, 3);
  free_dmatrix(alpha, 1, 3, 1, 3);
  return count;
}
