/*
 * Levenberg-Marquardt engine, one iteration per call, in one, two and three
 * independent variables.
 *
 * The three variants share one implementation and differ only in the
 * abscissae of each data point that reach the model function.  Each
 * variant keeps its own workspace between the first and the final call of
 * a fit, so a fit of one variant may run while a fit of another variant is
 * unfinished; two fits of the same variant must not overlap.
 */
#pragma once

/* Model functions: the value at one point and the derivatives dyda[1..ma]
   by each parameter a[1..ma].  Derivatives of held parameters are not
   used. */
typedef void (*dlm_model1)(double x, const double *a, double *value, double *dyda, int ma);
typedef void (*dlm_model2)(double x1, double x2, const double *a, double *value, double *dyda,
                           int ma);
typedef void (*dlm_model3)(double x1, double x2, double x3, const double *a, double *value,
                           double *dyda, int ma);

/*
 * dlm_step1, dlm_step2, dlm_step3: one Levenberg-Marquardt iteration.
 *
 * Given:    the abscissae x[1..ndata] (x1, x2 and x3 for the two- and
 *           three-variable forms), data y[1..ndata] with standard
 *           deviations sig[1..ndata] (nonzero; weight 1/sig^2);
 *           parameters a[1..ma]; ia[1..ma] nonzero for a fitted parameter,
 *           zero for one held at its value; funcs the model; *alamda the
 *           damping.
 * Returned: a[1..ma] the best parameters so far (held ones untouched);
 *           *chisq the best chi-square so far; alpha[1..mfit][1..mfit] the
 *           packed curvature at a (mfit = number of fitted parameters,
 *           packed in parameter order); *alamda the damping for the next
 *           call; after the final call covar[1..ma][1..ma] the covariance
 *           in parameter order.  covar[1..ma][1..ma] and alpha[1..ma][1..ma]
 *           are supplied by the caller.
 *
 * Protocol of a fit:
 *   start    *alamda < 0: sets *alamda = 0.001, evaluates chi-square and
 *            curvature at a and performs the first iteration;
 *   iterate  call again with the *alamda left by the engine;
 *   finish   *alamda = 0: inverts the curvature into covar, spreads it over
 *            parameter order and releases the workspace; a and *chisq are
 *            left as they are and alpha keeps the packed curvature.
 *
 * Notes:
 *  1. A trial step is accepted only when its chi-square is strictly
 *     smaller than the best so far (a chi-square that is not a number is
 *     rejected).  Accepted: *alamda *= 0.1 and a, alpha and the gradient
 *     take the trial's values.  Rejected: *alamda *= 10, *chisq is set back
 *     to the best so far and a, alpha and the gradient stay.
 *  2. ia, ma and ndata must not change between the first and final call.
 *  3. A start call while a fit of the same variant is unfinished abandons
 *     that fit and releases its workspace.
 *  4. Refused through toolkit_error: a start call with no fitted parameter
 *     ("dlm_stepN: ia marks no parameter as fitted"), and a call with
 *     *alamda >= 0 while no fit of the variant is under way
 *     ("dlm_stepN: alamda >= 0 but no fit was started").  A singular damped
 *     matrix or curvature ends the program in dgaussj.
 */
void dlm_step1(const double *x, const double *y, const double *sig, int ndata, double *a,
               const int *ia, int ma, double **covar, double **alpha, double *chisq,
               dlm_model1 funcs, double *alamda);
void dlm_step2(const double *x1, const double *x2, const double *y, const double *sig, int ndata,
               double *a, const int *ia, int ma, double **covar, double **alpha, double *chisq,
               dlm_model2 funcs, double *alamda);
void dlm_step3(const double *x1, const double *x2, const double *x3, const double *y,
               const double *sig, int ndata, double *a, const int *ia, int ma, double **covar,
               double **alpha, double *chisq, dlm_model3 funcs, double *alamda);

