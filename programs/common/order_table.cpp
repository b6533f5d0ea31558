/* The order table: reading, writing and evaluating a trace (order_table.h). */
#include "programs/common/order_table.h"

#include <cmath>
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "numkit/lsq/lsq.h"
#include "programs/common/run.h"

namespace {

// These are the column labels of the frame geometry, in the order of npix[0..1] and of start[0..1]
// followed by step[0..1]. Both reading and writing use them.
const char *const kGeometryInt[] = {"NPIX1", "NPIX2"};
const char *const kGeometryDouble[] = {"START1", "START2", "STEP1", "STEP2"};

int required_column(int tid, const char *name, const char *label) {
  int column;
  TCCSER(tid, label, &column);
  // TCCSER gives -1 for a label the table lacks.
  if (column == -1) refuse_input(name, "not an order table: no column \"%s\"", label);
  return column;
}

/* The number of consecutive COEF_k columns from k = 0. */
int count_coefficients(int tid, const char *name, int *columns) {
  // Counting stops at the first missing COEF_n, so a gap ends the series. A table holding only
  // COEF_0 is refused with "no column \"COEF_1\"".
  int n = 0;
  for (;; ++n) {
    char label[24];  // "COEF_" and any int
    std::snprintf(label, sizeof label, "COEF_%d", n);
    int column;
    TCCSER(tid, label, &column);
    if (column == -1) break;
    // The limit is tested before columns[n] is stored, so the array is never written beyond
    // ORDER_TABLE_MAX_COEF - 1.
    if (n == ORDER_TABLE_MAX_COEF)
      refuse_input(name, "not an order table: more than %d coefficients (COEF_0 .. COEF_%d)", ORDER_TABLE_MAX_COEF,
                   ORDER_TABLE_MAX_COEF - 1);
    columns[n] = column;
  }
  if (n < 2) refuse_input(name, "not an order table: no column \"COEF_%d\"", n);
  return n;
}

double read_value(int tid, const char *name, int row, int column, const char *label) {
  double v;
  int null;
  TCERDD(tid, row, column, &v, &null);
  // A null entry and a NaN or infinite value are refused alike, and the message names the row and
  // the label.
  if (null || !std::isfinite(v)) refuse_input(name, "row %d: %s is null or not finite", row, label);
  return v;
}

/* The frame's geometry from one row, refused when it differs from the
   first row's or cannot be a frame. */
void read_geometry(int tid, const char *name, int row, const int *int_col, const int *dbl_col, OrderTable *t,
                   bool first) {
  int npix[2];
  double world[4];
  for (int k = 0; k < 2; ++k) {
    const double v = read_value(tid, name, row, int_col[k], kGeometryInt[k]);
    // NPIX values are read as doubles and must be whole numbers from 1 to INT_MAX, so 2048.0
    // passes and 2048.5 is refused.
    if (v < 1.0 || v > 2147483647.0 || v != std::floor(v))
      refuse_input(name, "row %d: %s = %g is not a frame size", row, kGeometryInt[k], v);
    npix[k] = static_cast<int>(v);
  }
  for (int k = 0; k < 4; ++k) world[k] = read_value(tid, name, row, dbl_col[k], kGeometryDouble[k]);
  // Only the steps must be above 0, while the starts may be any finite value.
  for (int k = 2; k < 4; ++k)
    if (!(world[k] > 0.0)) refuse_input(name, "row %d: %s = %g is not above 0", row, kGeometryDouble[k], world[k]);
  // The first selected row sets the table's geometry.
  if (first) {
    t->npix[0] = npix[0];
    t->npix[1] = npix[1];
    t->start[0] = world[0];
    t->start[1] = world[1];
    t->step[0] = world[2];
    t->step[1] = world[3];
    return;
  }
  const double mine[4] = {t->start[0], t->start[1], t->step[0], t->step[1]};
  // Every later row must match the first exactly, with no tolerance.
  for (int k = 0; k < 2; ++k)
    if (npix[k] != t->npix[k])
      refuse_input(name, "row %d: %s = %d, the first order's is %d", row, kGeometryInt[k], npix[k], t->npix[k]);
  for (int k = 0; k < 4; ++k)
    if (world[k] != mine[k])
      refuse_input(name, "row %d: %s = %.17g, the first order's is %.17g", row, kGeometryDouble[k], world[k], mine[k]);
}

}  // namespace

