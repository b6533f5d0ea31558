/*
 * dispersion_model.h -- the echelle dispersion solutions that arcsolve
 * fits and writes into a line table (coef_2D, coef_3D), and that every
 * program applying them evaluates: the two-dimensional solution in
 * position x along the order and order number m, the three-dimensional
 * one adding the offset s along the slit, and their model functions for
 * the fits.  One implementation, so that a solution means the same thing
 * where it is fitted and where it is applied.
 *
 * Conventions: coefficient arrays are one-based (c[1..25], c[1..35]).
 */
#pragma once

/* ---------------------------------------- two-dimensional echelle model -- */

/*
 * echelle_lambda: wavelength at position x in order m of the solution
 * c[1..25]:
 *   lambda = (1/m) sum over j, i = 0..4 of c[5j + i + 1] x^j m^i.
 *
 * Given:    x, m, c[1..25]; ncoef is not used (the model has 25 terms).
 * Returned: lambda(x, m).
 *
 * Notes:
 *  1. Five inner sums c[5j+1] + c[5j+2] m + ... + c[5j+5] m^4, weighted by
 *     1, x, x^2, x^3, x^4 and added in that order; the powers are running
 *     products (x^3 = x^2 x, x^4 = x^3 x).  The total is divided by m last.
 *  2. m = 0 is not tested: the result is then infinite or not a number.
 */
double echelle_lambda(double x, double m, const double *c, int ncoef);

/*
 * echelle_model: the model function of the two-dimensional fit (dlm_step2).
 * Returned: *value = echelle_lambda(x, m, c); dyda[1..25] with
 *           dyda[5j + i + 1] = x^j m^i / m (held terms included).
 */
void echelle_model(double x, double m, const double *c, double *value, double *dyda, int ncoef);

/*
 * echelle_order_coefs: the polynomial in x of each order of the solution
 * c[1..25].
 *
 * Given:    c[1..25]; the orders lowest..highest; stride >= 5.
 * Returned: 0; for the orders m = highest, highest - 1, ..., lowest
 *           (q = 1, 2, ... counting them) and j = 0..4,
 *           out[stride (q - 1) + j + 1] =
 *             (c[5j+1] + c[5j+2] m + ... + c[5j+5] m^4) / m,
 *           so that lambda(x) = d0 + d1 x + ... + d4 x^4 within the order.
 */
int echelle_order_coefs(const double *c, double *out, int lowest, int highest, int stride);

/* ----------------------------------------------- three-dimensional model -- */

/*
 * slit_lambda: wavelength at (x, m, s) of the slit solution c[1..35]:
 *   echelle_lambda(x, m, c) + c26 s + c27 s^2 + c28 s^3 + c29 m s
 *   + c30 m^2 s + c31 x s + c32 x^2 s + c33 m s^2 + c34 x s^2 + c35 m x s,
 * the slit terms not divided by m, added in that order; s^2 = s s and
 * s^3 = s^2 s.  ncoef is not used (the model has 35 terms).
 */
double slit_lambda(double x, double m, double s, const double *c, int ncoef);

/*
 * slit_model: the model function of the slit fit (dlm_step3).
 * Returned: *value = slit_lambda(x, m, s, c); dyda[1..25] as echelle_model,
 *           dyda[26..35] = s, s^2, s^3, m s, m^2 s, x s, x^2 s, m s^2,
 *           x s^2, m x s.
 */
void slit_model(double x, double m, double s, const double *c, double *value, double *dyda,
                int ncoef);
