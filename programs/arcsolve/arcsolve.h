/*
 * arcsolve.h -- the computing core of arcsolve: the line lists, the
 * two-dimensional echelle and the three-dimensional slit dispersion
 * solutions and their fits, the measurement of line centres in the lamp
 * frame, one dispersion pass, the pieces of the slit pass, and the
 * coefficient columns of the line table.
 *
 * Conventions: arrays are one-based (x[1..n]) unless a routine says
 * otherwise; the lamp frame's pixels are zero-based, row after row
 * (pixel c of row w is frame[c + w * npix[0]]).  START, STEP and NPIX are
 * passed as start[0..1], step[0..1], npix[0..1] (element 1 of a keyword is
 * index 0).  A value is present when it is strictly greater than the
 * environment's double null value, passed as null.
 *
 * Wrong sizes and modes are refused through toolkit_error with a message
 * that names the routine and the argument.
 *
 * The driver's order of calls:
 *   line list:   new_line_list (capacity catalogue rows x NORDER);
 *   guess pass:  dispersion_pass, mode 0;
 *   each radius: dispersion_pass, mode 1;
 *   output:      the line list's nine columns (RESIDUAL by
 *                residual_or_null), then dwrite_column coef_2D;
 *   slit pass:   slit_offset_count, slit_list_length, new_line_list (with
 *                offsets), gather_slit_list, free_line_list (line list),
 *                measure_centers over the whole slit list, slit_fit (warn
 *                when it returns 0: too few entries or offsets),
 *                slit_rms, the statistics line, the "_3D" table,
 *                dwrite_column coef_3D, free_line_list (slit list).
 */
#pragma once

/* ------------------------------------------------------------ line lists -- */

/*
 * A line list: one entry per line placed in a pass, all fields over
 * 1..capacity.  The slit list has the same fields plus the slit offset s;
 * the line list of a dispersion pass has no s (null pointer).
 */
struct LineList {
  double *order;  /* order number, as a double */
  double *lambda; /* catalogue wavelength */
  double *x;      /* predicted x */
  double *y;      /* predicted y (slit list: plus the offset) */
  double *s;      /* slit offset (slit list only) */
  double *xc;     /* measured centre in x, or the null value */
  double *wavec;  /* wavelength of the solution at the entry, or null */
  int *reject;    /* 1 used in the final fit, 0 rejected by the tolerance
                     test, -1 otherwise */
};

/*
 * new_line_list: a line list with room for capacity entries (dvector and
 * ivector over 1..capacity; capacity 0 gives empty fields), with the
 * offsets field when with_offsets is non-zero.  Contents are undefined.
 * free_line_list releases one with the capacity it was made with.
 */
LineList new_line_list(int capacity, int with_offsets);
void free_line_list(LineList *list, int capacity);

/* ---------------------------------------- two-dimensional echelle model -- */

/*
 * echelle_lambda: wavelength at position x in order m of the solution
 * c[1..25]:
 *   lambda = (1/m) sum over j, i = 0..4 of c[5j + i + 1] x^j m^i.
 *
 * Given:    x, m, c[1..25]; ncoef is not used (the model has 25 terms).
 * Returned: lambda(x, m).
 *
 * Notes:
 *  1. Five inner sums c[5j+1] + c[5j+2] m + ... + c[5j+5] m^4, weighted by
 *     1, x, x^2, x^3, x^4 and added in that order; the powers are running
 *     products (x^3 = x^2 x, x^4 = x^3 x).  The total is divided by m last.
 *  2. m = 0 is not tested: the result is then infinite or not a number.
 */
double echelle_lambda(double x, double m, const double *c, int ncoef);

/*
 * echelle_model: the model function of the two-dimensional fit (dlm_step2).
 * Returned: *value = echelle_lambda(x, m, c); dyda[1..25] with
 *           dyda[5j + i + 1] = x^j m^i / m (held terms included).
 */
void echelle_model(double x, double m, const double *c, double *value, double *dyda, int ncoef);

