/*
 * Polynomial interpolation through tabulated points by Neville's algorithm,
 * in single and double precision.  Arrays are one-based.
 */
#pragma once

/*
 * poly_interp, dpoly_interp: the value at x of the polynomial of degree
 * n - 1 through tabulated points, in single resp. double precision.
 *
 * Given:    xa[1..n], ya[1..n], n >= 1; x.
 * Returned: *y, the interpolated value, and *dy, the last correction added
 *           to it, an estimate of its error.
 *
 * Notes:
 *  1. The tableau starts from the tabulated point nearest to x; of equally
 *     near points the first wins.
 *  2. Every value and intermediate has the element type, each rounded as it
 *     is formed: in poly_interp each distance |x - xa[i]| compared in note
 *     1 is a float, so two distances that differ only beyond float
 *     precision tie.
 *  3. With n = 1, *y is ya[1] and *dy is 0.
 *  4. Ends the program through toolkit_error when two abscissae are equal
 *     ("Error in polynomial interpolation") or when n is below 1
 *     ("<routine>: n must be at least 1").
 */
void poly_interp(const float *xa, const float *ya, int n, float x, float *y,
                 float *dy);
void dpoly_interp(const double *xa, const double *ya, int n, double x,
                  double *y, double *dy);
