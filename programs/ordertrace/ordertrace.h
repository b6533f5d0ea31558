/*
 * ordertrace.h -- the routines of ordertrace: slit images found across a
 * band of columns, each followed column by column along its order, and
 * its centre fitted with rejection.
 *
 * Pixel positions are fractional row and column numbers counted from 1
 * (row j's centre at j); the frame is pixels[0..npix1*npix2-1], row after
 * row.
 */
#pragma once

#include "programs/common/order_table.h"

/* The flat in memory. */
struct FlatFrame {
  const float *pixels;
  int npix1, npix2;
};

/* A slit image across a band: its lower and upper edge (rows, where the
   light crosses half its level), its level above the gaps beside it and
   the noise of one pixel on it. */
struct SlitImage {
  double lo, hi;
  double height, pixel_noise;
};

/* A slit image cut by the frame's lower (side -1) or upper (side +1)
   edge: the one edge of it that lies on the frame. */
struct CutImage {
  int side;
  double edge;
};

/*
 * band_profile: the median of each row over a band of columns, and its
 * noise.
 *
 * Given:    the flat; columns c0..c1 (1 <= c0 <= c1 <= npix1).
 * Returned: level[1..npix2], the median of each row over the band;
 *           noise[1..npix2], its standard error, 1.2533 times the robust
 *           sigma of the row's pixels (1.4826 times their median absolute
 *           deviation from the median) over the square root of their
 *           number.
 *
 * Notes:
 * 1. Measured on the frame itself, the noise needs neither gain nor read
 *    noise; the median leaves out cosmic-ray hits.
 */
void band_profile(const FlatFrame *f, int c0, int c1, double *level, double *noise);

/*
 * find_slit_images: the slit images of a band profile.
 *
 * Given:    level[1..n], noise[1..n] from band_profile over band_columns
 *           columns; threshold, in noise sigma; min_rows, the least
 *           height of a slit image; room, the capacity of images[] (cut[]
 *           holds two).
 * Returned: the number of slit images, images[0..] from the lowest up;
 *           *ncut and cut[0..*ncut-1], the slit images the frame's edges
 *           cut (at most one per edge).
 *
 * Notes:
 * 1. An edge is a local extreme of the difference between neighbouring
 *    rows that exceeds threshold times its noise (the median over nine
 *    rows around it, so that the spread of the band across a steep edge
 *    does not hide the edge); its place is the centroid of the
 *    differences within two rows.  A rising edge followed by a falling
 *    one is a slit image when it is min_rows high or more and its level
 *    stands threshold noise above the rows beside it.
 * 2. A falling edge with no rising edge below it, within the typical
 *    height of a slit image from the frame's first row, is a slit image
 *    the lower edge cuts; likewise a rising edge near the last row.
 */
int find_slit_images(const double *level, const double *noise, int n, double threshold, double min_rows,
                     int band_columns, int room, struct SlitImage *images, int *ncut, struct CutImage *cut);

/* One order followed along the frame: per column 1..npix1, whether it was
   measured (good), its centre and edges (rows). */
struct FollowedOrder {
  int first, last;                    /* columns of the first and last good measurement; 0 when none */
  int ngood;
  int *good;                          /* [1..npix1] */
  double *centre, *lo, *hi;           /* [1..npix1] */
  double *spread;                     /* [1..npix1]: the edges' mean second moment, rows squared */
};

void alloc_followed_order(struct FollowedOrder *f, int npix1);
void free_followed_order(struct FollowedOrder *f, int npix1);

/*
 * follow_order: one order followed from the band's column outward to both
 * sides, column by column.
 *
 * Given:    the flat; image, the slit image found at column c_start;
 *           significance, the least height of an edge in its noise.
 * Returned: *out filled (out allocated for npix1 columns).
 *
 * Notes:
 * 1. Each column is the median of three (c-1, c, c+1).  An edge is the
 *    centroid of the differences of neighbouring rows within 3 rows of
 *    its prediction, taken twice; the predictions come from a straight
 *    line through the last 24 good centres and the slit's height found
 *    in the band.  For the pixel-integrated light of a slit edge this
 *    centroid is exact whatever the edge's phase in the pixels.
 * 2. A column is good when both edges stand significance times their
 *    noise (three pixel noises of the band) above zero and the slit
 *    image's height lies within 2 rows of the band's.
 * 3. The walk ends where a window would leave the frame, or after 32
 *    columns in a row that are not good.
 */
void follow_order(const FlatFrame *f, const struct SlitImage *image, int c_start, double significance,
                  struct FollowedOrder *out);

/*
 * fit_centre: the Legendre series of the centre through the good columns,
 * with rejection.
 *
 * Given:    followed, from follow_order; the table's geometry (t->start,
 *           t->step) and its ncoef; o, the row of t to fill; reject, the
 *           rejection threshold in rms.
 * Returned: t->xmin, xmax (world x of the first and last good column),
 *           coef[o][1..ncoef], rms, nfit, edge_lo and edge_hi of row o;
 *           the number of columns rejected.
 *
 * Notes:
 * 1. Fitted in world coordinates over u = (2x - xmin - xmax) / (xmax -
 *    xmin); after each fit every column whose residual exceeds reject
 *    times the rms of the kept ones is rejected and the rest fitted
 *    again, until a fit rejects none, would leave fewer than 3 * ncoef
 *    columns, or ten rounds of rejection have passed.
 * 2. The edges are the medians, over the kept columns, of the measured
 *    edges about the fitted centre; the edges' width (the sigma of a
 *    Gaussian blur of the slit's sharp edge) is the root of the median
 *    second moment less 1/6 row squared, which the pixels and the
 *    differencing add.
 */
int fit_centre(const struct FollowedOrder *followed, int npix1, double reject, struct OrderTable *t, int o);
