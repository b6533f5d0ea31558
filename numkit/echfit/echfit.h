/*
 * Echelle rational-polynomial fit: a model in two variables u, v,
 *   variant 0:  (p1 + p2 v + p3 u v + sum_{k=1..ma-4} p_(k+4) u^k) / (1 + p4 v)
 *   variant 1:  (p1 + p2 v + p3 u v + p5 v^3 + sum_{k=1..ma-5} p_(k+5) u^k)
 *               / (1 + p4 v)
 * fitted by the Levenberg-Marquardt engine (dlm_step2).
 */
#pragma once

/*
 * dfit_ech: fits the echelle model to data and evaluates the fit.
 *
 * Given:    y[0..n-1] at (u[0..n-1], v[0..n-1]) (zero-based), fitted with
 *           unit weights; the points (ue[0..m-1], ve[0..m-1]) to evaluate
 *           at; ma, the number of coefficients; p[1..ma] the start values
 *           unless *start == 1; debug, the terminal level; variant, 1 for
 *           variant 1 and any other value for variant 0.
 * Returned: p[1..ma] the fitted coefficients; out[0..m-1] the fit at
 *           (ue[i], ve[i]); *start set to 0 when it was 1.
 *
 * Notes:
 *  1. With *start == 1 the built-in start values are loaded: p1 = 3625,
 *     p2 = -36.5, p3 = 0, p4 = -0.057, 0.25 on the u^1 coefficient (p5 in
 *     variant 0, p6 in variant 1) and 0 on every other.  ma must then reach
 *     the u^1 coefficient; a smaller ma is refused with "dfit_ech: ma = <ma>
 *     is below <5 or 6>, the coefficients the start values set".
 *  2. At least four iterations follow the engine's start call, so that a
 *     first rejected step (chi-square unchanged) cannot end the fit; after
 *     that the loop ends once chi-square changes by at most 3e-5 of itself.
 *     A chi-square of 0 makes that ratio not a number, which also ends it,
 *     and so does a damping that has underflowed to 0 after some 320
 *     accepted steps (dlm_keep_iterating).
 *  3. Terminal lines on standard output by debug: -1 none; 0 one iteration
 *     line after the fit; 1 an iteration line after every engine call but
 *     the final one; 2 also the start values and the coefficients after
 *     every engine call.
 *  4. The covariance and the final chi-square are not returned; n is not
 *     checked against ma.
 */
void dfit_ech(const double *y, const double *u, const double *v, int n, double *out,
              const double *ue, const double *ve, int m, int ma, double *p, int *start,
              int debug, int variant);

/*
 * dech_model, dech_model_cubic: the model function of variant 0 resp. 1,
 * in the form dlm_step2 takes.
 *
 * Given:    the point (u, v); p[1..ma] the coefficients; ma.
 * Returned: *value = N g, with g = 1 / (1 + p4 v) and N the numerator of
 *           the variant; dyda[1..ma] the derivatives by p[1..ma]: g, v g,
 *           u v g, -N v g^2, then (variant 1) v^3 g, then u^k g for each
 *           u-power coefficient.
 *
 * Notes:
 *  1. u^k is formed by repeated squaring, and is 0 when u is 0.
 *  2. ma below the leading coefficients (4, or 5 for variant 1) is refused
 *     with "<routine>: ma = <ma> is below <4 or 5>, the model's leading
 *     coefficients", since p and dyda would be read and written past ma.
 */
void dech_model(double u, double v, const double *p, double *value, double *dyda, int ma);
void dech_model_cubic(double u, double v, const double *p, double *value, double *dyda, int ma);

/*
 * dech_value, dech_value_cubic: the model value alone, of variant 0 resp. 1.
 *
 * Given:    as dech_model.
 * Returned: the value N g.
 *
 * Notes:
 *  1. The arithmetic is the model functions', operation for operation, so
 *     data made with these functions are reproduced by the fit to the last
 *     bit.
 *  2. ma is refused as by dech_model.
 */
double dech_value(double u, double v, const double *p, int ma);
double dech_value_cubic(double u, double v, const double *p, int ma);