/*
 * echelle_order_coefs: the polynomial in x of each order of the solution
 * c[1..25].
 *
 * Given:    c[1..25]; the orders lowest..highest; stride >= 5.
 * Returned: 0; for the orders m = highest, highest - 1, ..., lowest
 *           (q = 1, 2, ... counting them) and j = 0..4,
 *           out[stride (q - 1) + j + 1] =
 *             (c[5j+1] + c[5j+2] m + ... + c[5j+5] m^4) / m,
 *           so that lambda(x) = d0 + d1 x + ... + d4 x^4 within the order.
 */
int echelle_order_coefs(const double *c, double *out, int lowest, int highest, int stride);

/* ----------------------------------------------- three-dimensional model -- */

/*
 * slit_lambda: wavelength at (x, m, s) of the slit solution c[1..35]:
 *   echelle_lambda(x, m, c) + c26 s + c27 s^2 + c28 s^3 + c29 m s
 *   + c30 m^2 s + c31 x s + c32 x^2 s + c33 m s^2 + c34 x s^2 + c35 m x s,
 * the slit terms not divided by m, added in that order; s^2 = s s and
 * s^3 = s^2 s.  ncoef is not used (the model has 35 terms).
 */
double slit_lambda(double x, double m, double s, const double *c, int ncoef);

/*
 * slit_model: the model function of the slit fit (dlm_step3).
 * Returned: *value = slit_lambda(x, m, s, c); dyda[1..25] as echelle_model,
 *           dyda[26..35] = s, s^2, s^3, m s, m^2 s, x s, x^2 s, m s^2,
 *           x s^2, m x s.
 */
void slit_model(double x, double m, double s, const double *c, double *value, double *dyda,
                int ncoef);

/* deg_to_rad: x degrees in radians, x / 180 * pi. */
double deg_to_rad(double x);

/* ---------------------------------------------------- dispersion fits -- */

/*
 * fit_select: selects the usable lines of a line list and fits the
 * two-dimensional solution to them.
 *
 * Given:    lambda[1..n], xc[1..n], order[1..n], reject[1..n] of the list;
 *           ncoef = 25; coef[1..25] the start values; debug the level.
 *           sel_lambda, sel_x, sel_m: work arrays with room for n lines.
 * Returned: *nsel the number of lines selected; reject[r] = 1 for each;
 *           when *nsel >= 26: coef[1..25] the fitted solution and
 *           wavec[1..n] (see fit_wavelength); otherwise coef and wavec are
 *           left as they were.
 *
 * Notes:
 *  1. Line r is selected when lambda[r] > null, xc[r] > null,
 *     reject[r] != 0, and order[r] does not round to 0 (halves away from
 *     zero: 0.4 rounds to 0, -0.5 to -1; an order that is not a number
 *     does not qualify).  Other lines keep their reject value.
 *  2. The fitted coefficients start from whatever coef holds: the driver
 *     must fill coef before the first fit of a run (zeros will do: the
 *     model is linear in them).
 *  3. debug > 1 prints "... fit_select %d lines\n"; debug > 2 adds the
 *     lines of fit_wavelength.
 */
void fit_select(double *sel_lambda, double *sel_x, double *sel_m, int *nsel,
                const double *lambda, double *wavec, const double *xc, const double *order,
                int *reject, int n, int ncoef, double *coef, double null, int debug);

/*
 * fit_wavelength: the two-dimensional fit of nsel selected lines (called by
 * fit_select).
 *
 * Given:    sel_lambda[1..nsel], sel_x[1..nsel], sel_m[1..nsel] (each line
 *           weighted by its order: sigma = 1 / m); xc[1..n], order[1..n]
 *           of the whole list; ncoef = 25; coef[1..25] the start values.
 * Returned: coef[1..25] the solution, with coef 13, 14, 15, 18, 19, 20,
 *           22, 23, 24, 25 held at 0; wavec[r] = echelle_lambda(xc[r],
 *           order[r]) for every r = 1..n whose xc[r] > null, and the null
 *           value for the others (a line without a centre has no
 *           wavelength).
 */
void fit_wavelength(const double *sel_lambda, const double *sel_x, const double *sel_m, int nsel,
                    double *wavec, const double *xc, const double *order, int n, int ncoef,
                    double *coef, double null, int debug);

