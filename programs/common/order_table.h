/*
 * order_table.h -- the order table that ordertrace writes: one row per
 * echelle order with its centre y(x) as a Legendre series in world x, the
 * slit's edges about it, the usable x range and the geometry of the traced
 * frame (docs/formats.md, "Order tables").  Every program that follows the
 * orders reads the table and evaluates a trace through these routines.
 *
 * Orders are numbered from 1 in the table's order (its selected rows);
 * the per-order vectors run over 1..norders.
 */
#pragma once

/* The most Legendre coefficients a trace may have (degree 15). */
#define ORDER_TABLE_MAX_COEF 16

struct OrderTable {
  int norders;
  int ncoef;                 /* COEF_0 .. COEF_(ncoef-1), 2..ORDER_TABLE_MAX_COEF */
  int *order;                /* [1..norders], the absolute order numbers */
  double *xmin, *xmax;       /* [1..norders], the usable x range (world) */
  double *edge_lo, *edge_hi; /* [1..norders], the slit's edges about the centre (world y) */
  double *edge_width;        /* [1..norders], sigma of the edges' blur (world y); 0: sharp */
  double *rms;               /* [1..norders], rms of the measured centres about the fit */
  int *nfit;                 /* [1..norders], columns the fit kept */
  double **coef;             /* [1..norders][1..ncoef], coef[o][k + 1] = COEF_k */
  int npix[2];               /* the traced frame: NPIX1, NPIX2 */
  double start[2], step[2];  /* its world coordinates */
};

/*
 * alloc_order_table: an empty table of norders orders and ncoef
 * coefficients, every value 0, the geometry unset.
 *
 * Given:    norders >= 0; 2 <= ncoef <= ORDER_TABLE_MAX_COEF.
 * Returned: *t with its vectors allocated; release with free_order_table.
 */
void alloc_order_table(struct OrderTable *t, int norders, int ncoef);
void free_order_table(struct OrderTable *t);

/*
 * read_order_table: the selected rows of the order table name.
 *
 * Given:    name, a table.
 * Returned: *t, filled and allocated (free_order_table).
 *
 * Notes:
 * 1. A table that is not an order table is refused (refuse_input naming
 *    the table): a missing column (ORDER, XMIN, XMAX, EDGE_LO, EDGE_HI,
 *    COEF_0, COEF_1, NPIX1, NPIX2, START1, START2, STEP1, STEP2), more
 *    than ORDER_TABLE_MAX_COEF coefficients, no selected row, a null or
 *    non-finite value in a selected row, XMAX not above XMIN, EDGE_HI not
 *    above EDGE_LO, a frame size below 1, a step not above 0, or a
 *    geometry that differs between rows.
 * 2. EDGE_WIDTH, RMS and NFIT are optional (0 when absent); a negative
 *    EDGE_WIDTH is refused.
 */
void read_order_table(const char *name, struct OrderTable *t);

/*
 * write_order_table: t as the new table name, in the layout
 * read_order_table reads.
 *
 * Given:    name; t with norders >= 1.
 * Returned: 0, or the non-zero status of TCTINI when the table cannot be
 *           created (the environment has said why).
 */
int write_order_table(const char *name, const struct OrderTable *t);

/*
 * trace_centre: the centre of order o at world x.
 *
 * Given:    t; o, 1..norders; x, world.
 * Returned: y(x) = sum over k of coef[o][k + 1] P_k(u), u = (2x - xmin -
 *           xmax) / (xmax - xmin), in world y.
 *
 * Notes:
 * 1. Defined for any x; beyond the usable range it extrapolates.
 */
double trace_centre(const struct OrderTable *t, int o, double x);

/* The world x of column i (from 1) and the world y of row j of the traced
   frame, and back (fractional pixel numbers). */
inline double order_table_x(const struct OrderTable *t, double column) { return t->start[0] + (column - 1.0) * t->step[0]; }
inline double order_table_y(const struct OrderTable *t, double row) { return t->start[1] + (row - 1.0) * t->step[1]; }
inline double order_table_column(const struct OrderTable *t, double x) { return (x - t->start[0]) / t->step[0] + 1.0; }
inline double order_table_row(const struct OrderTable *t, double y) { return (y - t->start[1]) / t->step[1] + 1.0; }
