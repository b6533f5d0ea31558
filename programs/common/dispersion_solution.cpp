/*
 * line_table_has_column, read_dispersion_solution, solution_lambda: a
 * dispersion solution read from its line table and evaluated.
 */
#include "programs/common/dispersion_solution.h"

#include <cmath>

#include "env/tembrix.h"
#include "programs/common/dispersion_model.h"
#include "programs/common/run.h"

int line_table_has_column(int tid, const char *label) {
  int column;
  TCCSER(tid, label, &column);
  // TCCSER gives -1 as the column number when no column carries the label.
  return column != -1;
}

namespace {

/* The orders of every row of the table's column order. */
void read_orders(int tid, const char *name, int nrows, struct DispersionSolution *d) {
  int column;
  TCCSER(tid, "order", &column);
  if (column == -1) refuse_input(name, "no column labelled \"order\": not a line table of arcsolve");
  for (int row = 1; row <= nrows; ++row) {
    int m, null;
    TCERDI(tid, row, column, &m, &null);
    if (null || m == 0) refuse_input(name, "row %d: no order number (the solution divides by the order)", row);
    // Row 1 seeds both extremes, so a table of one line gives lowest equal to highest.
    if (row == 1 || m < d->lowest) d->lowest = m;
    if (row == 1 || m > d->highest) d->highest = m;
  }
}

}  // namespace

void read_dispersion_solution(int tid, const char *name, int slit, struct DispersionSolution *d) {
  const char *label = slit ? "coef_3D" : "coef_2D";
  const int ncoef = slit ? 35 : 25;
  d->slit = slit;
  // Clearing every element first leaves coef[0], and for coef_2D also coef[26..35], at 0.
  for (double &c : d->coef) c = 0.0;
  int column;
  TCCSER(tid, label, &column);
  if (column == -1) refuse_input(name, "no column %s: the table holds no solution of arcsolve", label);
  int ncol, nrows, nsort, allcol, allrow;
  TCIGET(tid, &ncol, &nrows, &nsort, &allcol, &allrow);
  if (nrows < ncoef) refuse_input(name, "%d rows cannot hold the %d coefficients of %s", nrows, ncoef, label);
  // The coefficients lie one per row, row k holding coefficient k, so only rows 1..ncoef of the
  // column are read.
  for (int k = 1; k <= ncoef; ++k) {
    int null;
    TCERDD(tid, k, column, &d->coef[k], &null);
    if (null || !std::isfinite(d->coef[k]))
      refuse_input(name, "%s, row %d: the coefficient is not a number", label, k);
  }
  read_orders(tid, name, nrows, d);
}

double solution_lambda(const struct DispersionSolution *d, double x, double m, double s) {
  // For coef_2D the slit offset s is not used.
  return d->slit ? slit_lambda(x, m, s, d->coef, 35) : echelle_lambda(x, m, d->coef, 25);
}
