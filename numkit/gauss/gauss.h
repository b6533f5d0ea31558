/*
 * Gaussian line-profile model and its fits through the one-variable
 * Levenberg-Marquardt engine (dlm_step1).
 */
#pragma once

/*
 * dgauss_model: a single Gaussian, the model function for dlm_step1.
 *
 * Given:    position x; a[1] amplitude (height at the centre), a[2] centre,
 *           a[3] width (standard deviation, units of x).  ma is not used:
 *           the model always has these three parameters.
 * Returned: *value = a[1] e with u = (x - a[2]) / a[3], e = exp(-u^2 / 2);
 *           dyda[1..3]: e, a[1] e u / a[3], a[1] e u^2 / a[3].
 */
void dgauss_model(double x, const double *a, double *value, double *dyda, int ma);

/*
 * dgauss_fit: fits a Gaussian to weighted samples.
 *
 * Given:    x[1..n], y[1..n] (background already removed) and standard
 *           deviations sig[1..n], all nonzero; start values a[1..3];
 *           ia[1..3] nonzero for a fitted parameter.
 * Returned: a[1..3] the fitted parameters (held ones unchanged, bit for
 *           bit); the result is the number of iterating engine calls,
 *           2..50.
 *
 * Notes:
 *  1. Iterates until an accepted step lowers the chi-square by at most
 *     1e-4 of its new value, or for 50 calls; a rejected step does not
 *     stop the loop.  A chi-square of 0 from the start therefore runs all
 *     50 calls and returns a unchanged.
 *  2. Shares the engine state of dlm_step1: must not run inside another
 *     unfinished dlm_step1 fit.
 *  3. A curvature with an exactly zero pivot (every derivative underflows)
 *     ends the program in dgaussj.
 */
int dgauss_fit(const double *x, const double *y, const double *sig, int n, double *a,
               const int *ia);

/*
 * dgauss_fit_status: dgauss_fit for callers that can go on without the
 * fit, such as the measurement of one line among many.
 *
 * Given:    as dgauss_fit.
 * Returned: 0, a[1..3] and in *count the number of iterating calls, as
 *           dgauss_fit; or the non-zero status of dgaussj_status (1 or 2)
 *           when an engine call meets a singular system, where dgauss_fit
 *           would end the program.
 *
 * Notes:
 *  1. After a non-zero status the fit is abandoned: a[1..3] holds the best
 *     parameters reached and is not a result; *count counts the calls made,
 *     the failing one included.  The engine is left ready for the next fit.
 */
int dgauss_fit_status(const double *x, const double *y, const double *sig, int n, double *a,
                      const int *ia, int *count);

/*
 * dgauss_fit_counts: as dgauss_fit for counts, with all three parameters
 * fitted and sig[i] = sqrt(y[i]) where y[i] > 0, otherwise 1.
 *
 * Returned: a[1..3]; the result is the number of iterating calls, 2..20.
 *
 * Notes:
 *  1. Stops at a relative chi-square decrease of at most 1e-3, or after 20
 *     calls.
 */
int dgauss_fit_counts(const double *x, const double *y, int n, double *a);
