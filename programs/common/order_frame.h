/*
 * order_frame.h -- the echelle order frame: its geometry, the per-order
 * descriptors WSTART and NPTOT, the wavelength grid of an order, progress
 * lines, and the descriptors carried to an output frame.
 *
 * Pixel rows and wavelength grids are zero-based; descriptor elements are
 * numbered from 1, and the per-order vectors wstart and nptot are kept so
 * that wstart[o + 1] is WSTART(o + 1).
 */
#pragma once

/* START and STEP (2 doubles each) and NPIX (2 ints) of frame imno (named
   name).  A one-dimensional frame has NPIX(2) = 1; a frame of more than
   two axes is refused. */
void read_frame_geometry(int imno, const char *name, double *start, double *step, int *npix);

/*
 * read_order_descriptors: WSTART and NPTOT of an order frame.
 *
 * Given:    frame imno (named name); nasked, the values asked of each
 *           descriptor; norders (<= nasked), the orders used; npix1, the
 *           row length; step, the wavelength step STEP(1).
 * Returned: wstart[1..nasked], nptot[1..nasked] (as many as the frame
 *           holds).
 *
 * Notes:
 * 1. Refused: a descriptor with fewer than norders values; an NPTOT
 *    among the first norders outside 0..npix1, since the programs read and
 *    write rows of npix1 pixels; a WSTART that is not finite, or an order
 *    whose first or last wavelength lies beyond +-kMaxWavelength (no
 *    spectrum reaches there, and the tables' extrapolation would overflow).
 */
void read_order_descriptors(int imno, const char *name, int nasked, int norders, int npix1,
                            double step, double *wstart, int *nptot);

/*
 * order_descriptor_fault: whether one order's WSTART and NPTOT break the
 * rules of an order frame.
 *
 * Given:    o, the order's number from 1 (for the message); wstart and
 *           nptot, its descriptors (nptot as the number the frame holds);
 *           npix1, the row length; step, STEP(1); why[0..size-1].
 * Returned: 0 when the order is usable; otherwise 1, with the reason as a
 *           terminated text in why.
 *
 * Notes:
 * 1. The rules of read_order_descriptors, for tools that read an order
 *    frame whole and must not end the program: NPTOT inside 0..npix1,
 *    WSTART finite, both ends of the order within +-kMaxWavelength.
 */
int order_descriptor_fault(int o, double wstart, double nptot, int npix1, double step, char *why, int size);

/* The largest wavelength an order may reach, in either sign: 1e10, a metre
   in angstrom. */
extern const double kMaxWavelength;

/*
 * check_response_grid: refuses a response frame that is not on the
 * spectrum's pixel grid, since the calibration divides pixel by pixel.
 *
 * Given:    the response frame imno (named name); the spectrum's row length
 *           npix1, its orders norders, its STEP(1) step and its
 *           wstart[1..norders], nptot[1..norders].
 * Returned: only when the response fits.
 *
 * Notes:
 * 1. Refused: rows that are not npix1 pixels long, fewer than norders rows;
 *    and, where the response carries STEP, WSTART and NPTOT (as fluxgain
 *    writes them), another step, or an order whose first wavelength lies
 *    more than a thousandth of a pixel from the spectrum's, or whose NPTOT
 *    differs: such a response belongs to another wavelength grid, and
 *    dividing by it would shift or stretch every order.  The message names
 *    the order.
 * 2. A response without those descriptors (from another tool) is taken on
 *    trust, as its geometry allows.
 */
void check_response_grid(int imno, const char *name, int npix1, int norders, double step, const double *wstart,
                         const int *nptot);

/* The pixels of frame imno (named name), npix1 x npix2, read whole into
   pixels[0..npix1 * npix2 - 1] (fvector, released with free_fvector over
   the same range); a frame that an int cannot count is refused. */
float *read_whole_frame(int imno, const char *name, int npix1, int npix2);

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

/* ------------------------------------------------------------ units -- */

/* The units of the frames the programs write, as FITS writes units: counts;
   flux densities (erg cm-2 s-1 per angstrom) and their variance; the flux
   response (electrons per erg cm-2) and the photon response (electrons
   per photon). */
extern const char kCountsUnit[], kCountsVarianceUnit[], kFluxUnit[], kFluxVarianceUnit[], kFluxResponseUnit[],
    kPhotonResponseUnit[];

/* Says what the new frame imno holds: the header card BUNIT = bunit and,
   where wavelength is non-zero (an order frame on a wavelength grid),
   CTYPE1 = 'WAVE' and CUNIT1 = 'Angstrom': pixel j of order o then lies at
   WSTART(o) + j * STEP(1), the order's start in its descriptor WSTART.
   Call it after the descriptors are copied: it replaces what a bulk copy
   brought. */
void label_frame(int imno, const char *bunit, int wavelength);

/* Copies NAXIS, NPIX, START, STEP, IDENT, CUNIT, LHCUTS, WSTART and NPTOT
   from frame in to frame out, sets LHCUTS(1..2) to 0.0, 0.0 and, when
   bulk is non-zero, copies the input's further descriptors as well. */
void copy_order_descriptors(int in, int out, int bulk);
