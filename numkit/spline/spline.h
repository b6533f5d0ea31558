/*
 * Cubic splines and resampling of tabulated curves.
 *
 * A table is x[1..n], y[1..n] with x strictly increasing (one-based); its
 * second derivatives y2[1..n] come from the set-up (dspline, spline) and are
 * read by the evaluations.  An end slope above 9.9e29 (callers pass 1e30)
 * selects a natural end, where the second derivative is 0.
 *
 * The double routines (d prefix) compute in double precision throughout.
 * Their single-precision twins compute each expression in double and round
 * to float where a value is stored (the set-up), or round only the interval
 * width to float (the evaluation); see each routine.
 *
 * Every routine needs at least two table points and ends the program through
 * toolkit_error ("<routine>: n must be at least 2") otherwise.
 */
#pragma once

/*
 * dspline: second derivatives of the cubic spline through a table.
 *
 * Given:    x[1..n], y[1..n]; yp1 and ypn, the first derivatives at x[1]
 *           and x[n] (above 9.9e29: natural end).
 * Returned: y2[1..n].
 *
 * Notes:
 *  1. Solves the tridiagonal system by one forward sweep and one back
 *     substitution, with a scratch dvector u[1..n-1] that is released
 *     before returning.
 *  2. A two-point table with both ends natural gives y2 = 0, 0: a straight
 *     line.
 *  3. Equal abscissae divide by zero; nothing is tested.
 */
void dspline(const double *x, const double *y, int n, double yp1, double ypn, double *y2);

/*
 * dsplint: the value of a spline at one abscissa.
 *
 * Given:    xa[1..n], ya[1..n], y2a[1..n] (from dspline); x.
 * Returned: *y, the spline's value at x.
 *
 * Notes:
 *  1. The bracketing interval is found by bisection; x equal to xa[k]
 *     returns ya[k].
 *  2. Outside the table the end interval's cubic is extrapolated (first
 *     interval below xa[2], last interval from xa[n-1] on); no clamping and
 *     no error.
 *  3. A bracketing interval of zero width ends the program through
 *     toolkit_error with "Bad xa input to routine splint".
 */
void dsplint(const double *xa, const double *ya, const double *y2a, int n, double x, double *y);

/*
 * dspline_resample: a tabulated curve carried onto new abscissae by the
 * natural spline through it.
 *
 * Given:    x[1..n], y[1..n]; xnew[0..m-1] (zero-based), in any order.
 * Returned: ynew[0..m-1], the spline's values at xnew; the result 0.
 *
 * Notes:
 *  1. Sets up once (dspline with natural ends, second derivatives in a
 *     dvector[1..n] released before returning), even when m = 0, then
 *     evaluates each new abscissa exactly as dsplint does.
 *  2. m = 0 (or less) writes nothing.
 *  3. New abscissae outside the table are extrapolated as by dsplint; with
 *     natural ends the end cubics have zero curvature at the table's ends.
 *  4. For a strictly increasing table and new abscissae that do not
 *     decrease (an order's wavelength grid), each interval is found by
 *     stepping on from the previous one instead of by bisection: the same
 *     interval, hence the same value bit for bit.  Any other table or
 *     order (a value that is not a number included) is evaluated point by
 *     point with a bisection each.
 */
int dspline_resample(const double *x, const double *y, int n, const double *xnew, double *ynew,
                     int m);

/*
 * spline: single-precision dspline.
 *
 * Given:    x[1..n], y[1..n]; yp1, ypn.
 * Returned: y2[1..n].
 *
 * Notes:
 *  1. Each expression is evaluated in double; every value is rounded to
 *     float where it is stored (the second derivatives, the scratch, and
 *     the sweep's factors sig, p, qn, un).
 *  2. The scratch u[1..n-1] comes from vector (standard allocator), so a
 *     failed allocation ends the program with "allocation failure in
 *     vector()".
 */
void spline(const float *x, const float *y, int n, float yp1, float ypn, float *y2);

/*
 * splint: single-precision dsplint.
 *
 * Given:    xa[1..n], ya[1..n], y2a[1..n] (from spline); x.
 * Returned: *y, the spline's value at x.
 *
 * Notes:
 *  1. The interval width h is rounded to float before use; the rest of the
 *     cubic is evaluated in double and rounded once, into *y.
 *  2. Zero width: "Bad xa input to routine splint", as dsplint.
 */
void splint(const float *xa, const float *ya, const float *y2a, int n, float x, float *y);

