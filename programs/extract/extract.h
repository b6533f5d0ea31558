/*
 * extract.h -- the routines of extract: the orders' geometry on a raw
 * frame, the scattered light between them, the object's place and
 * profile along the slit, the sky, and the sum and optimal extractions.
 *
 * Pixel positions are fractional row and column numbers counted from 1
 * (row j's centre at j); an offset s along the slit is in rows from the
 * order's centre.  The frame is pixels[0..npix1*npix2-1], row after row.
 * Per-column vectors run over columns 1..npix1.
 */
#pragma once

#include "programs/common/order_table.h"

/* The raw frame and its detector: gain in electrons per count, read
   noise in electrons, and from them (raw_frame) the read noise's variance
   in counts squared and the inverse gain. */
struct RawFrame {
  const float *pixels;
  int npix1, npix2;
  double gain, ron;
  double read_variance, inverse_gain;
};

struct RawFrame raw_frame(const float *pixels, int npix1, int npix2, double gain, double ron);

/* The variance of a pixel whose expected counts are model: photon and
   read noise in counts squared, (r^2 + g model) / g^2, at least a twelfth
   of a count squared (the counts' quantisation). */
inline double pixel_variance(const struct RawFrame *f, double model) {
  const double v = f->read_variance + f->inverse_gain * (model > 0.0 ? model : 0.0);
  return v > 1.0 / 12.0 ? v : 1.0 / 12.0;
}

/* ------------------------------------------------------------ geometry -- */

/* Where one order lies on the frame, column by column: its centre row
   yc[c] and the window of rows r0[c]..r1[c] it is extracted from (the slit
   and 1.5 rows beyond each edge); usable[c] is 0 outside the order's x
   range or where the window leaves the frame.  lo and hi are the slit's
   edges about the centre, in rows. */
struct OrderGeometry {
  int *usable, *r0, *r1;  /* [1..npix1] */
  double *yc;             /* [1..npix1] */
  double lo, hi;
  double width;           /* sigma of the edges' blur, rows */
  int nusable, height;    /* usable columns; the largest window height */
  int nlight;
  double light_from;      /* the offset of light[0] */
  double *light;          /* [0..nlight-1]: slit_light tabulated from light_from in steps of kLightStep */
};

void alloc_order_geometry(struct OrderGeometry *g, int npix1);
void free_order_geometry(struct OrderGeometry *g, int npix1);

/*
 * order_geometry: order o of the table on the frame.
 *
 * Given:    t, the order table; o, 1..t->norders; npix1, npix2.
 * Returned: *g filled.
 */
void order_geometry(const struct OrderTable *t, int o, int npix1, int npix2, struct OrderGeometry *g);

/* Rows beyond each slit edge that an order's window holds. */
extern const double kWindowMargin;

/*
 * smooth_along_x: a quantity of the order's columns smoothed along x, for
 * models that must follow the spectrum's slow changes (the blaze, the
 * sky's level) but not any one column's noise.
 *
 * Given:    g; values[1..npix1] (read at usable columns only).
 * Returned: smooth[1..npix1]: at each usable column the mean of values
 *           over the usable columns within kSmoothReach on either side
 *           (itself included); 0 elsewhere.
 */
void smooth_along_x(const struct OrderGeometry *g, const double *values, int npix1, double *smooth);
extern const int kSmoothReach;

/*
 * slit_light: the share of a source filling the slit that the row at
 * offset s receives: the slit from lo to hi with edges blurred by a
 * Gaussian of the order's width, integrated over the row.
 *
 * Given:    g; s, rows.
 * Returned: K(s + 1/2 - lo) - K(s - 1/2 - lo) - K(s + 1/2 - hi) +
 *           K(s - 1/2 - hi), with K(x) = x (1 + erf(x / (sqrt 2 w))) / 2
 *           + w exp(-x^2 / (2 w^2)) / sqrt(2 pi) the integral of the
 *           blurred step (for w = 0 the row's overlap with the slit):
 *           1 inside the slit, 0 beyond it.
 *
 * Notes:
 * 1. Interpolated linearly in a table of 1/64 row that order_geometry
 *    makes over the slit and 8 sigma of the blur and a row beyond either
 *    edge (0 further out): within 1e-4 of the formula.
 */
double slit_light(const struct OrderGeometry *g, double s);
extern const double kLightStep;

/* slit_light at the rows s0, s0 + 1, ..., s0 + rows - 1, into
   light[0..rows-1]: the rows lie a whole number of the table's steps
   apart, so that one pair of interpolation weights serves them all. */
void slit_light_rows(const struct OrderGeometry *g, double s0, int rows, double *light);

/* ---------------------------------------------------------- background -- */

