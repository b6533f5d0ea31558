/*
 * Gauss-Jordan elimination with full pivoting, and the spreading of a
 * packed covariance matrix over the full parameter order.
 */
#pragma once

/* Solves A X = B for the m right-hand sides in b[1..n][1..m] and replaces
   a[1..n][1..n] by its inverse.  m may be 0 (inverse only). */
void dgaussj(double **a, int n, double **b, int m);

/* Spreads the covariance of the mfit fitted parameters, packed in
   covar[1..mfit][1..mfit], over covar[1..ma][1..ma] in parameter order;
   rows and columns of held parameters (ia[j] == 0) become zero. */
void dcovar_expand(double **covar, int ma, const int *ia, int mfit);
