/*
 * echelle.h -- pieces shared by the flux programs (fluxgain, fluxapply,
 * fluxapply_rows): registration and input refusal, keyword reading, the
 * echelle order frame's geometry and wavelength grid, tabulated curves, the
 * extinction correction and the descriptor copies of the output frames.
 *
 * Pixel rows and wavelength grids are zero-based; keyword and descriptor
 * elements are numbered from 1, and the per-order vectors wstart and nptot
 * are kept so that wstart[o + 1] is WSTART(o + 1).
 */
#pragma once

/* ------------------------------------------------------------- the run -- */

/* Registers the program with the environment and writes its name and a
   newline to standard output. */
void start_program(const char *name);

/* Refuses the program's input: writes "PROGRAM: INPUT: reason" (reason
   formatted as by printf) to standard error and ends the program with exit
   status 2 through the environment, which removes any output not yet
   closed. */
[[noreturn]] void refuse_input(const char *input, const char *reason_format, ...)
    __attribute__((format(printf, 2, 3)));

/* ------------------------------------------------------------ keywords -- */

/* A name keyword of at most 60 characters into name[0..63]. */
void read_name_keyword(const char *key, char *name);

/* The parameter keywords: INPUTI[1..8], INPUTR[1..8], INPUTD[1..8] into
   the zero-based arrays inputi[0..7], inputr[0..7], inputd[0..7], and
   DEBUG into *debug. */
void read_parameter_keywords(int *inputi, float *inputr, double *inputd, int *debug);

/* ------------------------------------------------------ the order frame -- */

/* START and STEP (2 doubles each) and NPIX (2 ints) of frame imno.  A
   one-dimensional frame has NPIX(2) = 1. */
void read_frame_geometry(int imno, double *start, double *step, int *npix);

/* WSTART and NPTOT of frame imno (named name), nasked values of each, into
   wstart[1..nasked] and nptot[1..nasked].  The first norders values are
   used: refuses a descriptor shorter than that, and an NPTOT among them
   outside 0..npix1, since the programs read and write rows of npix1
   pixels. */
void read_order_descriptors(int imno, const char *name, int nasked, int norders, int npix1,
                            double *wstart, int *nptot);

/* Refuses a response frame (imno, named name) whose rows are not npix1
   pixels long or that has fewer than nrows rows. */
void check_response_geometry(int imno, const char *name, int npix1, int nrows);

/* Refuses a wavelength step (as the float the correction uses) or an
   exposure time of zero, which would turn every pixel infinite; frame names
   the input frame that carries STEP. */
void check_step_and_exposure(const char *frame, float step, float exptime);

/* Pixel count npix1 * nrows of a new frame; refuses one that an int cannot
   hold (frame named name). */
int frame_size(const char *name, int npix1, int nrows);

/* The wavelength of pixel j of an order: lambda[j] = j * step + wstart,
   j = 0..n-1, in double precision. */
void order_wavelengths(double wstart, double step, int n, double *lambda);

/* The progress line "calculate response: order %d - %d pixels" for order
   number order (counted from 1) with n pixels, and the blank line that
   clears it at the end. */
void show_order_progress(int order, int n);
void clear_order_progress(void);

/* Copies NAXIS, NPIX, START, STEP, IDENT, CUNIT, LHCUTS, WSTART and NPTOT
   from frame in to frame out, sets LHCUTS(1..2) to 0.0, 0.0 and, when
   bulk is non-zero, copies the input's further descriptors as well. */
void copy_order_descriptors(int in, int out, int bulk);

/* ---------------------------------------------------- tabulated curves -- */

/*
 * Knots of a curve from the selected rows of table `table`, in table order:
 * the column labelled xlabel gives x[1..*m], the column labelled ylabel
 * gives y[1..*m].  *x and *y receive dvectors over 0..nrow (nrow = the
 * table's row count), which the caller keeps until the end.
 *
 * Notes:
 * 1. The table is opened for reading and writing, as the environment's
 *    tables are, but nothing is written: the file stays as it was.
 * 2. Refused, with a message naming the table: a label that is not found,
 *    fewer than two selected rows, and abscissae that do not stand in
 *    strictly ascending order (a spline cannot pass through them).
 */
void read_table_curve(const char *table, const char *xlabel, const char *ylabel, double **x,
                      double **y, int *m);

/* ----------------------------------------------------- the correction -- */

/* Replaces the extinctions k[0..n-1] of an order by their extinction
   factors 10^(airmass * k / 2.5), each computed in double and stored as a
   float (held in the same doubles): every row of the order uses them. */
void extinction_factors(float airmass, double *k, int n);

/*
 * Flux-calibrates the frame in_s into the new frame out_s: extinction
 * table in_e with column in_col, response frame in_f (one row per order),
 * INPUTR in inputr[0..7] (air mass, gain, -, exposure time), the frame
 * holding rows_per_order consecutive rows per order (at least 1).  Every
 * row of order o is calibrated with the order's wavelength grid,
 * extinction and response row; pixels from NPTOT on, and rows past the
 * last whole order, are 0.0.  DEBUG above 1 prints the diagnostic lines,
 * otherwise a progress line per order.  The frames are closed at the end.
 */
void calibrate_order_frame(const char *in_s, const char *in_e, const char *in_col, const char *in_f,
                           const char *out_s, const float *inputr, int debug, int rows_per_order);

/*
 * Flux-calibrates one row: for j = 0..n-1,
 *   out[j] = ((e[j] * counts[j]) * gain) / (step * exptime) / response[j]
 * with e[j] the extinction factors and step the wavelength step stored as
 * a float; in double, out[j] stored as a float.  A response that is zero or
 * not a number gives out[j] = 0.0.
 */
void calibrate_row(const float *counts, const float *response, const double *e, int n,
                   float gain, float step, float exptime, float *out);