/* The scattered light between the orders: the orders from the lowest up
   (up[0..norders-1], by their centres at the middle column), and for each
   gap i between orders up[i] and up[i + 1] whether it was measured and
   its level at every column, level[i][1..npix1]. */
struct Background {
  int norders, npix1, fit;  /* fit: 0 when no light is removed */
  int *up, *measured;
  double **level;
};

/*
 * alloc_background, measure_gap, measured_gaps, order_background: the
 * smooth surface of scattered light, fitted to the gaps between the
 * orders.
 *
 * Given:    the frame; geometry[1..norders] of every order; fit, 0 for a
 *           background of zero; i, a gap 0..norders-2; o, an order.
 * Returned: alloc_background: *bg with the orders sorted and no gap
 *           measured (free_background releases it); measure_gap: gap i's
 *           levels; measured_gaps: how many are; order_background: the
 *           light under order o at row r of column c, a[c] + b[c] (r -
 *           yc[c]), into a[1..npix1] and b[1..npix1].
 *
 * Notes:
 * 1. A gap is the rows between two orders' slits, 3 rows clear of
 *    either edge, where both orders are usable and at least 3 rows
 *    remain.  Its level in each block of 32 columns is the median of the
 *    gap's pixels in every other row of every eighth column of the
 *    block, a running median of three blocks smooths the levels along x,
 *    and a column's level is interpolated linearly between the blocks'
 *    centres (held beyond the outermost).
 * 2. Under an order the light is interpolated linearly in y between the
 *    nearest measured gap below and above it; beside the outermost it is
 *    extrapolated along the line through the two nearest (held flat with
 *    a single gap).  Without any gap it is zero.
 * 3. Each gap and each order may be worked on its own thread.
 */
void alloc_background(struct Background *bg, const struct OrderGeometry *geometry, int norders, int npix1, int fit);
void free_background(struct Background *bg);
void measure_gap(const struct RawFrame *f, const struct OrderGeometry *geometry, struct Background *bg, int i);
int measured_gaps(const struct Background *bg);
void order_background(const struct OrderGeometry *geometry, const struct Background *bg, int o, double *a, double *b);

/* ------------------------------------------------------------- columns -- */

/* One order's window in memory: data[c][k] is row r0[c] + k of column c
   with the scattered light (and, once fitted, the sky) removed, rest[c][k]
   what was removed, sky[c][k] the sky's part of it, light[c][k] the
   slit's light there (slit_light); s(c, k) = r0[c] + k - yc[c].  Made for
   the tallest window of the frame's orders, and used for each in turn. */
struct OrderWindow {
  double **data, **rest, **sky, **light;  /* [1..npix1][0..height-1] */
  int height;
};

void alloc_order_window(struct OrderWindow *w, int npix1, int height);
void free_order_window(struct OrderWindow *w, int npix1, int height);

/* Fills the window of an order from the frame, the scattered light
   a[c] + b[c] (r - yc[c]) removed (order_background). */
void fill_order_window(const struct RawFrame *f, const struct OrderGeometry *g, const double *a, const double *b,
                       struct OrderWindow *w);

/* ------------------------------------------------------------ the source -- */

/* The source along the slit, from the order's summed profile: its centre
   and full width at half maximum (rows), whether it is point-like (it
   leaves rows of sky beside it) and the rows it is extracted from,
   centre -+ half (all the window for a source that fills the slit). */
struct SourcePlace {
  int point;
  double centre, fwhm;
  double from, to;  /* offsets bounding the source's rows */
  double signal, noise;  /* the order's summed counts and their noise */
};

/*
 * source_place: where the source lies along the slit of one order.
 *
 * Given:    the frame; the order's geometry and window; aperture, the
 *           half-width of the source's rows in FWHM.
 * Returned: *p.
 *
 * Notes:
 * 1. The window's pixels of every sixteenth usable column (every column
 *    of an order with fewer than 256, or whose profile does not then peak
 *    50 times its noise above its lowest level) are binned by offset in quarter rows,
 *    each bin the median of its pixels, so that no cosmic ray moves it.
 *    Where the slit passes all the light (99%), the profile must peak 10
 *    times its noise above its lowest level there and at twice that level
 *    or more, and its half-maximum width must stay below 0.4 of the
 *    slit's height, for the source to be point-like; its centre is then
 *    the middle of the half-maximum points.  The order's signal and
 *    noise are the medians' sum over all its pixels and the noise of
 *    that sum.
 */
void source_place(const struct RawFrame *f, const struct OrderGeometry *g, const struct OrderWindow *w,
                  double aperture, struct SourcePlace *p);