// All vectors are indexed from 1. coef[o][1..ncoef] holds COEF_0..COEF_{ncoef-1}, and everything
// is zeroed so that optional columns the table lacks read as 0.
void alloc_order_table(OrderTable *t, int norders, int ncoef) {
  t->norders = norders;
  t->ncoef = ncoef;
  t->order = ivector(1, norders);
  t->nfit = ivector(1, norders);
  t->xmin = dvector(1, norders);
  t->xmax = dvector(1, norders);
  t->edge_lo = dvector(1, norders);
  t->edge_hi = dvector(1, norders);
  t->edge_width = dvector(1, norders);
  t->rms = dvector(1, norders);
  t->coef = dmatrix(1, norders, 1, ncoef);
  for (int o = 1; o <= norders; ++o) {
    t->order[o] = t->nfit[o] = 0;
    t->xmin[o] = t->xmax[o] = t->edge_lo[o] = t->edge_hi[o] = t->edge_width[o] = t->rms[o] = 0.0;
    for (int k = 1; k <= ncoef; ++k) t->coef[o][k] = 0.0;
  }
  t->npix[0] = t->npix[1] = 0;
  t->start[0] = t->start[1] = 0.0;
  t->step[0] = t->step[1] = 0.0;
}

// The ranges come from the stored norders and ncoef, so they must not be changed between
// allocation and release.
void free_order_table(OrderTable *t) {
  const int n = t->norders;
  free_dmatrix(t->coef, 1, n, 1, t->ncoef);
  free_dvector(t->rms, 1, n);
  free_dvector(t->edge_width, 1, n);
  free_dvector(t->edge_hi, 1, n);
  free_dvector(t->edge_lo, 1, n);
  free_dvector(t->xmax, 1, n);
  free_dvector(t->xmin, 1, n);
  free_ivector(t->nfit, 1, n);
  free_ivector(t->order, 1, n);
}

void read_order_table(const char *name, OrderTable *t) {
  int tid, ncol, nrows, nsort, allcol, allrow;
  TCTOPN(name, 0, &tid);
  TCIGET(tid, &ncol, &nrows, &nsort, &allcol, &allrow);
  const int c_order = required_column(tid, name, "ORDER"), c_xmin = required_column(tid, name, "XMIN"),
            c_xmax = required_column(tid, name, "XMAX"), c_lo = required_column(tid, name, "EDGE_LO"),
            c_hi = required_column(tid, name, "EDGE_HI");
  int coef_col[ORDER_TABLE_MAX_COEF], int_col[2], dbl_col[4];
  const int ncoef = count_coefficients(tid, name, coef_col);
  for (int k = 0; k < 2; ++k) int_col[k] = required_column(tid, name, kGeometryInt[k]);
  for (int k = 0; k < 4; ++k) dbl_col[k] = required_column(tid, name, kGeometryDouble[k]);
  int c_width, c_rms, c_nfit;
  TCCSER(tid, "EDGE_WIDTH", &c_width);
  TCCSER(tid, "RMS", &c_rms);
  TCCSER(tid, "NFIT", &c_nfit);

  // The first pass counts the selected rows so the table can be sized. The second pass then fills
  // orders 1..norders from the selected rows only, in row order.
  int norders = 0;
  for (int r = 1; r <= nrows; ++r) {
    int selected;
    TCSGET(tid, r, &selected);
    if (selected) ++norders;
  }
  if (norders == 0) refuse_input(name, "not an order table: no selected row");
  alloc_order_table(t, norders, ncoef);
  int o = 0;
  for (int r = 1; r <= nrows; ++r) {
    int selected;
    TCSGET(tid, r, &selected);
    if (!selected) continue;
    ++o;
    const double m = read_value(tid, name, r, c_order, "ORDER");
    // ORDER must be whole and within ±1e9 so that the cast to int stays in range.
    if (m != std::floor(m) || std::fabs(m) > 1e9) refuse_input(name, "row %d: ORDER = %g is not an order number", r, m);
    t->order[o] = static_cast<int>(m);
    t->xmin[o] = read_value(tid, name, r, c_xmin, "XMIN");
    t->xmax[o] = read_value(tid, name, r, c_xmax, "XMAX");
    t->edge_lo[o] = read_value(tid, name, r, c_lo, "EDGE_LO");
    t->edge_hi[o] = read_value(tid, name, r, c_hi, "EDGE_HI");
    if (!(t->xmax[o] > t->xmin[o]))
      refuse_input(name, "row %d: XMAX = %g is not above XMIN = %g", r, t->xmax[o], t->xmin[o]);
    if (!(t->edge_hi[o] > t->edge_lo[o]))
      refuse_input(name, "row %d: EDGE_HI = %g is not above EDGE_LO = %g", r, t->edge_hi[o], t->edge_lo[o]);
    for (int k = 0; k < ncoef; ++k) {
      char label[24];  // "COEF_" and any int
      std::snprintf(label, sizeof label, "COEF_%d", k);
      t->coef[o][k + 1] = read_value(tid, name, r, coef_col[k], label);
    }
    // When the column is absent, edge_width keeps its 0 from alloc_order_table, and the check
    // below then passes.
    if (c_width != -1) t->edge_width[o] = read_value(tid, name, r, c_width, "EDGE_WIDTH");
    if (t->edge_width[o] < 0.0) refuse_input(name, "row %d: EDGE_WIDTH = %g is below 0", r, t->edge_width[o]);
    if (c_rms != -1) t->rms[o] = read_value(tid, name, r, c_rms, "RMS");
    // A fractional NFIT is truncated by the cast.
    if (c_nfit != -1) t->nfit[o] = static_cast<int>(read_value(tid, name, r, c_nfit, "NFIT"));
    // The geometry is checked row by row, and o == 1 marks the first selected row.
    read_geometry(tid, name, r, int_col, dbl_col, t, o == 1);
  }
  TCTCLO(tid);
}

