/*
 * Cubic splines and resampling of tabulated curves.
 */
#pragma once

/* Second derivatives y2[1..n] of the cubic spline through x[1..n], y[1..n];
   yp1 and ypn are the end slopes, a value above 9.9e29 selecting a natural
   end. */
void dspline(const double *x, const double *y, int n, double yp1, double ypn, double *y2);

/* Value at x of the spline xa[1..n], ya[1..n], y2a[1..n], stored in *y. */
void dsplint(const double *xa, const double *ya, const double *y2a, int n, double x, double *y);

/* Natural spline through x[1..n], y[1..n], evaluated at the zero-based
   xnew[0..m-1] into ynew[0..m-1].  Returns 0. */
int dspline_resample(const double *x, const double *y, int n, const double *xnew, double *ynew,
                     int m);