/*
 * spline_resample: single-precision dspline_resample, through spline and
 * splint.
 *
 * Given:    x[1..n], y[1..n]; xnew[0..m-1].
 * Returned: ynew[0..m-1]; the result 0.
 *
 * Notes:
 *  1. The second derivatives come from fvector[1..n]; otherwise as
 *     dspline_resample.
 */
int spline_resample(const float *x, const float *y, int n, const float *xnew, float *ynew,
                    int m);

/*
 * splint_hunt: a spline's value found by a forward scan, for callers that
 * walk a table with non-decreasing abscissae.
 *
 * Given:    xa[1..n] (double), ya[1..n], y2a[1..n] (float, from spline); x;
 *           *start, kept by the caller between calls (1 before the first).
 * Returned: the value as a float; *start moved on.
 *
 * Notes:
 *  1. Returns 0 for x below xa[1] or above xa[n] (no extrapolation), and
 *     ya[1] for x equal to xa[1]; *start is then unchanged.
 *  2. Otherwise the index moves up from *start while it is below n and x is
 *     above xa[index]; the cubic of the interval (index-1, index) is
 *     evaluated in double (splint's cubic with the width unrounded) and
 *     *start becomes index-1.
 *  3. A zero-width interval ends the program through toolkit_error with
 *     "Error in spline interpolation" (possible only when *start was left
 *     on a repeated abscissa).
 */
float splint_hunt(double x, const double *xa, const float *ya, const float *y2a, int n,
                  int *start);

/*
 * interp_hermite: piecewise cubic Hermite interpolation with
 * finite-difference slopes, found by a forward scan.
 *
 * Given:    xa[1..n] (double), ya[1..n] (float); x; *start, kept by the
 *           caller between calls (1 before the first).
 * Returned: the value as a float; *start moved on.
 *
 * Notes:
 *  1. Returns 0 for x below xa[1] or above xa[n]; *start is then unchanged.
 *  2. *start becomes the index of the first table abscissa above x (n when
 *     x equals xa[n], which lies in the last interval); x lies in the
 *     interval [xa[j], xa[j+1]] with j = *start - 1.
 *  3. The slope at an interior point xa[i] is the centred difference
 *     (ya[i+1] - ya[i-1]) / (xa[i+1] - xa[i-1]); at xa[1] and xa[n] the
 *     one-sided difference of the end interval.  Everything is computed in
 *     double and the value rounded to float on return.
 */
float interp_hermite(double x, const double *xa, const float *ya, int n, int *start);

/*
 * spline_rows: second derivatives of a two-dimensional table along its
 * rows.
 *
 * Given:    x2a[1..n]; ya[1..m][1..n].  x1a is not used.
 * Returned: y2a[1..m][1..n], row j from spline along x2a with natural
 *           ends; the result 0.
 */
int spline_rows(const float *x1a, const float *x2a, float **ya, int m, int n, float **y2a);

/*
 * spline_2d: the value of a two-dimensional spline at one point.
 *
 * Given:    the grid x1a[1..m] by x2a[1..n]; ya[1..m][1..n] and y2a[1..m][1..n]
 *           (from spline_rows); the point (x1, x2).
 * Returned: *y, the value at (x1, x2).
 *
 * Notes:
 *  1. Every row is evaluated at x2 (splint), which gives a column of m
 *     values; the natural spline through that column over x1a is then
 *     evaluated at x1.  All in single precision (spline, splint).
 *  2. Both scratch vectors [1..m] come from vector.
 *  3. Needs m and n of at least 2 ("spline_2d: m must be at least 2").
 */
void spline_2d(const float *x1a, const float *x2a, float **ya, float **y2a, int m, int n,
               float x1, float x2, float *y);

/*
 * spline_2d_list: spline_2d at a list of points that share x2.
 *
 * Given:    as spline_2d; x1[0..k-1] (zero-based) and x2.
 * Returned: y[0..k-1], the values at (x1[i], x2).
 *
 * Notes:
 *  1. The column through x2 is built once.
 *  2. The interval of x1a is found by bisection for x1[0]; for each later
 *     value it moves up one interval at a time while the value lies strictly
 *     between x1a[1] and x1a[m] and above the interval's upper abscissa.  A
 *     value outside the table, or below the current interval, is evaluated
 *     with the current interval's cubic; for an ascending list inside the
 *     table the results agree with spline_2d's.
 *  3. A zero-width interval: "Bad xa input to routine splint".
 *  4. k = 0 (or less) writes nothing.
 */
void spline_2d_list(const float *x1a, const float *x2a, float **ya, float **y2a, int m, int n,
                    int k, const float *x1, float x2, float *y);