/*
 * fit_select_slit: selects the usable entries of a slit list and fits the
 * slit terms of the three-dimensional solution.
 *
 * Given:    lambda[1..count], xc[1..count], s[1..count], order[1..count];
 *           ncoef = 35; coef[1..25] the two-dimensional solution, held.
 * Returned: *nsel the number selected; reject[e] = 1 for a selected
 *           entry, -1 for every other; when *nsel >= 36 and the selected
 *           entries lie at three or more offsets other than 0
 *           (distinct_offsets): coef[26..35] the
 *           fitted slit terms, coef 13, 14, 15, 18, 19, 20, 22..25 set to
 *           0, the rest of coef[1..25] untouched, and wavec[1..count] (see
 *           fit_wavelength_slit); otherwise coef and wavec are left as they
 *           were (slit_fit completes that case).
 *
 * Notes:
 *  1. Entry e is selected when lambda[e], xc[e] and s[e] are > null and
 *     order[e] does not round to 0 (as fit_select); the incoming reject
 *     values are not consulted.
 *  2. debug > 1 prints "... fit_select_slit %d lines of %d with %d
 *     parameters\n" (selected, count, ncoef).
 *  3. The slit terms vanish at s = 0 and hold s, s^2 and s^3 at each
 *     position: two offsets other than 0 leave their system singular, so
 *     it is not fitted.
 */
void fit_select_slit(int *nsel, const double *lambda, double *wavec, const double *xc,
                     const double *s, const double *order, int *reject, int count, int ncoef,
                     double *coef, double null, int debug);

/*
 * distinct_offsets: how many distinct values other than 0 the offsets
 * s[e] of the entries e = 1..count take (only entries with reject[e] = 1
 * when reject is not null), counted up to needed (at most 3).
 */
int distinct_offsets(const double *s, const int *reject, int count, int needed);

/*
 * fit_wavelength_slit: the slit fit of nsel selected entries (called by
 * fit_select_slit).  As fit_wavelength, with sel_s[1..nsel], s[1..count],
 * ncoef = 35: coefficients 26..35 start at 0 and are fitted, 1..25 are
 * held; wavec[e] = slit_lambda(xc[e], order[e], s[e]) where xc[e] > null,
 * the null value elsewhere.
 */
void fit_wavelength_slit(const double *sel_lambda, const double *sel_x, const double *sel_m,
                         const double *sel_s, int nsel, double *wavec, const double *xc,
                         const double *order, const double *s, int count, int ncoef,
                         double *coef, double null, int debug);

/*
 * run_dispersion_fit: the iteration that both fits share.
 *
 * Given:    the selected lines' x[1..nsel], m[1..nsel], for the slit fit
 *           s[1..nsel] (null pointer for the two-dimensional fit), observed
 *           lambda[1..nsel]; coef[1..ncoef] start values, flags[1..ncoef]
 *           non-zero for the fitted ones; min_calls the iterating calls
 *           that are made whatever the chi-square does (0 or 4).
 * Returned: coef[1..ncoef] the solution.
 *
 * Notes:
 *  1. dlm_step2 with echelle_model, or dlm_step3 with slit_model, weights
 *     1/m: a start call, iterating calls while dlm_keep_iterating says so
 *     (tolerance 3e-5, min_calls as given, no limit, a rejected step
 *     ends the fit), then the final call with damping 0.
 *  2. debug > 2 writes, each through SCTPUT: "fit_wavelength: initial
 *     values", a line "a[%i]=%e  " per coefficient, "\n"; after the start
 *     call the coefficient lines and "\nfit_wavelength: %2d iterations %7d
 *     lines ==> chi = %9.7f\n"; after each further call the coefficient
 *     lines, "\n" and the same summary without its leading "\n"; after the
 *     final call "\nfit_wavelength: final values\n", the coefficient lines
 *     and the summary with its leading "\n".  chi is the square root of
 *     the chi-square; the count does not include the final call.
 */
void run_dispersion_fit(const double *x, const double *m, const double *s, const double *lambda,
                        int nsel, double *coef, const int *flags, int ncoef, int min_calls,
                        int debug);

/*
 * hold_cross_terms: sets coef 13, 14, 15, 18, 19, 20, 22, 23, 24, 25 (the
 * terms x^2 m^2 and above that the solutions leave out) to 0 and, when
 * flags is not null, their flags[] to 0.
 */
