/*
 * Polynomial interpolation through tabulated points by Neville's algorithm,
 * in single and double precision.  Arrays are one-based.
 */
#pragma once

/*
 * poly_interp: the value at x of the polynomial of degree n - 1 through
 * (xa[i], ya[i]), i = 1..n.
 * Given xa[1..n], ya[1..n], n >= 1 and x.
 * Returns *y, the interpolated value, and *dy, the last correction added
 * to it, an estimate of its error.
 *  1. The tableau starts from the tabulated point nearest to x; of equally
 *     near points the first wins.
 *  2. Every intermediate, including each distance |x - xa[i]| compared in
 *     note 1, is a float: two distances that differ only beyond float
 *     precision tie.
 *  3. With n = 1, *y is ya[1] and *dy is 0.
 *  4. Ends the program through toolkit_error when two abscissae are equal
 *     ("Error in polynomial interpolation") or when n is below 1.
 */
void poly_interp(const float *xa, const float *ya, int n, float x, float *y,
                 float *dy);

/* dpoly_interp: poly_interp with every value and intermediate a double. */
void dpoly_interp(const double *xa, const double *ya, int n, double x,
                  double *y, double *dy);