/*
 * dlm_step1_status: dlm_step1 for callers that can go on without the fit.
 *
 * Given:    as dlm_step1.
 * Returned: 0 and the results of dlm_step1; or the non-zero status of
 *           dgaussj_status (1 or 2) when the damped matrix, or in the
 *           final call the curvature, is singular.
 *
 * Notes:
 *  1. After a non-zero status the fit is over: its workspace is released
 *     and the next call must start a fit (*alamda < 0).  a[1..ma] keeps
 *     the best parameters so far and *chisq, *alamda their last values;
 *     covar holds no result.
 *  2. The refused calls of note 4 above still end the program.
 */
int dlm_step1_status(const double *x, const double *y, const double *sig, int ndata, double *a,
                     const int *ia, int ma, double **covar, double **alpha, double *chisq,
                     dlm_model1 funcs, double *alamda);

/*
 * dlm_normal1, dlm_normal2, dlm_normal3: the normal equations of the fit at
 * the parameters a[1..ma].
 *
 * Given:    as the step routines.
 * Returned: alpha[1..mfit][1..mfit] the packed curvature, sum over points
 *           of w * dyda[j] * dyda[k] for fitted j, k (w = 1/sig^2), both
 *           triangles; beta[1..mfit] the packed gradient, sum of
 *           w * (y - model) * dyda[j]; *chisq the sum of w * (y - model)^2.
 *
 * Notes:
 *  1. The sums run over the points in data order; only the lower triangle
 *     is accumulated and then mirrored.
 */
void dlm_normal1(const double *x, const double *y, const double *sig, int ndata, const double *a,
                 const int *ia, int ma, double **alpha, double *beta, double *chisq,
                 dlm_model1 funcs);
void dlm_normal2(const double *x1, const double *x2, const double *y, const double *sig,
                 int ndata, const double *a, const int *ia, int ma, double **alpha, double *beta,
                 double *chisq, dlm_model2 funcs);
void dlm_normal3(const double *x1, const double *x2, const double *x3, const double *y,
                 const double *sig, int ndata, const double *a, const int *ia, int ma,
                 double **alpha, double *beta, double *chisq, dlm_model3 funcs);

/*
 * The stopping rule of a fit that iterates the engine: the fit decides
 * after each iterating call whether to make another one
 * (dlm_keep_iterating) from the constants of its rule.
 *
 *   tolerance       converged once an accepted step changes the chi-square
 *                   by at most tolerance times its new value;
 *   min_calls       another call follows while the fit has made at most
 *                   this many engine calls (the start call counted),
 *                   whatever the chi-square does: at least min_calls + 1
 *                   calls;
 *   max_calls       the most engine calls of a fit; 0 for no limit;
 *   retry_rejected  0: a rejected step (chi-square unchanged) ends the fit;
 *                   1: the grown damping gets another call.
 */
struct DlmStopRule {
  double tolerance;
  int min_calls;
  int max_calls;
  int retry_rejected;
};

/*
 * dlm_keep_iterating: whether a fit makes another iterating call.
 *
 * Given:    previous, the chi-square before the last call; chisq and
 *           alamda as the last call left them; calls, the engine calls of
 *           the fit so far, the start call included; rule.
 * Returned: 1 for another call, 0 for the final one.
 *
 * Notes:
 *  1. In this order: 0 when alamda is 0 (a long run of accepted steps lets
 *     the damping underflow, and the engine would take a call with 0 as
 *     the final one; the fit counts as converged); 0 when calls has
 *     reached max_calls; 1 while calls <= min_calls; for a rejected step
 *     (chisq equal to previous) retry_rejected; otherwise 1 when
 *     |previous - chisq| / chisq > tolerance.
 *  2. A chi-square that is not a number, or 0 after an accepted step,
 *     makes the ratio not a number: the fit stops.
 *  3. A null rule is refused through toolkit_error.
 */
int dlm_keep_iterating(double previous, double chisq, double alamda, int calls,
                       const DlmStopRule *rule);
