/*
 * identify.h -- the routines of identify: the lamp summed along each
 * order's trace, the peaks of those spectra, the vote that finds m lambda
 * at the centre and its change per pixel, the low-order fit of m lambda
 * over x and m, the matching of peaks and catalogue lines, and the choice
 * of the lines for arcsolve's line table.
 *
 * Positions along x are fractional column numbers counted from 1 (column
 * c's centre at c); rows likewise.  The grating equation makes m lambda
 * nearly one smooth function of x for every order: that is what the vote
 * and the fit use.
 */
#pragma once

#include "programs/common/order_table.h"

/* ------------------------------------------------------ order spectra -- */

/*
 * sum_along_trace: the lamp summed across the slit along one order.
 *
 * Given:    pixels[0..npix1*npix2-1], row after row; t, the order table
 *           (traced on a frame of npix1 x npix2); o, 1..t->norders; gain
 *           (electrons per count, above 0) and ron (read noise, electrons).
 * Returned: per column c = 1..npix1: flux[c], the counts of the rows
 *           between the slit's edges about the trace at the column's x;
 *           var[c], their variance in counts^2; valid[c], 1 where the
 *           column lies in the order's usable x range and its slit on the
 *           frame, else 0 (flux and var 0 there).
 *
 * Notes:
 * 1. Each row counts with the part of it (0 to 1) that lies between the
 *    edges, so the sum is symmetric about the trace and a tilted line's
 *    centre in it is the line's place on the trace (slit offset 0).
 * 2. The variance of a pixel of v counts is (g max(v, 0) + r^2) / g^2,
 *    weighted by the square of the row's part.
 */
void sum_along_trace(const float *pixels, int npix1, int npix2, const struct OrderTable *t, int o, double gain,
                     double ron, double *flux, double *var, int *valid);

/* ------------------------------------------------------------- peaks -- */

/* A line found in an order's spectrum: its centre (column), its height
   above the background (counts) and its Gaussian width (columns). */
struct Peak {
  double x;
  double height;
  double width;
};

/*
 * find_peaks: the lines of one order's spectrum.
 *
 * Given:    flux[1..n], var[1..n], valid[1..n] from sum_along_trace;
 *           threshold, in noise sigma; room, the capacity of peaks[].
 * Returned: the number of peaks found, peaks[1..] in ascending x (at
 *           most room).
 *
 * Notes:
 * 1. The background is the median of each block of 64 valid columns,
 *    interpolated linearly between the blocks' centres.
 * 2. A peak is a column whose height above the background exceeds
 *    threshold times its noise, above its left neighbour and not below its
 *    right one, with both neighbours valid.  A spike (a cosmic-ray hit,
 *    a hot column) is left out: both neighbours of a line hold at least a
 *    tenth of its height.
 * 3. The centre and width come from the parabola through the logarithms
 *    of the three heights (exact for a Gaussian); where a neighbour is not
 *    above the background, the parabola through the heights themselves
 *    gives the centre and the width is 0.
 */
int find_peaks(const double *flux, const double *var, const int *valid, int n, double threshold,
               struct Peak *peaks, int room);

/* ------------------------------------------------- the orders' lines -- */

/* The peaks of every order: order o (1..norders, the order table's rows)
   has the number m[o] and the peaks peak[o][1..npeak[o]], ascending in
   x; its spectrum is valid from column first[o] to last[o] (0 when
   never). */
struct OrderPeaks {
  int norders;
  int *m;
  int *npeak;
  int *first, *last;
  struct Peak **peak;
};

/* The selected catalogue lines, ascending: lambda[1..n]. */
struct Catalogue {
  int n;
  double *lambda;
};

/*
 * catalogue_range: the catalogue lines within a wavelength range.
 *
 * Given:    cat; lo <= hi.
 * Returned: the index of the first line not below lo (n + 1 when none);
 *           *end, the index of the first line above hi.  The lines lo ..
 *           hi are lambda[first .. *end - 1].
 */
int catalogue_range(const struct Catalogue *cat, double lo, double hi, int *end);

/* ----------------------------------------------------------- the vote -- */

/* The prior: m lambda at the centre column and its change per column
   there, each with a relative tolerance. */
struct Prior {
  double mlambda, dispersion;
  double tol_mlambda, tol_dispersion;
};

/* The outcome of the vote: the best cell's m lambda and dispersion, its
   votes, the mean votes of a cell, the significance of the best one, and
   the histogram's size. */
struct Vote {
  double mlambda, dispersion;
  int votes;
  double background;
  double significance;
  int ncells_mlambda, ncells_dispersion;
};

/*
 * vote_grid: the size of the vote's histogram.
 *
 * Given:    prior, with mlambda above 0, dispersion not 0 and tolerances
 *           above 0; reach, columns, above 0.
 * Returned: the number of cells, *ncells_mlambda times
 *           *ncells_dispersion (see vote_prior); both counts are capped
 *           at INT_MAX, so that a caller can refuse a grid too large
 *           before allocating it.
 */
double vote_grid(const struct Prior *prior, double reach, int *ncells_mlambda, int *ncells_dispersion);

