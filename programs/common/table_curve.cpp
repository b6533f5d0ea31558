// A tabulated curve from the selected rows of two table columns.
#include <cmath>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/common/flux.h"
#include "programs/common/run.h"

namespace {

int find_column(int tid, const char *table, const char *label) {
  int column;
  TCCSER(tid, label, &column);
  if (column == -1) refuse_input(table, "no column labelled \"%s\"", label);
  return column;
}

// A selected element must be a number: a null or a NaN would turn the
// whole curve, and every pixel calibrated with it, into nonsense.
double checked_element(int tid, const char *table, int row, int column, const char *label) {
  double value;
  int null;
  TCERDD(tid, row, column, &value, &null);
  if (null) refuse_input(table, "column %s, row %d: the element is null", label, row);
  if (!std::isfinite(value))
    refuse_input(table, "column %s, row %d: %g is not a finite number", label, row, value);
  return value;
}

}  // namespace

void read_table_curve(const char *table, const char *xlabel, const char *ylabel, TableCurve *curve) {
  int tid, ncol, nrow, nsort, allcol, allrow;
  TCTOPN(table, 2, &tid);
  TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
  int xcol = find_column(tid, table, xlabel);
  int ycol = find_column(tid, table, ylabel);
  double *x = dvector(0, nrow);
  double *y = dvector(0, nrow);

  int k = 0;
  for (int row = 1; row <= nrow; ++row) {
    int selected;
    TCSGET(tid, row, &selected);
    if (!selected) continue;
    ++k;
    x[k] = checked_element(tid, table, row, xcol, xlabel);
    y[k] = checked_element(tid, table, row, ycol, ylabel);
  }
  TCTCLO(tid);

  if (k < 2)
    refuse_input(table, "%d selected %s, a curve needs at least 2", k, k == 1 ? "row" : "rows");
  for (int i = 2; i <= k; ++i) {
    // Equal or falling abscissae would make the spline divide by zero or
    // bracket the wrong interval.
    if (!(x[i] > x[i - 1]))
      refuse_input(table, "%s is not strictly ascending at selected row %d (%.10g after %.10g)",
                   xlabel, i, x[i], x[i - 1]);
  }
  curve->x = x;
  curve->y = y;
  curve->m = k;
  curve->capacity = nrow;
}

void free_table_curve(TableCurve *curve) {
  free_dvector(curve->y, 0, curve->capacity);
  free_dvector(curve->x, 0, curve->capacity);
  curve->x = curve->y = nullptr;
  curve->m = 0;
}
