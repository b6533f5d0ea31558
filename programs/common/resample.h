/*
 * resample.h -- the flux-conserving resampler that rebin and merge share:
 * a row of values, each the amount (counts, or flux) that falls into its
 * pixel, onto a grid of bins of one step in some coordinate (wavelength,
 * or log wavelength), and the grid itself.
 *
 * A row of npix pixels: pixel i (from 1) spans edge[i-1]..edge[i] of the
 * coordinate, ascending.  A grid of nptot bins from wstart in steps of
 * wstep: bin j (from 0) is centred on wstart + j wstep and spans half a
 * step to either side.
 */
#pragma once

/*
 * order_grid: a grid of bins on whole multiples of a step.
 *
 * Given:    lo < hi, the range the row covers; wstep > 0.
 * Returned: the number of bins nptot (0 when not one fits; the caller
 *           refuses that); *wstart the centre of the first.  The bins
 *           lie wholly inside lo..hi and are centred on whole multiples of
 *           wstep: wstart = k0 wstep with k0 the least integer such that
 *           (k0 - 1/2) wstep >= lo, the last bin the greatest k1 with
 *           (k1 + 1/2) wstep <= hi, nptot = k1 - k0 + 1.
 *
 * Notes:
 * 1. The grid depends on lo, hi and wstep alone: frames of one detector
 *    rebinned with one solution get the same grid, so that their bins
 *    divide one by the other.
 * 2. Refused through toolkit_error: wstep not above 0, a grid longer
 *    than an int holds, or bin numbers lo / wstep or hi / wstep beyond
 *    2^52 (where a double no longer holds their halves).
 */
int order_grid(double lo, double hi, double wstep, double *wstart);

/*
 * steffen_slopes: the slopes of Steffen's monotone cubic interpolation
 * (A&A 239, 443, 1990) through the points (x[a], y[a]) .. (x[b], y[b]).
 *
 * Given:    x[a..b] strictly increasing, y[a..b]; b > a.
 * Returned: dy[a..b], the slope at each point.
 *
 * Notes:
 * 1. Interior points: with h and s the widths and secant slopes of the
 *    intervals on either side and p the slope of the parabola through
 *    the three points, (sign s_left + sign s_right) min(|s_left|,
 *    |s_right|, |p| / 2): 0 at a local extremum of y, and never a slope
 *    that makes the cubic overshoot its interval's ends.
 * 2. End points: the parabola's slope through the end's three points,
 *    held to 0 when it opposes the end interval's secant and to twice
 *    that secant when larger; a single interval gives the secant at both
 *    ends (the straight line).
 * 3. The cubic between two points, with these slopes, lies between the
 *    points' values: interpolated cumulative counts never ring.
 */
void steffen_slopes(const double *x, const double *y, int a, int b, double *dy);

/*
 * hermite_at: the cubic Hermite interpolant at t within interval k.
 *
 * Given:    x[k..k+1], y[k..k+1], dy[k..k+1]; t.
 * Returned: the cubic through (x[k], y[k]) and (x[k+1], y[k+1]) with
 *           slopes dy[k], dy[k+1], at t: exactly y[k] at x[k] and
 *           y[k+1] at x[k+1].
 */
double hermite_at(const double *x, const double *y, const double *dy, int k, double t);

/* A row to resample: its pixels and their edges, ascending. */
struct RebinRow {
  int npix;
  const double *edge;      /* [0..npix], strictly ascending: pixel i spans edge[i-1]..edge[i] */
  const float *counts;     /* [1..npix] */
  const float *variance;   /* [1..npix], or null */
};

/* Work room of rebin_row for rows of npix pixels (alloc/free). */
struct RebinWork {
  double *cum, *cum_var, *slope, *slope_var;  /* [0..npix] */
  int *measured;                              /* [1..npix] */
};
void alloc_rebin_work(struct RebinWork *w, int npix);
void free_rebin_work(struct RebinWork *w, int npix);

/*
 * rebin_row: a row's values (and variances) onto a grid, conserving
 * their sum.
 *
 * Given:    r; the grid wstart, wstep, nptot; w, work room for r->npix.
 * Returned: out[0..nptot-1], the amount that falls into each bin; when
 *           r->variance is not null, out_var[0..nptot-1] the variance
 *           that falls into each; the number of bins that hold a
 *           measurement.
 *
 * Notes:
 * 1. The values summed from the row's start to each pixel edge, C_k, are
 *    interpolated in the coordinate between the edges by Steffen's
 *    monotone cubic (steffen_slopes); a bin holds C at its upper edge
 *    minus C at its lower.  Bins that tile whole pixels hold exactly their
 *    sum; a pixel shared by two bins is split by the interpolant, which
 *    follows the values' slope across neighbouring pixels and does not
 *    ring at a sharp line.
 * 2. Variances alike, from their own cumulative sum: a bin's variance is
 *    the variance of the amount that falls into it.  Neighbouring bins
 *    that share a pixel share its noise and are correlated; the variance
 *    of a sum of bins is the sum of theirs.
 * 3. A pixel holds no measurement when its value is 0.0 and its variance
 *    0.0 (or no variance is given), as extract writes the pixels outside
 *    an order's usable range.  Each run of measured pixels is
 *    interpolated on its own; a bin that reaches beyond the run it starts
 *    in (into an unmeasured pixel or beyond the row's ends) is 0.0, its
 *    variance 0.0.
 * 4. The coordinate is any that rises along the row: rebin's wavelength,
 *    merge's wavelength or log wavelength.  A row of a density (a flux
 *    per unit coordinate on pixels of one width) comes out as the
 *    density's sum over each bin's share of its pixels, which the caller
 *    scales by the pixel width over the bin's.
 */
int rebin_row(const struct RebinRow *r, double wstart, double wstep, int nptot, struct RebinWork *w, float *out,
              float *out_var);