/*
 * vote_prior: the m lambda at the centre and the dispersion that most
 * pairs of peak and catalogue line agree on.
 *
 * Given:    the peaks of every order; cat; centre, the centre column;
 *           reach, the largest distance from the centre of a peak that
 *           votes (columns); prior.
 * Returned: *v.
 *
 * Notes:
 * 1. The histogram spans the prior's tolerance in both: along m lambda
 *    in cells of one column's worth (|dispersion| of the prior), along
 *    the dispersion in steps that move m lambda by at most one cell at
 *    the reach.  For every trial dispersion D, every peak at x of order m
 *    and every catalogue line lambda that could pair with it vote for
 *    m lambda - D (x - centre).
 * 2. The true pairs gather in one cell; the others spread evenly.  The
 *    significance compares the best cell with the mean cell after the
 *    variance-stabilising root of counts (Anscombe): 2 (sqrt(best + 3/8)
 *    - sqrt(mean + 3/8)), about the number of standard deviations.
 * 3. Ties go to the first cell (lowest m lambda, then lowest dispersion).
 */
void vote_prior(const struct OrderPeaks *peaks, const struct Catalogue *cat, double centre, double reach,
                const struct Prior *prior, struct Vote *v);

/* ------------------------------------------------------------ the fit -- */

/* The most terms of the fit in x and in m (degrees 6 and 3). */
#define GRATING_MAX_X 7
#define GRATING_MAX_M 4

/*
 * m lambda = sum over j = 0..nx, i = 0..nm of a[j][i] P_j(u) P_i(v),
 * u = (x - centre) / half_x, v = (m - m_mid) / half_m, P the Legendre
 * polynomials.
 */
struct GratingFit {
  int nx, nm;
  double centre, half_x, m_mid, half_m;
  double a[GRATING_MAX_X][GRATING_MAX_M];
};

/* The fit's m lambda at column x of order m, and its change from x - 1/2
   to x + 1/2 (the dispersion per column). */
double grating_value(const struct GratingFit *f, double x, double m);
double grating_slope(const struct GratingFit *f, double x, double m);

/* One pair of a peak and a catalogue line: the order's row o, the peak's
   index in it and its x, the line's index and wavelength, the order
   number. */
struct Match {
  int o, peak, line;
  double x, lambda, m;
};

/*
 * fit_grating: the fit of m lambda over x and m through matched lines,
 * with rejection.
 *
 * Given:    match[1..n]; f with its degrees and scales set (nx, nm,
 *           centre, half_x, m_mid, half_m); reject, in robust sigma.
 * Returned: f->a filled; kept[1..n], 1 for a line the last fit used;
 *           resid[1..n], each line's residual in columns (catalogue less
 *           fit, over the fit's slope); the number kept; *sigma, the
 *           robust sigma of the kept residuals (1.4826 times their median
 *           absolute value), *rms their rms.
 *
 * Notes:
 * 1. Least squares through the singular value decomposition, singular
 *    values below 1e-12 of the largest dropped, so that a term the lines
 *    do not constrain (one order only) stays 0 instead of ending the run.
 * 2. After each fit the lines beyond reject times the robust sigma (at
 *    least 0.02 column) are left out and the rest fitted again, until the
 *    set does not change, fewer lines than terms would remain, or ten
 *    rounds have passed.
 * 3. n must be at least 1.
 */
int fit_grating(const struct Match *match, int n, double reject, struct GratingFit *f, int *kept, double *resid,
                double *sigma, double *rms);

/*
 * match_lines: the peaks of every order paired with catalogue lines by a
 * fit.
 *
 * Given:    peaks; cat; f; reach, the largest distance from f->centre of
 *           a peak taken (columns); tol, the largest distance between a
 *           peak and a line's predicted place (columns); room.
 * Returned: the number of pairs, match[1..] (at most room), orders in the
 *           table's order, ascending x within an order.
 *
 * Notes:
 * 1. A peak is paired only when exactly one catalogue line falls within
 *    tol of it, and a line only with one peak of its order: ambiguous
 *    pairs are left out on both sides.
 */
int match_lines(const struct OrderPeaks *peaks, const struct Catalogue *cat, const struct GratingFit *f,
                double reach, double tol, struct Match *match, int room);

/* ---------------------------------------------------- the line table -- */

/* A line chosen for the table: its pair, its peak's height above the
   background (counts) and the fit's residual (columns). */
struct Chosen {
  struct Match match;
  double height;
  double resid;
};

/*
 * choose_lines: about nlines bright, isolated lines of one order, spread
 * along it.
 *
 * Given:    match[1..n], the pairs of the last fit with kept[1..n] and
 *           resid[1..n]; o, the order's row; peaks; cat; f; isolation,
 *           columns; nlines, the stretches; room of chosen[].
 * Returned: the number chosen, chosen[1..] ascending in x.
 *
 * Notes:
 * 1. The order's valid columns are cut into nlines equal stretches; in
 *    each the brightest kept pair whose peak has no other peak, and whose
 *    line no other catalogue line (placed by f), within isolation
 *    columns.  A stretch without one gives none.
 */
int choose_lines(const struct Match *match, const int *kept, const double *resid, int n, int o,
                 const struct OrderPeaks *peaks, const struct Catalogue *cat, const struct GratingFit *f,
                 double isolation, int nlines, struct Chosen *chosen, int room);
