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
 * outside p[1..n] (or p[1..ma]).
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
 * Given x[1..ndat], y[1..ndat], sig[1..ndat] (standard deviations), the
 * flags ia[1..ma] (nonzero = fitted, zero = held at a[j]) and the basis
 * funcs.  Returns the fitted a[1..ma], the covariance covar[1..ma][1..ma]
 * (zero rows and columns for held coefficients) and chisq.
 *  1. No flag set: "lfit: no parameters to be fitted" through toolkit_error.
 *  2. A singular normal matrix ends the program in dgaussj.
 *  3. sig[i] = 0 gives point i an infinite weight, without a message.
 */
void lfit(const double *x, const double *y, const double *sig, int ndat, double *a,
          const int *ia, int ma, double **covar, double *chisq, lsq_basis1 funcs);

/* lfit_2d: as lfit, for data z[1..ndat] at the points (x[i], y[i]). */
void lfit_2d(const double *x, const double *y, const double *z, const double *sig, int ndat,
             double *a, const int *ia, int ma, double **covar, double *chisq, lsq_basis2 funcs);

/* One-variable bases at x, written to p[1..n]:
   dbasis_poly  1, x, x^2, ..., x^(n-1)           (n >= 1)
   dbasis_cheb  Chebyshev T_0(x) ... T_(n-1)(x)    (n >= 2)
   dbasis_lege  Legendre  P_0(x) ... P_(n-1)(x)    (n >= 2)
   A smaller n is refused through toolkit_error. */
void dbasis_poly(double x, double *p, int n);
void dbasis_cheb(double x, double *p, int n);
void dbasis_lege(double x, double *p, int n);

/* c[1] + c[2] x + ... + c[n] x^(n-1) by Horner's scheme; 0 for n < 1.
   poly_eval works in single precision throughout. */
float poly_eval(float x, const float *c, int n);
double dpoly_eval(double x, const double *c, int n);

/* Sum of c[i] T_(i-1)(x), resp. c[i] P_(i-1)(x), for i = 1..n (n >= 2). */
double dcheb_eval(double x, const double *c, int n);
double dlege_eval(double x, const double *c, int n);

/*
 * Two-variable bases at (x, y), written to p[1..ma] in the layout given by
 * surface_y_terms and surface_xy_terms; the x part is powers, Chebyshev or
 * Legendre polynomials.
 *  1. With ma <= 1 (powers) or ma <= 2 (Chebyshev, Legendre) only the first
 *     ma (resp. 2) x functions are written and the layout is not read; a
 *     smaller ma is refused.
 *  2. Otherwise surface_y_terms must be >= 0, surface_xy_terms >= 1 and mx
 *     at least 1 (powers) or 2 (Chebyshev, Legendre); anything else is
 *     refused, since it would write outside p[1..ma].
 *  3. With surface_y_terms = 0 the cross part overwrites the lone y entry.
 *  4. dbasis2_lege rounds x and 2x to single precision before its
 *     recurrence, so its x part differs from dbasis_lege's in the last digits.
 */
void dbasis2_poly(double x, double y, double *p, int ma);
void dbasis2_cheb(double x, double y, double *p, int ma);
void dbasis2_lege(double x, double y, double *p, int ma);

/*
 * dsurface_eval: out[i] = sum over j = 1..ma of a[j] p_j(xe[i], ye[i]) for
 * i = 0..m-1 (xe, ye, out zero-based), with the basis chosen by the first
 * letter of type, either case: L(EGE), C(HEB) or P(OLY).  Any other letter
 * prints "ERROR - You have tried an invalid polynom type " on standard
 * output, once per point, and stores 0 for that point.
 * dsurface_eval_terms: sets surface_y_terms = ny and surface_xy_terms = nxy
 * first.
 */
void dsurface_eval(const double *xe, const double *ye, double *out, int m, const double *a,
                   int ma, const char *type);
void dsurface_eval_terms(const double *xe, const double *ye, double *out, int m,
                         const double *a, int ma, const char *type, int ny, int nxy);

/*
 * Fit-and-evaluate wrappers.  Data y[0..n-1] at x[0..n-1] (zero-based);
 * returned: the coefficients a[1..ma] and out[i], the fit at xe[i], for
 * i = 0..m-1.  Every result value is rounded to single precision.
 * fit_poly: power basis, unit weights; fit_poly_sigma: standard deviations
 * sig[0..n-1]; dfit_poly: kind 0 powers, kind 1 Chebyshev, any other
 * Legendre.  Covariance and chi-square are computed and discarded.
 */
void fit_poly(const float *y, const float *x, int n, float *out, const float *xe, int m, int ma,
              double *a);
void fit_poly_sigma(const float *y, const float *x, const float *sig, int n, float *out,
                    const float *xe, int m, int ma, double *a);
void dfit_poly(const double *y, const double *x, int n, double *out, const double *xe, int m,
               int ma, double *a, int kind);

/*
 * dfit_surface: fits z[0..n-1] at (x[i], y[i]) with the two-variable basis
 * of kind (0 powers, 1 Chebyshev, any other Legendre) of x degree nx,
 * ny y terms and nxy cross terms: a[1..nx+ny+nxy+1].  Sets
 * surface_y_terms = ny and surface_xy_terms = nxy, and evaluates the fit at
 * (xe[i], ye[i]) into out[i], i = 0..m-1, in full double precision.
 */
void dfit_surface(const double *z, const double *x, const double *y, int n, double *out,
                  const double *xe, const double *ye, int m, int nx, double *a, int kind, int ny,
                  int nxy);
