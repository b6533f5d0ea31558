/*
 * Singular value decomposition of a double matrix, the solver built on it,
 * and the overflow-safe hypotenuse the decomposition rotates with.
 * Arrays are one-based; matrices are addressed [row][column].
 */
#pragma once

/*
 * dsvdcmp: the singular value decomposition A = U . diag(w) . V^T, by
 * Householder reduction to bidiagonal form and implicit-shift QR.
 *
 * Given:    a[1..m][1..n], m >= 1, n >= 1.
 * Returned: U in place of a[1..m][1..n]; the singular values w[1..n];
 *           V itself (not its transpose) in v[1..n][1..n].
 *
 * Notes:
 *  1. The singular values are left unsorted; every one is non-negative.
 *  2. Any shape works.  V is orthonormal in every case.  For m >= n the
 *     columns of U are orthonormal.  For m < n at least n - m singular
 *     values are zero or at rounding level, their columns of U are zero or
 *     as small, and the other columns of U are orthonormal.
 *  3. A value guarding a division (the Householder scales, the pivots g of
 *     the accumulations, the rotation norm z) is skipped only when it is
 *     exactly zero, however small the matrix's entries are.
 *  4. Ends the program through toolkit_error after 30 sweeps without
 *     convergence for one singular value ("no convergence in 30 dsvdcmp
 *     iterations"), or when m or n is below 1 ("dsvdcmp: m must be at
 *     least 1").
 */
void dsvdcmp(double **a, int m, int n, double *w, double **v);

/*
 * dsvd_solve: the least-squares solution of A x = b from the factors of
 * dsvdcmp, x = V . diag(1/w) . U^T . b.
 *
 * Given:    u[1..m][1..n], w[1..n], v[1..n][1..n]; b[1..m].
 * Returned: x[1..n]; b and the factors are not changed.
 *
 * Notes:
 *  1. A singular value that is exactly zero drops its term.  The routine
 *     sets no threshold itself: a caller that wants the minimum-norm
 *     solution of a rank-deficient system sets the negligible w[j] to zero
 *     first.
 *  2. Ends the program through toolkit_error when m or n is below 1.
 */
void dsvd_solve(double **u, const double *w, double **v, int m, int n,
                const double *b, double *x);

/*
 * dhypot: sqrt(a^2 + b^2) without overflow or destructive underflow.
 *
 * Given:    a, b.
 * Returned: the hypotenuse; 0 when both are 0.
 *
 * Notes:
 *  1. The larger magnitude is factored out before squaring.
 */
double dhypot(double a, double b);
