/*
 * order.h -- one order of a raw frame extracted: the step that extract's
 * main runs per order, over the routines of extract.h.
 */
#pragma once

#include "programs/extract/extract.h"

/* How the orders are extracted. */
struct ExtractSettings {
  int optimal;      /* 1: optimal; 0: sum */
  int sky;          /* the sky's degree along the slit, -1 for none */
  double reject;    /* of deviant pixels, in sigma */
  double aperture;  /* half-width of the source's rows, in FWHM */
  int profile;      /* degree of the profile's polynomials along x */
};

/* What one order's extraction found. */
struct OrderReport {
  int dead = 0;          /* no signal: its row is 0 */
  int point = 0;         /* the source leaves sky beside it */
  int sky_degree = -1;   /* the highest degree of sky fitted in a column */
  double offset = 0.0;   /* the source's centre along the slit, rows */
  double fwhm = 0.0;     /* its width, rows */
  double signal = 0.0, noise = 0.0;
  long rejected = 0;     /* pixels left out as cosmic-ray hits */
  long pixels = 0;       /* of the source's rows, extracted optimally */
};

/* The working arrays of one order's extraction, made once for the
   tallest window of the frame's orders and used for each in turn. */
struct OrderWork {
  struct OrderWindow w;
  unsigned char **mask;              /* [1..npix1][0..height-1] */
  double **prior;                    /* [1..npix1][0..height-1] */
  struct ColumnSky *sky, *smooth_sky;  /* [1..npix1] (element 0 unused) */
  double *values, *variances, *level;  /* [1..npix1] */
  double *back_a, *back_b;             /* [1..npix1]: the scattered light (order_background) */
  int npix1, height;
};

void alloc_order_work(struct OrderWork *work, int npix1, int height);
void free_order_work(struct OrderWork *work);

/*
 * extract_order: order o of the frame.
 *
 * Given:    the frame; geometry[1..norders], every order's; bg, the gaps'
 *           scattered light, measured; o; the settings; work, arrays for
 *           a window at least as tall as order o's.
 * Returned: value[0..npix1-1] and variance[0..npix1-1] (0 outside the
 *           usable columns, and everywhere for an order without signal);
 *           when model is not null, the model of the order's window
 *           pixels in model[0..npix1*npix2-1] (scattered light, sky and,
 *           extracted optimally, the profile times the value; NaN at the
 *           pixels left out); *report.
 *
 * Notes:
 * 1. The window's pixels, free of scattered light (order_background),
 *    give the source's
 *    place; an order whose summed counts stand less than five times
 *    their noise above zero has no signal.  Then the sky is removed
 *    column by column and the source's offset refined; the sum is the
 *    first estimate of every column.
 * 2. optimal: a first profile fitted to every step-th column (as many
 *    as keep 150 times the noise in each block of the fit, at most every
 *    sixteenth) with weights from a guessed profile, an extraction of those
 *    columns that marks their deviant pixels, the profile fitted again
 *    without them and with weights from the first, and every column
 *    extracted with it, rejecting afresh.  The source's offset then comes
 *    from the pixels the extraction kept.
 */
void extract_order(const struct RawFrame *f, const struct OrderGeometry *geometry, const struct Background *bg, int o,
                   const struct ExtractSettings *s, struct OrderWork *work, float *value, float *variance,
                   float *model, struct OrderReport *report);
