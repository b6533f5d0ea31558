/*
 * Polynomial bases and linear least squares.
 *
 * lfit and lfit_2d fit the coefficients of a linear combination of basis
 * functions by the normal equations; the basis routines fill a basis vector
 * p[1..n] at one point; the evaluators sum coefficients against a basis;
 * the wrappers copy zero-based data into one-based work vectors, fit, and
 * evaluate the fit at a list of points.
 *
 * Basis routines refuse, through toolkit_error, every call that would write
 * outside p[1..n] (or p[1..ma]), with "<routine>: <argument> = <value> is
 * below <least>, the basis vector would be written past its end".
 */
#pragma once

/*
 * Layout of the two-variable bases: the basis of ma functions is
 *   mx = ma - surface_y_terms - surface_xy_terms functions of x,
 *   y, y^2, ..., y^surface_y_terms,
 *   x*y, x*y^2, ..., x*y^surface_xy_terms.
 * Kept between calls; dfit_surface and dsurface_eval_terms set them, the
 * two-variable basis routines read them.
 */
extern int surface_y_terms;
extern int surface_xy_terms;

/* Basis callbacks of lfit and lfit_2d: fill p[1..ma] at one point. */
typedef void (*lsq_basis1)(double x, double *p, int ma);
typedef void (*lsq_basis2)(double x, double y, double *p, int ma);

/*
 * lfit: weighted linear least squares by the normal equations.
 *
 * Given:    x[1..ndat], y[1..ndat] and standard deviations sig[1..ndat];
 *           ia[1..ma], nonzero for a fitted coefficient, zero for one held
 *           at its value in a[1..ma]; funcs, the basis.
 * Returned: a[1..ma] the fitted coefficients (held ones unchanged);
 *           covar[1..ma][1..ma] their covariance, zero in the rows and
 *           columns of held coefficients; *chisq.
 *
 * Notes:
 *  1. The held coefficients' share of each data value is taken off before
 *     the fit.
 *  2. Only the lower triangle of the normal matrix is summed, then
 *     mirrored; *chisq is recomputed from all ma coefficients after the
 *     solve.
 *  3. No flag set: "lfit: no parameters to be fitted" through
 *     toolkit_error.  A singular normal matrix ends the program in dgaussj.
 *  4. sig[i] = 0 gives point i an infinite weight, without a message.
 */
void lfit(const double *x, const double *y, const double *sig, int ndat, double *a,
          const int *ia, int ma, double **covar, double *chisq, lsq_basis1 funcs);

/*
 * lfit_2d: lfit for data z[1..ndat] at the points (x[i], y[i]), with a
 * two-variable basis.
 *
 * Given:    as lfit, with x[1..ndat], y[1..ndat] the points and z[1..ndat]
 *           the data.
 * Returned: as lfit.
 */
void lfit_2d(const double *x, const double *y, const double *z, const double *sig, int ndat,
             double *a, const int *ia, int ma, double **covar, double *chisq, lsq_basis2 funcs);

/*
 * dbasis_poly, dbasis_cheb, dbasis_lege: the one-variable bases at x.
 *
 * Given:    x; n, the number of functions.
 * Returned: p[1..n] = 1, x, ..., x^(n-1) (powers), T_0(x) ... T_(n-1)(x)
 *           (Chebyshev) or P_0(x) ... P_(n-1)(x) (Legendre).
 *
 * Notes:
 *  1. The powers always write p[1], the Chebyshev and Legendre recurrences
 *     p[1] and p[2]: n below 1 resp. 2 is refused rather than written past.
 */
void dbasis_poly(double x, double *p, int n);
void dbasis_cheb(double x, double *p, int n);
void dbasis_lege(double x, double *p, int n);

/*
 * poly_eval, dpoly_eval: a polynomial by Horner's scheme.
 *
 * Given:    x; c[1..n] the coefficients of 1, x, ..., x^(n-1).
 * Returned: c[1] + c[2] x + ... + c[n] x^(n-1); 0 for n < 1.
 *
 * Notes:
 *  1. poly_eval works in single precision throughout.
 */
float poly_eval(float x, const float *c, int n);
double dpoly_eval(double x, const double *c, int n);

/*
 * dcheb_eval, dlege_eval: a sum against the Chebyshev resp. Legendre basis.
 *
 * Given:    x; c[1..n], n >= 2.
 * Returned: the sum of c[i] T_(i-1)(x), resp. c[i] P_(i-1)(x), i = 1..n.
 *
 * Notes:
 *  1. The basis is filled into a scratch vector and the terms are added
 *     from the lowest degree up, onto 0.
 *  2. n below 2 is refused, as by the bases.
 */
double dcheb_eval(double x, const double *c, int n);
double dlege_eval(double x, const double *c, int n);

