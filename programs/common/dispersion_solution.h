/*
 * dispersion_solution.h -- a dispersion solution as arcsolve leaves it in
 * its line table, read for the programs that apply it: the coefficients
 * of coef_2D or coef_3D, the orders the solution was fitted on, and the
 * wavelength at a place on the detector through the one model
 * (dispersion_model.h).
 */
#pragma once

/* One solution read from a line table. */
struct DispersionSolution {
  int slit;             /* 1: coef_3D, evaluated at a slit offset; 0: coef_2D */
  double coef[36];      /* coef[1..25] of coef_2D, or coef[1..35] of coef_3D; the others 0 */
  int lowest, highest;  /* the least and greatest order number of the table's lines */
};

/*
 * line_table_has_column: whether the open table tid has a column
 * labelled label (without regard to case, a leading ':' ignored).
 */
int line_table_has_column(int tid, const char *label);

/*
 * read_dispersion_solution: coef_2D (slit 0) or coef_3D (slit 1) of the
 * line table tid, named name.
 *
 * Given:    tid, a table open for reading; name, for messages; slit.
 * Returned: *d filled.
 *
 * Notes:
 * 1. Refused (refuse_input, naming the table): no column coef_2D or
 *    coef_3D (the table has not been through arcsolve), fewer rows than
 *    the solution's 25 or 35 coefficients, a coefficient that is null or
 *    not finite; no column order, an order that is null or 0.
 * 2. The orders come from every row of the column order, selected or not,
 *    as arcsolve reads them: the orders its lines were identified in,
 *    between which the solution interpolates.
 */
void read_dispersion_solution(int tid, const char *name, int slit, struct DispersionSolution *d);

/*
 * solution_lambda: the wavelength of solution d at world x in order m
 * and slit offset s: slit_lambda(x, m, s) for coef_3D, echelle_lambda(x,
 * m) for coef_2D (s not used).
 */
double solution_lambda(const struct DispersionSolution *d, double x, double m, double s);
