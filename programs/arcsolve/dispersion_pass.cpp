/*
 * dispersion_pass, count_order_blocks: one pass of the line calibration,
 * from the line table and the catalogue to a two-dimensional solution.
 */
#include <cmath>
#include <cstdio>

#include "numkit/core/arrays.h"
#include "numkit/spline/spline.h"
#include "programs/arcsolve/arcsolve.h"

namespace {

/* The last row of the block that starts at row b. */
int block_end(const int *order, int nrows, int b) {
  // Rows b..e share order[b]. The test e < nrows comes first, so order[e + 1] is never read past
  // row nrows. With orders 3, 3, 4, 4, 4 in rows 1-5 and b = 3, e becomes 5.
  int e = b;
  while (e < nrows && order[e + 1] == order[b]) e++;
  return e;
}

/* Appends the catalogue lines that fall inside the block (rows b..e) and
   the usable area; returns how many. */
int place_lines(const double *center, const double *table_lambda, int b, int e,
                const double *predicted_x, const double *predicted_y, const double *catalogue,
                int nsel, int order, LineList *lines, int *n, int capacity, double null) {
  // The usable area is open on both axes: (1, center[0] + center[2]) by (1, center[1] +
  // center[2]); with CENTER = 1024, 1024, 1024 that is (1, 2048) by (1, 2048). A line must also
  // lie strictly between the wavelengths of the block's first and last rows.
  const double xmax = center[0] + center[2], ymax = center[1] + center[2];
  int placed = 0;
  for (int j = 1; j <= nsel; j++) {
    double w = catalogue[j], x = predicted_x[j], y = predicted_y[j];
    if (!(1.0 < x && x < xmax && 1.0 < y && y < ymax && table_lambda[b] < w &&
          w < table_lambda[e]))
      continue;
    if (*n >= capacity)
      toolkit_errorf("dispersion_pass: the line list of %d entries is full; does the line table have more "
                      "order blocks than NORDER?",
                      capacity);
    // Entries are numbered from 1. A new entry has no measured center or fitted wavelength yet, so
    // both are null. Its reject of -1 leaves it open to selection.
    int r = ++*n;
    lines->order[r] = order;
    lines->lambda[r] = w;
    lines->x[r] = x;
    lines->y[r] = y;
    lines->xc[r] = null;
    lines->wavec[r] = null;
    lines->reject[r] = -1;
    placed++;
  }
  return placed;
}

void print_line(const char *prefix, const LineList *lines, int r) {
  std::printf("%so %2.0f: x = %6.1f   xc = %6.1f y = %5.0f  w = %8.3f wc = %8.3f  \n", prefix,
              lines->order[r], lines->x[r], lines->xc[r], lines->y[r], lines->lambda[r],
              lines->wavec[r]);
}

/* The lines of the last fit that carry a wavelength. */
bool fitted_line(const LineList *lines, int r, double null) {
  // Only fit_select sets reject to 1, and only for lines it selected.
  return lines->reject[r] == 1 && lines->wavec[r] > null;
}

void list_fitted_lines(const LineList *lines, int n, double null) {
  for (int r = 1; r <= n; r++)
    if (fitted_line(lines, r, null)) print_line("", lines, r);
}

/* reject = 0 for each line farther than tol from the solution, -1 for the
   others.  Only a line with a wavelength can miss it. */
void reject_by_tolerance(LineList *lines, int n, double tol, double null, int debug) {
  for (int r = 1; r <= n; r++) {
    // A line without a fitted wavelength is never off and keeps reject -1. With tol = 0.5, lambda
    // 5000.0 and wavec 5000.7 give 0.7 > 0.5, so reject becomes 0, and the next fit_select skips
    // the line.
    bool off = lines->wavec[r] > null && std::fabs(lines->lambda[r] - lines->wavec[r]) > tol;
    if (off && debug >= 2) print_line("reject: ", lines, r);
    lines->reject[r] = off ? 0 : -1;
  }
}

/* The RMS of the residuals of the lines of the final fit (nfit of them). */
double final_rms(const LineList *lines, int n, int nfit, double null, int debug) {
  double sum = 0.0;
  int used = 0;
  for (int r = 1; r <= n; r++) {
    if (!fitted_line(lines, r, null)) continue;
    if (debug >= 3) print_line("", lines, r);
    sum += squared_residual(lines->lambda[r], lines->wavec[r]);
    used++;
  }
  // Both the count of lines summed here and the count of lines in the final fit go to rms_of.
  return rms_of(sum, used, nfit);
}

}  // namespace

