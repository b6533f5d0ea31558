/*
 * flux.h -- flux calibration shared by fluxgain, fluxapply and
 * fluxapply_rows: tabulated curves, the extinction correction, and the
 * calibration of a row and of a whole order frame.
 */
#pragma once

/* ---------------------------------------------------- tabulated curves -- */

/* The knots of a curve: x[1..m], y[1..m], held in vectors over
   0..capacity. */
struct TableCurve {
  double *x, *y;
  int m, capacity;
};

/*
 * read_table_curve: a curve from the selected rows of two table columns.
 *
 * Given:    table, the table's name; xlabel and ylabel, the column labels.
 * Returned: *curve, the selected rows in table order as knots 1..m; the
 *           vectors are the caller's, released with free_table_curve.
 *
 * Notes:
 * 1. The table is opened for reading and writing, as the environment's
 *    tables are, but nothing is written: the file stays as it was.
 * 2. Refused, with a message naming the table: a label that is not found,
 *    a selected element that is null or not a finite number (naming the
 *    column and row), fewer than two selected rows, and abscissae that do
 *    not stand in strictly ascending order (a spline cannot pass through
 *    them).
 */
void read_table_curve(const char *table, const char *xlabel, const char *ylabel,
                      struct TableCurve *curve);
void free_table_curve(struct TableCurve *curve);

/* ----------------------------------------------------- the correction -- */

/*
 * check_calibration_setup: refuses a setup that would make every
 * calibrated value wrong, and warns of a frame whose own exposure time
 * differs from the one given.
 *
 * Given:    frame_id and frame, the input frame (open) and its name; step,
 *           its STEP(1) as the float the correction uses; exptime and gain,
 *           INPUTR(4) and INPUTR(2).
 * Returned: only when the setup is usable.
 *
 * Notes:
 * 1. Refused: a step that is zero, below 0 or not finite; an exposure time
 *    that is zero or below 0; a gain that is not above 0.  Each would turn
 *    every pixel infinite, not a number, negative or zero.
 * 2. A frame that records its own EXPTIME (a descriptor, or the header card
 *    of a frame from another tool) that differs from INPUTR(4) gets the
 *    warning "warning: FRAME: its EXPTIME is A s, INPUTR(4) gives B s: the
 *    calibration uses INPUTR(4)": a keyword file copied from another
 *    exposure would otherwise scale the flux without a word.
 */
void check_calibration_setup(int frame_id, const char *frame, float step, float exptime, float gain);

/* Replaces the extinctions k[0..n-1] of an order by their extinction
   factors 10^(airmass * k / 2.5), each computed in double and stored as a
   float (held in the same doubles): every row of the order uses them. */
void extinction_factors(float airmass, double *k, int n);

/*
 * calibrate_row: flux-calibrates one row.
 *
 * Given:    counts[0..n-1], response[0..n-1], the extinction factors
 *           e[0..n-1]; gain, step (the wavelength step as a float) and
 *           exptime.
 * Returned: out[0..n-1], with
 *             out[j] = ((e[j] * counts[j]) * gain) / (step * exptime) / response[j]
 *           formed in double and stored as a float; a response that is
 *           zero or not a number gives out[j] = 0.0.
 */
void calibrate_row(const float *counts, const float *response, const double *e, int n,
                   float gain, float step, float exptime, float *out);

/* The variance of calibrated values: out[j] = var[j] * f[j]^2 with the
   factor f[j] = ((e[j] * gain) / (step * exptime)) / response[j] that
   calibrate_row applies to the counts, formed in double and stored as a
   float; 0.0 where the response is zero or not a number. */
void calibrate_variance_row(const float *var, const float *response, const double *e, int n, float gain,
                            float step, float exptime, float *out);

/* The frames of a calibration: the spectrum in_s, the extinction table
   in_e and its column in_col, the response in_f, the result out_s; and,
   optionally (empty names: none), the spectrum's variance in_v (counts
   squared) and the result's variance out_v. */
struct CalibrationFiles {
  const char *in_s, *in_e, *in_col, *in_f, *out_s, *in_v, *out_v;
};

/* The optional keywords IN_V and OUT_V (in_v[0..63], out_v[0..63]; empty
   when left out); one without the other is refused. */
void read_variance_keywords(char *in_v, char *out_v);

/*
 * calibrate_order_frame: the flux calibration of fluxapply and
 * fluxapply_rows.
 *
 * Given:    files: the frame in_s, holding rows_per_order (>= 1)
 *           consecutive rows per order; the extinction table in_e and its
 *           column in_col; the response frame in_f (one row per order);
 *           the optional variance in_v; inputr[0..7], the INPUTR keyword
 *           (air mass, gain, -, exposure time); debug.
 * Returned: the new frame out_s: every row of order o calibrated with the
 *           order's wavelength grid, extinction and response row; pixels
 *           from NPTOT on, and rows past the last whole order, 0.0.  With
 *           in_v, the new frame out_v holds the calibrated values'
 *           variance (calibrate_variance_row) in the same layout.  DEBUG
 *           above 1 prints the diagnostic lines, otherwise a progress line
 *           per order.  The frames are closed at the end.
 *
 * Notes:
 * 1. in_v must have in_s's row length and rows; it is refused otherwise.
 */
void calibrate_order_frame(const struct CalibrationFiles *files, const float *inputr, int debug,
                           int rows_per_order);
