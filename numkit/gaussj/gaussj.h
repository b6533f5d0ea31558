/*
 * Gauss-Jordan elimination with full pivoting, and the spreading of a
 * packed covariance matrix over the full parameter order.
 */
#pragma once

/*
 * dgaussj: solves A X = B for the m right-hand sides in b[1..n][1..m] and
 * replaces a[1..n][1..n] by its inverse, by Gauss-Jordan elimination with
 * full pivoting.
 *
 * Given:    a[1..n][1..n] the coefficient matrix, n >= 1;
 *           b[1..n][1..m] the right-hand sides as columns; m may be 0
 *           (inverse only, b is then not touched).
 * Returned: a[1..n][1..n] the inverse; b[1..n][1..m] the solutions.
 *
 * Notes:
 *  1. The pivot search scans rows and then columns in ascending order and
 *     takes a candidate whose magnitude is greater than OR EQUAL to the
 *     largest so far, starting from 0: among equal magnitudes the last one
 *     scanned wins (the identity is pivoted from (n,n) back to (1,1)), and
 *     the first candidate always qualifies, even a zero.
 *  2. A singular matrix ends the program through toolkit_error:
 *     "dgaussj: Singular Matrix-1" when a column already used as a pivot
 *     more than once is met, or when a candidate of the search is not a
 *     number; "dgaussj: Singular Matrix-2" when the chosen pivot is exactly
 *     zero.  A tiny non-zero pivot is not detected.
 *  3. Only the columns of a are unscrambled at the end; b needs no
 *     permutation.
 */
void dgaussj(double **a, int n, double **b, int m);

/*
 * dgaussj_status: dgaussj for callers that can go on without a solution.
 *
 * Given:    as dgaussj.
 * Returned: 0 and the results of dgaussj when the system is solved; 1 or 2
 *           when dgaussj would end the program with "dgaussj: Singular
 *           Matrix-1" or "... Matrix-2".
 *
 * Notes:
 *  1. After a non-zero status a[1..n][1..n] and b[1..n][1..m] hold a
 *     partly eliminated system and must not be used.
 *  2. The work vectors are released on every return.
 */
int dgaussj_status(double **a, int n, double **b, int m);

/*
 * dgaussj_singular: ends the program through toolkit_error with the message
 * of a non-zero status of dgaussj_status ("dgaussj: Singular Matrix-1" for
 * 1, "dgaussj: Singular Matrix-2" for 2).  For wrappers that keep the fatal
 * path of dgaussj.
 */
[[noreturn]] void dgaussj_singular(int status);

/*
 * dcovar_expand: spreads the covariance of the mfit fitted parameters over
 * the full parameter order.
 *
 * Given:    covar[1..mfit][1..mfit] the covariance of the fitted parameters
 *           in packed order (the first fitted parameter is number 1);
 *           ia[1..ma], nonzero for a fitted parameter; mfit the number of
 *           nonzero ia, counted by the caller.
 * Returned: covar[1..ma][1..ma] the covariance in parameter order; every
 *           row and column of a held parameter (ia[j] == 0) is zero.
 *
 * Notes:
 *  1. The fitted parameters are moved from the back, the last fitted one
 *     first, so that no packed entry is overwritten before it has moved.
 *  2. mfit == ma leaves the matrix unchanged; mfit == 0 zeroes it.
 */
void dcovar_expand(double **covar, int ma, const int *ia, int mfit);