// Each step jumps past one block. Orders 3, 3, 4, 4, 4 give 2 blocks, and nrows = 0 gives 0.
int count_order_blocks(const int *order, int nrows) {
  int blocks = 0;
  for (int b = 1; b <= nrows; b = block_end(order, nrows, b) + 1) blocks++;
  return blocks;
}

void dispersion_pass(const float *frame, const double *start, const double *step, const int *npix,
                     const double *center, const int *table_order, const double *table_x,
                     const double *table_ycc, double *table_lambda, int nrows,
                     double *predicted_x, double *predicted_y, const double *catalogue, int nsel,
                     LineList *lines, int *n, double *coef, int ncoef, int radius,
                     int half_height, int capacity, const double *noise, int debug, double null,
                     double tol, int *nfit, double *rms, int mode) {
  const char *routine = "dispersion_pass";
  if (mode != 0 && mode != 1) toolkit_errorf("%s: mode %d, must be 0 or 1", routine, mode);
  if (ncoef != 25) toolkit_errorf("%s: ncoef is %d, the solution has 25 coefficients", routine, ncoef);
  if (nrows < 0) toolkit_errorf("%s: nrows %d below 0", routine, nrows);
  if (nsel < 0) toolkit_errorf("%s: nsel %d below 0", routine, nsel);
  if (capacity < 0) toolkit_errorf("%s: capacity %d below 0", routine, capacity);

  *n = 0;
  // The blocks are handled in table order, and each block appends its placed lines to the list
  // after the lines of earlier blocks.
  for (int b = 1; b <= nrows;) {
    const int e = block_end(table_order, nrows, b), c = e - b + 1, o = table_order[b];
    // Both resamplings interpolate through the block's rows, so a block needs at least two rows.
    if (c < 2)
      toolkit_errorf("%s: order %d has 1 row in the line table, the prediction needs 2", routine, o);
    // Mode 1 replaces the table wavelengths of the block with those of the current solution before
    // they drive the prediction. Mode 0 uses the wavelengths as stored.
    if (mode == 1)
      for (int r = b; r <= e; r++)
        table_lambda[r] = echelle_lambda(table_x[r], table_order[r], coef, ncoef);
    /* x along the order from the wavelength, then y across from x. */
    dspline_resample(table_lambda + b - 1, table_x + b - 1, c, catalogue + 1, predicted_x + 1,
                     nsel);
    // This second resampling reads the x just predicted by the first one, so the two calls must
    // stay in this order.
    dspline_resample(table_x + b - 1, table_ycc + b - 1, c, predicted_x + 1, predicted_y + 1,
                     nsel);
    // first is the number of the first entry this block appends. Only the entries placed from
    // there on are passed to measure_centers.
    const int first = *n + 1;
    int placed = place_lines(center, table_lambda, b, e, predicted_x, predicted_y, catalogue,
                             nsel, o, lines, n, capacity, null);
    if (debug >= 2) std::printf("center lines in order %2d at  %3d positions \n", o, placed);
    measure_centers(frame, lines->x + first - 1, lines->y + first - 1, lines->xc + first - 1,
                    placed, radius, half_height, start, step, npix, debug, noise, null);
    b = e + 1;
  }

  // Resetting every reject to -1 lets the first fit_select take any line that has a measured
  // center.
  for (int r = 1; r <= *n; r++) lines->reject[r] = -1;
  double *sel_lambda = dvector(1, *n);
  double *sel_x = dvector(1, *n);
  double *sel_m = dvector(1, *n);
  int selected = 0;
  // The first fit selects, fits and fills wavec. Its count of selected lines is not used
  // afterwards.
  fit_select(sel_lambda, sel_x, sel_m, &selected, lines->lambda, lines->wavec, lines->xc,
             lines->order, lines->reject, *n, ncoef, coef, null, 0);
  if (debug >= 3) list_fitted_lines(lines, *n, null);
  // Lines far from the first solution are marked 0, and the refit leaves them out. If the first
  // selection had fewer than 26 lines, no fit ran and wavec stays null, so this step rejects
  // nothing.
  reject_by_tolerance(lines, *n, tol, null, debug);
  fit_select(sel_lambda, sel_x, sel_m, nfit, lines->lambda, lines->wavec, lines->xc,
             lines->order, lines->reject, *n, ncoef, coef, null, 0);
  *rms = final_rms(lines, *n, *nfit, null, debug);

  // The work vectors are sized by *n, the most lines either fit_select can select.
  free_dvector(sel_lambda, 1, *n);
  free_dvector(sel_x, 1, *n);
  free_dvector(sel_m, 1, *n);
}
