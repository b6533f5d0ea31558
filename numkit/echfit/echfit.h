/*
 * Echelle rational-polynomial fit: a model in two variables u, v,
 *   variant 0:  (p1 + p2 v + p3 u v + sum_{k=1..ma-4} p_(k+4) u^k) / (1 + p4 v)
 *   variant 1:  (p1 + p2 v + p3 u v + p5 v^3 + sum_{k=1..ma-5} p_(k+5) u^k)
 *               / (1 + p4 v)
 * fitted by the Levenberg-Marquardt engine (dlm_step2).
 */
#pragma once

/*
 * dfit_ech: fits the model of variant (1, or 0 for any other value) with
 * coefficients p[1..ma] to y[i] at (u[i], v[i]), i = 0..n-1, with unit
 * weights, and evaluates the fit at (ue[i], ve[i]) into out[i], i = 0..m-1.
 *  1. With *start == 1 the built-in start values are loaded into p and
 *     *start is set to 0; otherwise p's values start the fit.
 *  2. At least four iterations follow the engine's start call; the loop ends
 *     once the relative change of chi-square is at most 3e-5.
 *  3. debug -1 writes nothing; 0 one iteration line after the fit; 1 one
 *     line per iterating engine call; 2 also the start values and the
 *     coefficients after every call, on standard output.
 *  4. n is not checked against ma.
 */
void dfit_ech(const double *y, const double *u, const double *v, int n, double *out,
              const double *ue, const double *ve, int m, int ma, double *p, int *start,
              int debug, int variant);

/* Model functions for dlm_step2: the value at (u, v) and the derivatives
   dyda[1..ma] by p[1..ma]; dech_model is variant 0, dech_model_cubic
   variant 1. */
void dech_model(double u, double v, const double *p, double *value, double *dyda, int ma);
void dech_model_cubic(double u, double v, const double *p, double *value, double *dyda, int ma);

/* The model value alone, computed exactly as by the model functions. */
double dech_value(double u, double v, const double *p, int ma);
double dech_value_cubic(double u, double v, const double *p, int ma);