void hold_cross_terms(double *coef, int *flags);

/*
 * usable_order: 1 when the order number m does not round to 0 (halves away
 * from zero: |m| >= 0.5), 0 when it does or is not a number.
 */
int usable_order(double m);

/*
 * evaluate_wavelengths: wavec[r] for r = 1..count: echelle_lambda(xc[r],
 * order[r], coef) when s is null, slit_lambda(xc[r], order[r], s[r], coef)
 * otherwise; the null value where xc[r] is not > null.
 */
void evaluate_wavelengths(double *wavec, const double *xc, const double *order, const double *s,
                          int count, const double *coef, double null);

/* ------------------------------------------------------- line centring -- */

/*
 * measure_centers: the centre in x of each line of a list, from the frame.
 *
 * Given:    frame[0..npix[0] npix[1] - 1]; predicted positions x[1..count],
 *           y[1..count] (world coordinates, increasing x within a run of
 *           neighbours); radius >= 1 (the window spans 2 radius + 1
 *           columns); half_height >= 0 (each window column is the lower
 *           median of 2 half_height + 1 rows); noise[0..2] = read-out
 *           noise r, gain g and threshold k.
 * Returned: xc[i] = the fitted centre, or the null value when the line is
 *           refused or its fit fails; unchanged when its window would
 *           leave the frame (callers set xc to null beforehand).
 *
 * Notes:
 *  1. Window centre: (x - start) / step rounded to a pixel, halves away
 *     from zero, per axis.  Column 0 and row 0 are never used; the window
 *     must lie within columns 1..npix[0] - 1 and rows 1..npix[1] - 1.
 *  2. Per column t: v_t the lower median, pos_t its world x; the
 *     background is the lower median of v, sigma_t = sqrt(|g v_t| + r_f^2)
 *     / g with r_f = r rounded to float (r_f^2 in double), taken before
 *     the background is removed.
 *  3. Spikes: for t = 2..np-1 in turn, v_t above the lower median of
 *     v_t-1, v_t, v_t+1 by more than k sigma_t is replaced by that median.
 *  4. Accepted when the peak of v_2..v_np-1 (max_index) exceeds k sigma
 *     there, is not in window column 2, and has_close_neighbour(x, count,
 *     i, radius + 1) is 0.  Then a Gaussian of amplitude v_T (held), centre
 *     pos_T and width 2.0 is fitted (dgauss_fit_status).
 *  5. A fit whose system turns singular, or whose centre falls outside
 *     pos_1..pos_np (or is not a number), leaves the line unmeasured
 *     (null): one bad line does not end the run.
 *  6. debug >= 3 prints "%f %f \n" (x, y) per line and, for an accepted
 *     line, "r: %d %f %f %f" (p, v_T, pos_T, sigma_T) and "%d %f %f %f\n"
 *     (engine calls and the three parameters as the fit left them).
 *  7. Positions so far off that their pixel index is not an int count as
 *     outside the frame.
 */
void measure_centers(const float *frame, const double *x, const double *y, double *xc, int count,
                     int radius, int half_height, const double *start, const double *step,
                     const int *npix, int debug, const double *noise, double null);

/*
 * has_close_neighbour: 1 when line i of x[1..count] has a neighbour within
 * limit, else 0.
 *
 * Notes:
 *  1. The gaps x[i] - x[i-1] and x[i+1] - x[i] are truncated toward zero
 *     and must both exceed limit (the first line: only the gap after it,
 *     the last: only the gap before it; a single line has no neighbour).
 *  2. A gap of zero, a negative gap (a list not in increasing x) and one
 *     that is not a number count as close.
 */
int has_close_neighbour(const double *x, int count, int i, int limit);

/*
 * max_index: the largest of y[0..count-1] (zero-based) and, in *index, its
 * place counted from 0.
 *
 * Notes:
 *  1. Starts from -1e30 and takes a value only when it is strictly greater
 *     than the best so far: the first of equal maxima wins.  When no value
 *     exceeds -1e30 the result is -1e30 and *index is left as it was.
 */
double max_index(const double *y, int count, int *index);

/* --------------------------------------------------- dispersion pass -- */