/*
 * dbasis2_poly, dbasis2_cheb, dbasis2_lege: the two-variable bases at
 * (x, y), whose x part is powers, Chebyshev or Legendre polynomials.
 *
 * Given:    (x, y); ma, the number of functions; the layout in
 *           surface_y_terms (ny) and surface_xy_terms (nxy).
 * Returned: with mx = ma - ny - nxy,
 *             p[1..mx]          the x family,
 *             p[mx+1..ma-nxy]   y, y^2, ..., y^ny,
 *             p[ma-nxy+1..ma]   x*y, x*y^2, ..., x*y^nxy.
 *
 * Notes:
 *  1. With ma <= 1 (powers) or ma <= 2 (Chebyshev, Legendre) only the first
 *     ma (resp. 2) x functions are written and the layout is not read; a
 *     smaller ma is refused.
 *  2. Otherwise ny must be >= 0, nxy >= 1 and mx at least 1 (powers) or 2
 *     (Chebyshev, Legendre); anything else is refused, since it would write
 *     outside p[1..ma] (mx with "<routine>: ma - surface_y_terms -
 *     surface_xy_terms = <mx> is below <least>, fewer than the x part
 *     writes").
 *  3. The first y entry is written even when ny = 0; the first cross entry
 *     then overwrites it.
 *  4. dbasis2_lege takes x, 2x and its divisor in single precision before
 *     its recurrence, so its x part differs from dbasis_lege's in the last
 *     digits.
 */
void dbasis2_poly(double x, double y, double *p, int ma);
void dbasis2_cheb(double x, double y, double *p, int ma);
void dbasis2_lege(double x, double y, double *p, int ma);

/*
 * dsurface_eval: a two-variable fit evaluated at a list of points.
 *
 * Given:    the points xe[0..m-1], ye[0..m-1] (zero-based); a[1..ma] the
 *           coefficients; type, the family named by its first letter in
 *           either case: L(EGE), C(HEB) or P(OLY).
 * Returned: out[i] = sum over j = 1..ma of a[j] p_j(xe[i], ye[i]),
 *           i = 0..m-1.
 *
 * Notes:
 *  1. The terms are added from j = 1 up, onto 0.
 *  2. Any other first letter prints "ERROR - You have tried an invalid
 *     polynom type " on standard output, once per point, and stores 0 for
 *     that point: there is no basis to sum against.
 */
void dsurface_eval(const double *xe, const double *ye, double *out, int m, const double *a,
                   int ma, const char *type);

/*
 * dsurface_eval_terms: dsurface_eval with the layout given.
 *
 * Given:    as dsurface_eval; ny and nxy, the layout.
 * Returned: as dsurface_eval; surface_y_terms = ny and surface_xy_terms =
 *           nxy, which stay set after the call.
 */
void dsurface_eval_terms(const double *xe, const double *ye, double *out, int m,
                         const double *a, int ma, const char *type, int ny, int nxy);

/*
 * fit_poly, fit_poly_sigma, dfit_poly: a one-variable polynomial fitted and
 * evaluated in one call.
 *
 * Given:    data y[0..n-1] at x[0..n-1] (zero-based); the points
 *           xe[0..m-1]; ma, the number of coefficients; for fit_poly_sigma
 *           the standard deviations sig[0..n-1] (the others use unit
 *           weights); for dfit_poly the kind: 0 powers, 1 Chebyshev, any
 *           other value Legendre (the others use powers).
 * Returned: a[1..ma] the coefficients; out[i], the fit at xe[i], i = 0..m-1.
 *
 * Notes:
 *  1. Every value in out is rounded to single precision, also in dfit_poly,
 *     whose out is double.
 *  2. The covariance and chi-square of the fit are computed and discarded.
 */
void fit_poly(const float *y, const float *x, int n, float *out, const float *xe, int m, int ma,
              double *a);
void fit_poly_sigma(const float *y, const float *x, const float *sig, int n, float *out,
                    const float *xe, int m, int ma, double *a);
void dfit_poly(const double *y, const double *x, int n, double *out, const double *xe, int m,
               int ma, double *a, int kind);

/*
 * dfit_surface: a two-variable surface fitted and evaluated in one call.
 *
 * Given:    data z[0..n-1] at (x[i], y[i]), i = 0..n-1 (zero-based), fitted
 *           with unit weights; the points (xe[i], ye[i]), i = 0..m-1; kind
 *           (0 powers, 1 Chebyshev, any other value Legendre) and nx, the
 *           degree of the x part; ny y terms and nxy cross terms.
 * Returned: a[1..nx+ny+nxy+1] the coefficients; out[i], the fit at
 *           (xe[i], ye[i]), in full double precision; surface_y_terms = ny
 *           and surface_xy_terms = nxy, which stay set after the call.
 *
 * Notes:
 *  1. The covariance and chi-square of the fit are computed and discarded.
 */
void dfit_surface(const double *z, const double *x, const double *y, int n, double *out,
                  const double *xe, const double *ye, int m, int nx, double *a, int kind, int ny,
                  int nxy);
