/*
 * inputs.h -- what arcsolve reads before its first pass: the keywords, the
 * lamp frame, the line table and the catalogue, each refused (one line
 * "arcsolve: INPUT: reason", exit status 2, nothing written) when no pass
 * could use it.
 *
 * Conventions: keyword elements are zero-based here (npix[0] is NPIX(1));
 * the table columns and the catalogue are one-based (order[1..nrows]).
 */
#pragma once

#include "programs/common/run.h"

/* ------------------------------------------------------------ keywords -- */

/* The keywords of a run, checked, with the values the passes derive from
   them. */
struct ArcKeywords {
  char in_w[64], in_t[64], in_c[64], out_t[64];
  char out_3d[64];                 /* OUT_T with "_3D" (slit_table_name) */
  ParameterKeywords params;
  double start[2], step[2];
  double center[5];                /* with the defaults of CENTER(1..3) */
  double tol;
  int npix[2], norder;
  double noise[3];                 /* INPUTR(1..3) as doubles: r, g, k */
  int half_height;                 /* INPUTI(1) */
  int offset_step, first_offset, last_offset;   /* INPUTI(2..4) */
  int noffsets;                    /* the slit offsets from first to last */
  int passes;                      /* INPUTI(6); none run when below 1 */
  int radius;                      /* INPUTI(7): the guess pass's radius */
  int final_radius;                /* radius - passes + 1: the slit pass's */
  int debug;
};

/*
 * read_arcsolve_keywords: arcsolve's keywords, in the order the program
 * reads them, refused where no pass could use them.
 *
 * Given:    the keywords of the run (arcsolve's declaration).
 * Returned: *k filled; only for keywords that pass check_arcsolve_keywords
 *           and outputs that name files of their own
 *           (refuse_shared_outputs).
 */
void read_arcsolve_keywords(ArcKeywords *k);

/*
 * check_arcsolve_keywords: refuses what no pass could use and derives the
 * pass values.
 *
 * Given:    k with the names, params, start, step, center, tol, npix and
 *           norder read.
 * Returned: k's noise, half_height, offsets, passes, radius, final_radius
 *           and debug set; or the run refused, naming the keyword:
 *             NPIX    an axis below 1, or more pixels than an int counts;
 *             START, STEP  not finite, or a step of 0;
 *             NORDER  below 1;
 *             TOL     not a positive finite number (0 rejects every line);
 *             INPUTI(1)  below 0, or windows of 2h+1 rows taller than the
 *                     NPIX(2) - 1 rows a window may use;
 *             INPUTI(2)  below 1, or more offsets than an int counts;
 *             INPUTI(4)  below INPUTI(3);
 *             INPUTI(3), INPUTI(4)  an offset beyond the frame's extent in
 *                     y, (NPIX(2) - 1) |STEP(2)|: it moves every line off
 *                     the frame;
 *             INPUTI(7)  below 1, or windows of 2 radius + 1 columns wider
 *                     than the NPIX(1) - 1 columns a window may use;
 *             INPUTI(6)  a final radius INPUTI(7) - INPUTI(6) + 1 below 1,
 *                     or (passes below 0) windows too wide at it.
 *
 * Notes:
 *  1. INPUTI(6) below 0 runs no radius pass, as 0 does; the final radius
 *     still follows its formula and is then larger than INPUTI(7).
 *  2. Sums and products are formed in 64 bits: no int element overflows
 *     them.
 */
void check_arcsolve_keywords(ArcKeywords *k);

/* ---------------------------------------------------------- lamp frame -- */

/*
 * read_lamp_frame: the lamp frame's pixels, read whole.
 *
 * Given:    name (IN_W); npix[0..1] (NPIX).
 * Returned: pixels[0..npix[0] npix[1] - 1] (fvector), row after row; *id
 *           the open frame, which stays open until the end of the run.
 *
 * Notes:
 *  1. Refused: a frame whose axes are not NPIX(1) x NPIX(2) (wider,
 *     transposed, of the same product, of one or three axes), naming both:
 *     its pixels would be read misaligned.
 */
float *read_lamp_frame(const char *name, const int *npix, int *id);

/* --------------------------------------------------------- line table -- */

/* The line table's columns order, lambda, X and YCC over 1..nrows; tid
   stays open (read and write) for the coefficient columns. */
struct LineTable {
  int tid, nrows;
  int *order;
  double *lambda, *x, *ycc;
};

/*
 * read_line_table: the line table, every row, selection ignored.
 *
 * Given:    name (IN_T); norder (NORDER).
 * Returned: the table, open, with its columns; or the run refused, naming
 *           the table: a column missing, no rows, a row without an order,
 *           any fault of line_table_fault (with its order and row), or
 *           (naming NORDER) more order blocks than NORDER.
 */
LineTable read_line_table(const char *name, int norder);
void free_line_table_columns(LineTable *t);

/*
 * line_table_fault: the first fault of the line table's blocks, in table
 * order.
 *
 * Given:    order[1..nrows], lambda[1..nrows], x[1..nrows], ycc[1..nrows];
 *           why[0..size-1].
 * Returned: 0 when every block can be used; otherwise 1 and the reason in
 *           why, naming the order and the row:
 *             "row R: order 0 (the solution divides by the order)";
 *             "order O, row R: lambda (or X, YCC) is not a finite number";
 *             "order O, row R: lambda V does not increase from row R-1 (W)",
 *             the same for X;
 *             "order O has a single row (row R); a block needs two";
 *             "order O, row R: a second block of this order (its first
 *             holds rows A-B)".
 *
 * Notes:
 *  1. A block is a maximal run of rows of equal order; the splines of a
 *     pass run through a block's lambda and X, which must increase
 *     strictly (two equal values stop the spline, a decrease misplaces
 *     every line), and a block of one row holds no spline.  An order split
 *     over two blocks is solved as two orders.
 */
int line_table_fault(const int *order, const double *lambda, const double *x, const double *ycc,
                     int nrows, char *why, int size);

/* ---------------------------------------------------------- catalogue -- */

/* The selected wavelengths of the catalogue, wave[1..nsel], in vectors
   over 1..nrows with the two work vectors of the predictions. */
struct Catalogue {
  int nrows, nsel;
  double *wave, *predicted_x, *predicted_y;
};

/*
 * read_catalogue: the selected rows of the catalogue's column :WAVE.
 *
 * Given:    name (IN_C).
 * Returned: the catalogue (the table is closed again).
 *
 * Notes:
 *  1. Without a column :WAVE: "Error: missing input column in table NAME"
 *     through SCTPUT and SCETER(9, "Exiting...").
 *  2. Refused, naming the catalogue: no selected row; a selected row whose
 *     wavelength is not a finite number; a selected wavelength below the
 *     one before (the first row out of order is named), since neighbours
 *     in the catalogue are taken as neighbours along the order.  Equal
 *     wavelengths are kept: such lines are too close to be measured.
 */
Catalogue read_catalogue(const char *name);
void free_catalogue(Catalogue *c);