/*
 * dispersion_pass: one pass of the line calibration: places every
 * catalogue line in every order block of the line table, measures the
 * centres, fits the two-dimensional solution, rejects by tolerance once
 * and fits again.
 *
 * Given:    frame, start, step, npix as measure_centers; center[0..2] the x
 *           and y of the frame centre and the half-size of the usable area;
 *           the line table's columns table_order[1..nrows],
 *           table_x[1..nrows], table_ycc[1..nrows], table_lambda[1..nrows]
 *           (blocks of equal order, lambda and x increasing within a
 *           block); predicted_x[1..nsel], predicted_y[1..nsel] work arrays;
 *           catalogue[1..nsel] the selected catalogue wavelengths; lines
 *           with room for capacity entries (no offsets); coef[1..25]
 *           (ncoef = 25), in radius mode the solution of the pass before;
 *           radius and half_height of the windows; noise[0..2] as
 *           measure_centers; tol the rejection tolerance; mode 0 (guess:
 *           predict from the table) or 1 (radius: predict from coef).
 * Returned: *n entries in lines (order, lambda, x, y, xc, wavec, reject);
 *           coef the solution of the last fit that ran; *nfit the lines of
 *           the final fit; *rms the root mean square of their residuals
 *           lambda - wavec, each rounded to float; in radius mode
 *           table_lambda[1..nrows] rewritten with the solution's
 *           wavelengths at (table_x, table_order).
 *
 * Notes:
 *  1. A catalogue line w is placed in a block when 1 < x < center[0] +
 *     center[2], 1 < y < center[1] + center[2] and lambda of the block's
 *     first row < w < lambda of its last row, all strict.  New entries
 *     start with xc = wavec = null and reject = -1.
 *  2. Both fits run with debug level 0.  Between them reject = 0 for each
 *     entry with |lambda - wavec| > tol (strictly) and -1 for the others;
 *     an entry without a wavelength (wavec null: no centre, or no fit has
 *     reached it) is never rejected.
 *  3. *rms is not a number when the final fit selects no line, or when
 *     none of its lines has a wavelength (fewer than 26 lines in both
 *     fits): it prints as "nan".
 *  4. Refused: a block of a single row ("dispersion_pass: order %d has 1
 *     row in the line table, the prediction needs 2"), and more placed
 *     lines than the list holds ("dispersion_pass: the line list of %d
 *     entries is full; does the line table have more order blocks than
 *     NORDER?").  Equal lambdas or x in a block end the program in the
 *     spline ("Bad xa input to routine splint").  The driver refuses such
 *     tables before the first pass (read_line_table).
 *  5. debug >= 2 prints "center lines in order %2d at  %3d positions \n"
 *     per block and "reject: o %2.0f: x = %6.1f   xc = %6.1f y = %5.0f
 *     w = %8.3f wc = %8.3f  \n" per rejected entry; debug >= 3 prints
 *     "o %2.0f: ..." (the same fields) for each line of each fit, and the
 *     lines of measure_centers.
 *  6. The work vectors of the fits are sized from *n; the list's capacity
 *     replaces NORDER, which only sized them.
 */
void dispersion_pass(const float *frame, const double *start, const double *step, const int *npix,
                     const double *center, const int *table_order, const double *table_x,
                     const double *table_ycc, double *table_lambda, int nrows,
                     double *predicted_x, double *predicted_y, const double *catalogue, int nsel,
                     LineList *lines, int *n, double *coef, int ncoef, int radius,
                     int half_height, int capacity, const double *noise, int debug, double null,
                     double tol, int *nfit, double *rms, int mode);

/*
 * count_order_blocks: the number of blocks (maximal runs of equal order)
 * in order[1..nrows]; the line list of Nc catalogue rows and NORDER orders
 * overflows only when this exceeds NORDER.
 */
int count_order_blocks(const int *order, int nrows);

/* ---------------------------------------------------------- residuals -- */

/* squared_residual: (lambda - wavec) rounded to float, squared in double. */
double squared_residual(double lambda, double wavec);

/* rms_of: sqrt(sum / divisor); not a number when used (the residuals in
   sum) or divisor is 0. */
double rms_of(double sum, int used, int divisor);

/* residual_or_null: lambda - wavec for the RESIDUAL column of the output
   tables; the null value when wavec is (the difference would be a huge
   number that reads as a real residual). */