int write_order_table(const char *name, const OrderTable *t) {
  int tid;
  // Space is asked for 16 + ncoef columns, of which 14 + ncoef are created below. A non-zero
  // status is returned before any column exists, and the later calls are not checked.
  const int status = TCTINI(name, 1, 1, 16 + t->ncoef, t->norders, &tid);
  if (status != 0) return status;
  int c_order, c_xmin, c_xmax, c_lo, c_hi, c_width, c_rms, c_nfit, c_coef[ORDER_TABLE_MAX_COEF], c_int[2], c_dbl[4];
  TCCINI(tid, 4, 1, "I4", "", "ORDER", &c_order);
  TCCINI(tid, 18, 1, "F10.3", "world", "XMIN", &c_xmin);
  TCCINI(tid, 18, 1, "F10.3", "world", "XMAX", &c_xmax);
  TCCINI(tid, 18, 1, "F9.4", "world", "EDGE_LO", &c_lo);
  TCCINI(tid, 18, 1, "F9.4", "world", "EDGE_HI", &c_hi);
  TCCINI(tid, 18, 1, "F8.4", "world", "EDGE_WIDTH", &c_width);
  for (int k = 0; k < t->ncoef; ++k) {
    char label[24];  // "COEF_" and any int
    std::snprintf(label, sizeof label, "COEF_%d", k);
    TCCINI(tid, 18, 1, "E24.16", "world", label, &c_coef[k]);
  }
  TCCINI(tid, 18, 1, "F9.5", "world", "RMS", &c_rms);
  TCCINI(tid, 4, 1, "I6", "", "NFIT", &c_nfit);
  for (int k = 0; k < 2; ++k) TCCINI(tid, 4, 1, "I6", "pxl", kGeometryInt[k], &c_int[k]);
  for (int k = 0; k < 4; ++k) TCCINI(tid, 18, 1, "G16.9", "world", kGeometryDouble[k], &c_dbl[k]);
  // The same geometry is written into every row, matching what read_geometry demands of each row.
  const double world[4] = {t->start[0], t->start[1], t->step[0], t->step[1]};
  for (int o = 1; o <= t->norders; ++o) {
    TCEWRI(tid, o, c_order, &t->order[o]);
    TCEWRD(tid, o, c_xmin, &t->xmin[o]);
    TCEWRD(tid, o, c_xmax, &t->xmax[o]);
    TCEWRD(tid, o, c_lo, &t->edge_lo[o]);
    TCEWRD(tid, o, c_hi, &t->edge_hi[o]);
    TCEWRD(tid, o, c_width, &t->edge_width[o]);
    // coef[o][k + 1] goes to COEF_k, the same mapping that read_order_table uses.
    for (int k = 0; k < t->ncoef; ++k) TCEWRD(tid, o, c_coef[k], &t->coef[o][k + 1]);
    TCEWRD(tid, o, c_rms, &t->rms[o]);
    TCEWRI(tid, o, c_nfit, &t->nfit[o]);
    for (int k = 0; k < 2; ++k) TCEWRI(tid, o, c_int[k], &t->npix[k]);
    for (int k = 0; k < 4; ++k) TCEWRD(tid, o, c_dbl[k], &world[k]);
  }
  TCTCLO(tid);
  return 0;
}

double trace_centre(const OrderTable *t, int o, double x) {
  double p[ORDER_TABLE_MAX_COEF + 1];
  // x is mapped onto u from xmin..xmax: xmin gives -1, xmax gives +1 and the midpoint gives 0. For
  // example, xmin 0, xmax 2048 and x 512 give u = -0.5. Values of x outside the range give |u| >
  // 1, and u is not clamped.
  const double u = (2.0 * x - t->xmin[o] - t->xmax[o]) / (t->xmax[o] - t->xmin[o]);
  dbasis_lege(u, p, t->ncoef);
  double y = 0.0;
  // The centre is the sum of coefficient k times p[k], the value dbasis_lege filled in, for k =
  // 1..ncoef.
  for (int k = 1; k <= t->ncoef; ++k) y += t->coef[o][k] * p[k];
  return y;
}