/*
 * source_offset: the source's centre along the slit, refined: the centroid
 * of the order's sky-subtracted pixels in a Gaussian window of the
 * source's width, moved onto the centroid until it stands still (for a
 * source that fills the slit, the plain centroid).
 *
 * Given:    the frame; geometry and window (data already free of sky); p;
 *           mask[c][k], the pixels the optimal extraction kept (0) and
 *           left out, or null.
 * Returned: the offset in rows.
 *
 * Notes:
 * 1. The pixels are binned by offset in twentieths of a row: with a
 *    mask, each bin's mean of the pixels kept; without, the median of
 *    each bin's pixels in every other column (every column of an order
 *    with fewer than 256), so that no cosmic ray moves it.
 */
double source_offset(const struct RawFrame *f, const struct OrderGeometry *g, const struct OrderWindow *w,
                     const struct SourcePlace *p, unsigned char **mask);

/* ----------------------------------------------------------------- sky -- */

/* The sky of one column: sky(s) = slit_light(s) times the sum over j of
   coef[j] s^j (j = 0..degree), and the covariance of the coefficients;
   degree -1: no sky. */
struct ColumnSky {
  int degree;
  double coef[3];
  double covar[3][3];
};

/*
 * fit_column_sky: the sky of column c from the rows of the slit beside the
 * source, and it removed from the column's window.
 *
 * Given:    the frame; geometry, window (scattered light removed); the
 *           source's place; degree, the most the fit may use (0..2, -1
 *           for none); reject, the threshold of a deviant pixel in sigma.
 * Returned: *sky; w->data[c][..] with the sky removed.
 *
 * Notes:
 * 1. Sky rows are the rows outside the source's where the slit passes
 *    at least half the light; the sky follows the slit's light there, so
 *    that rows at its blurred edges take their share.  A slope (or
 *    curvature) is fitted only when at least two sky rows lie on either
 *    side of the source; otherwise a constant.  Without a sky row the
 *    sky is that of the column before (previous, may be null: no sky).
 * 2. Round after round the worst deviant pixel (worst_deviant) beyond
 *    reject sigma of the fit (model variances) is left out, while more
 *    rows than terms remain.
 * 3. Before the first fit, a sky pixel that stands above both its
 *    neighbours along x by reject sigma and three times their level is
 *    left out: no light through the spectrograph is that sharp, and a
 *    cosmic-ray hit may cover most sky rows of one side, pulling the
 *    first fit so far that the rounds of note 2 could not mend it.
 */
void fit_column_sky(const struct RawFrame *f, const struct OrderGeometry *g, struct OrderWindow *w, int c,
                    const struct SourcePlace *p, int degree, double reject, const struct ColumnSky *previous,
                    struct ColumnSky *sky);

/* The sky at offset s where the slit passes the share light of a source
   filling it; the terms of sky_at's polynomial times that light,
   weighted and added into basis_sum[0..2]; and the variance that the
   sky's fit adds to a sum of the sky weighted so (basis_sum). */
inline double sky_at(const struct ColumnSky *sky, double s, double light) {
  if (sky->degree < 0) return 0.0;
  double v = 0.0;
  for (int j = sky->degree; j >= 0; --j) v = v * s + sky->coef[j];
  return v * light;
}
inline void add_sky_terms(double s, double light, double weight, double *basis_sum) {
  basis_sum[0] += weight * light;
  basis_sum[1] += weight * light * s;
  basis_sum[2] += weight * light * s * s;
}
double sky_variance(const struct ColumnSky *sky, const double *basis_sum);

/* ------------------------------------------------------------- profile -- */

/* The source's profile along the slit as a smooth function of column and
   offset: cubic B-splines in s with knots every half row over
   [from, to], whose coefficients are Legendre series in x. */
struct Profile {
  double from, step;  /* the knots: from + k * step */
  int nbasis;         /* B-splines */
  int ncoef;          /* Legendre terms per B-spline */
  double **a;         /* [1..nbasis][1..ncoef] */
  double umin, umax;  /* the columns the Legendre variable is scaled over */
};