double residual_or_null(double lambda, double wavec, double null);

/* ---------------------------------------------------------- slit pass -- */

/*
 * slit_offset_count: L, the number of slit offsets first, first + step,
 * ... up to last: (last - first) / step + 1.  0 when step < 1, last <
 * first or the count exceeds an int: the driver must refuse those.
 */
int slit_offset_count(int first, int last, int step);

/*
 * slit_list_length: L times the number of entries of lines[1..n] with
 * reject = 1 (the lines of the last pass's final fit).
 */
int slit_list_length(const LineList *lines, int n, int noffsets);

/*
 * gather_slit_list: one entry per slit offset (outer, increasing from
 * first) and accepted line of lines[1..n] (inner, in list order).
 *
 * Given:    lines; the offsets first, step, last (as slit_offset_count);
 *           slit with offsets and room for capacity entries.
 * Returned: m, the entries written: order, lambda, x of the line, y =
 *           the line's y + s, s, xc = wavec = null, reject = -1.
 *
 * Notes:
 *  1. Refused: step < 1 ("gather_slit_list: step %d below 1"), and more
 *     entries than capacity.
 */
int gather_slit_list(const LineList *lines, int n, int first, int last, int step, double null,
                     LineList *slit, int capacity);

/*
 * slit_fit: the three-dimensional solution of a measured slit list.
 *
 * Given:    slit[1..m] after measure_centers; coef2d[1..25] the
 *           two-dimensional solution.
 * Returned: 1 when the fit ran, 0 when fewer than 36 entries could be
 *           selected or they lie at fewer than three offsets other than
 *           0; *nfit the entries selected (F3); *noffsets those offsets,
 *           counted up to 3; coef3d[1..35]:
 *           1..25 a copy of coef2d (cross terms held at 0 when the fit
 *           ran), 26..35 the slit terms, 0 when the fit did not run;
 *           reject and wavec of every entry (as fit_select_slit; without a
 *           fit wavec is the solution with zero slit terms, null where xc
 *           is null).
 */
int slit_fit(int *nfit, int *noffsets, LineList *slit, int m, const double *coef2d, double *coef3d,
             double null, int debug);

/*
 * slit_rms: the statistics of the slit pass: the root mean square over
 * every entry with wavec > null (whatever its reject) of (wavec - lambda)
 * rounded to float, divided by nfit; not a number when nfit is 0.
 * debug >= 3 prints "%d %f %f %f %f %f %f \n" per entry (e - 1, order, xc,
 * s, lambda, wavec, lambda - wavec).
 */
double slit_rms(const LineList *slit, int m, int nfit, double null, int debug);

/* ------------------------------------------------- coefficient columns -- */

/*
 * dwrite_column, write_column, iwrite_column: values[0..count-1] into rows
 * first..first + count - 1 of the column labelled label of the open table
 * tid (TCEWRD, TCEWRR, TCEWRI).
 *
 * Returned: the status of the last element write; 0 when count < 1 (no
 *           element is written).
 *
 * Notes:
 *  1. A missing column is created first: one element per row, type 18,
 *     10 or 4, display format "E18.8", "E18.8" or "I4", empty unit.  An
 *     existing column keeps its type, format and unit; other rows and
 *     columns stay as they were.
 */
int dwrite_column(int tid, const char *label, const double *values, int first, int count);
int write_column(int tid, const char *label, const float *values, int first, int count);
int iwrite_column(int tid, const char *label, const int *values, int first, int count);

/*
 * dread_column, read_column, iread_column: rows first..first + count - 1
 * of the column labelled label of the open table tid into
 * values[0..count-1] (TCERDD, TCERDR, TCERDI).
 *
 * Returned: the status of the last element read, 0 when count < 1; *null
 *           what the last read reported.
 *
 * Notes:
 *  1. A missing column prints "error: quarn input parameter %s doesn't
 *     exist\n" (the label) on standard output and ends the program with
 *     exit status 1, even when count < 1.
 */
int dread_column(int tid, const char *label, int first, int count, double *values, int *null);
int read_column(int tid, const char *label, int first, int count, float *values, int *null);
int iread_column(int tid, const char *label, int first, int count, int *values, int *null);