/*
 * fit_profile: the profile of one order.
 *
 * Given:    the frame; geometry and window (sky removed); the source's
 *           place; the sum of each column norm[1..npix1] (0 where not
 *           usable); mask[c][k] non-zero for pixels to leave out (may be
 *           null); prior[c][k], the shares of an earlier profile that the
 *           weights' model takes (null: a guess from the source's place);
 *           smooth_sky[1..npix1], the columns' skies smoothed along x;
 *           step, the fit reads every step-th column; degree of the
 *           series in x.
 * Returned: *prof allocated (free_profile) and filled.
 *
 * Notes:
 * 1. Each block of 64 columns (or 16 times the step, when wider) is
 *    fitted on its own: the pixels' shares
 *    of their column's smoothed sum (smooth_along_x, which follows the
 *    blaze but hardly the column's own noise) against the B-splines,
 *    weighted by their inverse model variance (the smoothed sum's share,
 *    the scattered light and the smoothed sky: never the pixels' own
 *    counts nor the column's own sky, whose noise would tilt the weights
 *    with the data and bias the shape), with a light penalty on the
 *    coefficients' second differences where few pixels constrain them,
 *    and the two outermost coefficients at either end leaning towards 0
 *    (the source's rows end where it has faded).  Pixels further than 8
 *    sigma from a block's fit are left out and the block fitted again.  A faint order takes fewer, wider blocks: each block's counts stand 300 times their
 *    noise (p->signal, p->noise over the whole order), down to a single
 *    block.  Without a prior the model is a Gaussian of the source's
 *    width at its centre (an even share over a slit it fills).
 * 2. Each coefficient is then a Legendre series in x fitted to the
 *    blocks, weighted by how strongly each block constrains it, with at
 *    most one term for every two blocks.
 */
void fit_profile(const struct RawFrame *f, const struct OrderGeometry *g, const struct OrderWindow *w,
                 const struct SourcePlace *p, const double *norm, unsigned char **mask, double **prior,
                 const struct ColumnSky *smooth_sky, int step, int degree, struct Profile *prof);
void free_profile(struct Profile *prof);

/* The profile of column c at the rows of its window: share[k] for
   k = 0..height-1, zero outside the source's rows, not below zero,
   summing to 1; false when it has no positive value there.  work holds
   nbasis values. */
int profile_shares(const struct Profile *prof, const struct OrderGeometry *g, const struct SourcePlace *p, int c,
                   double *work, double *share);



/* ----------------------------------------------------------- extraction -- */

/* One extracted value and its variance. */
struct Extracted {
  double value, variance;
  int rejected;  /* pixels left out as cosmic-ray hits */
};

/*
 * optimal_column: the profile-weighted extraction of one column, with
 * rejection of deviant pixels.
 *
 * Given:    the frame; geometry and window (sky removed) and column c;
 *           share[0..height-1] (profile_shares); sky, the column's sky,
 *           and smooth_sky, the sky smoothed along x; the source's place;
 *           level, the source's counts in the column smoothed along x;
 *           reject, the threshold in sigma; mask[0..height-1], set here
 *           (1: left out).
 * Returned: the value and its variance.
 *
 * Notes:
 * 1. value = sum m P D / W / sum m P^2 / W over the source's rows, with
 *    weights from W, the variance of a pixel whose counts are the smooth
 *    model (level P, the scattered light and smooth_sky): never from the
 *    column's own estimate or its own sky, whose errors would otherwise
 *    tilt the weights with the data and bias faint columns.
 * 2. A pixel's deviation is measured against V, the variance of the
 *    column's own model (value P, scattered light, sky); the worst
 *    deviant pixel (worst_deviant), when beyond reject sigma, is left
 *    out and the column extracted again, while more than half the
 *    source's rows remain.
 * 3. The variance is sum m (P / W)^2 V / (sum m P^2 / W)^2, the share of
 *    the sky's fit added.
 */
struct Extracted optimal_column(const struct RawFrame *f, const struct OrderGeometry *g, const struct OrderWindow *w,
                                int c, const double *share, const struct ColumnSky *sky,
                                const struct ColumnSky *smooth_sky, const struct SourcePlace *p, double level,
                                double reject, unsigned char *mask);

/*
 * sum_column: the plain sum of column c over the source's rows and its
 * variance (photon and read noise of the counts summed, and the share of
 * the sky's fit).
 */
struct Extracted sum_column(const struct RawFrame *f, const struct OrderGeometry *g, const struct OrderWindow *w,
                            int c, const struct ColumnSky *sky, const struct SourcePlace *p);

/*
 * worst_deviant: the pixel to leave out next.
 *
 * Given:    z[0..n-1], each pixel's deviation from its model in sigma;
 *           mask[0..n-1], non-zero for pixels already left out; reject.
 * Returned: the pixel of the largest z above reject; when there is none,
 *           the one of the most negative z below -reject; -1 when no pixel
 *           lies beyond reject.
 *
 * Notes:
 * 1. Cosmic-ray hits add light; a fit they inflate pushes good pixels
 *    below the model, which must not go before the hits.
 */
int worst_deviant(const double *z, const unsigned char *mask, int n, double reject);

/* The rows k0..k1 of column c's window that belong to the source's
   (k1 < k0 when none do). */
void source_rows(const struct OrderGeometry *g, const struct SourcePlace *p, int c, int *k0, int *k1);
