/*
 * ordertrace -- the echelle orders traced on a flat field.
 *
 * Keywords: IN_F (the flat), OUT_T (the order table), ORDER1 (the order
 * number of the lowest trace at the middle column), ORDER_STEP (+1 or -1
 * upward), START, STEP (world coordinates), DEGREE (of each centre's
 * Legendre series), THRESHOLD (of the slit images' edges, in noise
 * sigma), REJECT (of the centres, in rms of the fit), DEBUG.
 *
 * The slit images are found across a band of columns in the middle of the
 * frame, every one is followed column by column to both sides of the
 * frame, and its centre, halfway between its edges, is fitted with
 * rejection.  Slit images the frame's edges cut, and those near the
 * frame's sides that no traced order accounts for, are left out with a
 * warning.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/common/order_frame.h"
#include "programs/common/order_table.h"
#include "programs/common/run.h"
#include "programs/declarations.h"
#include "programs/ordertrace/ordertrace.h"

namespace {

const int kBandHalf = 8;          // columns on each side of a band's centre
const double kMinRows = 3.0;      // the least height of a slit image, rows
const double kSignificance = 3.0; // of an edge followed along its order, in its noise
const int kMinFrame = 16;         // the least frame size along either axis

struct Keywords {
  char in_f[64], out_t[64];
  int order1, order_step, degree, debug;
  double start[2], step[2], threshold, reject;
};

Keywords read_keywords() {
  Keywords k;
  read_name_keyword("IN_F", k.in_f);
  read_name_keyword("OUT_T", k.out_t);
  read_int_keyword("ORDER1", &k.order1);
  read_int_keyword("ORDER_STEP", &k.order_step);
  read_double_keyword("START", k.start);
  read_double_keyword("STEP", k.step);
  read_int_keyword("DEGREE", &k.degree);
  read_double_keyword("THRESHOLD", &k.threshold);
  read_double_keyword("REJECT", &k.reject);
  read_int_keyword("DEBUG", &k.debug);
  return k;
}

void check_keywords(const Keywords &k) {
  if (k.order_step != 1 && k.order_step != -1) refuse_input("ORDER_STEP", "%d is neither +1 nor -1", k.order_step);
  if (k.order1 < 1) refuse_input("ORDER1", "%d is not an order number (1 or more)", k.order1);
  for (int a = 0; a < 2; ++a)
    if (!(k.step[a] > 0.0))
      refuse_input("STEP", "STEP(%d) = %g: the steps must be above 0 (flip the frame instead)", a + 1, k.step[a]);
  if (k.degree < 1 || k.degree > ORDER_TABLE_MAX_COEF - 1)
    refuse_input("DEGREE", "%d is outside 1 to %d", k.degree, ORDER_TABLE_MAX_COEF - 1);
  if (!(k.threshold > 0.0)) refuse_input("THRESHOLD", "%g is not above 0", k.threshold);
  if (!(k.reject > 0.0)) refuse_input("REJECT", "%g is not above 0", k.reject);
  const FileKeyword files[] = {{"IN_F", k.in_f, 0}, {"OUT_T", k.out_t, 1}};
  refuse_shared_outputs(files, 2);
}

/* The flat, read whole. */
float *read_flat(const char *name, int *npix) {
  int id;
  double start[2], step[2];
  SCFOPN(name, 10, 0, 1, &id);
  read_frame_geometry(id, name, start, step, npix);
  if (npix[0] < kMinFrame || npix[1] < kMinFrame)
    refuse_input(name, "%d x %d pixels: too small to trace orders on (%d x %d at least)", npix[0], npix[1], kMinFrame,
                 kMinFrame);
  float *pixels = read_whole_frame(id, name, npix[0], npix[1]);
  SCFCLO(id);
  return pixels;
}

/* The slit images across the band of columns centred on column c. */
int images_at(const FlatFrame *f, int c, double threshold, int room, SlitImage *images, int *ncut, CutImage *cut) {
  const int c0 = std::max(1, c - kBandHalf), c1 = std::min(f->npix1, c + kBandHalf);
  double *level = dvector(1, f->npix2), *noise = dvector(1, f->npix2);
  band_profile(f, c0, c1, level, noise);
  const int n = find_slit_images(level, noise, f->npix2, threshold, kMinRows, c1 - c0 + 1, room, images, ncut, cut);
  free_dvector(noise, 1, f->npix2);
  free_dvector(level, 1, f->npix2);
  return n;
}


/* What each slit image of the middle band became. */
struct Traced {
  int order;         // its number
  bool kept;         // fitted into the table
  double band_row;   // its centre across the middle band
};

/* The order number a slit image at row y of column c would have by its
   place among the traced ones, and whether it lies outside all of them
   (otherwise it sits between two traced orders). */
int order_by_place(const Keywords &k, const OrderTable *t, const std::vector<Traced> &traced, double c, double y,
                   bool *outside) {
  int below = 0, row = 0;
  for (const Traced &tr : traced) {
    double at = tr.band_row;
    if (tr.kept) at = order_table_row(t, trace_centre(t, ++row, order_table_x(t, c)));
    if (at < y) ++below;
  }
  *outside = below == 0 || below == static_cast<int>(traced.size());
  return below == 0 ? k.order1 - k.order_step : k.order1 + below * k.order_step;
}

/* Warns of slit images near the frame's sides that no traced order
   accounts for: orders the frame's edges cut away from the middle. */
void warn_unmatched(const Keywords &k, const FlatFrame *f, const OrderTable *t, const std::vector<Traced> &traced,
                    int room, SlitImage *images) {
  const int side = std::max(kBandHalf + 1, f->npix1 / 20);
  for (int c : {side, f->npix1 + 1 - side}) {
    CutImage cut[2];
    int ncut;
    const int n = images_at(f, c, k.threshold, room, images, &ncut, cut);
    for (int i = 0; i < n; ++i) {
      const double y = 0.5 * (images[i].lo + images[i].hi), half = 0.5 * (images[i].hi - images[i].lo);
      bool matched = false;
      for (int o = 1; o <= t->norders; ++o)
        if (std::fabs(order_table_row(t, trace_centre(t, o, order_table_x(t, c))) - y) < half) matched = true;
      for (const Traced &tr : traced)
        if (!tr.kept && std::fabs(tr.band_row - y) < half) matched = true;
      if (matched) continue;
      bool outside;
      const int m = order_by_place(k, t, traced, c, y, &outside);
      if (outside)
        say("warning: a slit image at x = %.1f, y = %.1f belongs to no order traced from the middle column (order %d "
            "by its place): cut by the frame's edge, left out",
            order_table_x(t, c), order_table_y(t, y), m);
      else
        say("warning: a slit image at x = %.1f, y = %.1f lies between traced orders and was not traced: left out",
            order_table_x(t, c), order_table_y(t, y));
    }
  }
}

}  // namespace

int main() {
  start_program(&ordertrace_declaration);
  const Keywords k = read_keywords();
  check_keywords(k);

  int npix[2];
  float *pixels = read_flat(k.in_f, npix);
  const FlatFrame flat = {pixels, npix[0], npix[1]};
  const int room = npix[1] / 2 + 1, c_mid = (npix[0] + 1) / 2;
  SlitImage *images = new SlitImage[room];
  CutImage cut[2];
  int ncut;
  const int n = images_at(&flat, c_mid, k.threshold, room, images, &ncut, cut);
  if (n == 0)
    refuse_input(k.in_f, "no slit image found across columns %d to %d (THRESHOLD = %g): is it a flat field?",
                 std::max(1, c_mid - kBandHalf), std::min(npix[0], c_mid + kBandHalf), k.threshold);
  const int last = k.order1 + (n - 1) * k.order_step;
  if (last < 1) refuse_input("ORDER1", "%d slit images from order %d downward would reach order %d", n, k.order1, last);

  OrderTable all;
  alloc_order_table(&all, n, k.degree + 1);
  all.npix[0] = npix[0];
  all.npix[1] = npix[1];
  for (int a = 0; a < 2; ++a) {
    all.start[a] = k.start[a];
    all.step[a] = k.step[a];
  }
  std::vector<Traced> traced;
  FollowedOrder followed;
  alloc_followed_order(&followed, npix[0]);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const int m = k.order1 + i * k.order_step;
    if (k.debug >= 2)
      say("slit image %d at the middle column: rows %.2f to %.2f, %.0f counts above its surroundings", i + 1,
          images[i].lo, images[i].hi, images[i].height);
    follow_order(&flat, &images[i], c_mid, kSignificance, &followed);
    Traced tr = {m, false, 0.5 * (images[i].lo + images[i].hi)};
    if (followed.ngood < 3 * all.ncoef) {
      say("warning: order %d (y = %.1f at the middle column) could be followed over %d columns only: left out", m,
          order_table_y(&all, tr.band_row), followed.ngood);
    } else {
      ++kept;
      all.order[kept] = m;
      const int rejected = fit_centre(&followed, npix[0], k.reject, &all, kept);
      tr.kept = true;
      if (k.debug >= 1)
        say("order %4d: x %.1f to %.1f, centre rms %.4f over %d columns (%d rejected), slit edges %+.3f %+.3f, "
            "blurred by %.3f",
            m, all.xmin[kept], all.xmax[kept], all.rms[kept], all.nfit[kept], rejected, all.edge_lo[kept],
            all.edge_hi[kept], all.edge_width[kept]);
    }
    traced.push_back(tr);
  }
  free_followed_order(&followed, npix[0]);
  if (kept == 0) refuse_input(k.in_f, "no order could be followed along the frame from the middle column");

  OrderTable table;
  alloc_order_table(&table, kept, all.ncoef);
  table.npix[0] = npix[0];
  table.npix[1] = npix[1];
  for (int a = 0; a < 2; ++a) {
    table.start[a] = k.start[a];
    table.step[a] = k.step[a];
  }
  for (int o = 1; o <= kept; ++o) {
    table.order[o] = all.order[o];
    table.xmin[o] = all.xmin[o];
    table.xmax[o] = all.xmax[o];
    table.edge_lo[o] = all.edge_lo[o];
    table.edge_hi[o] = all.edge_hi[o];
    table.edge_width[o] = all.edge_width[o];
    table.rms[o] = all.rms[o];
    table.nfit[o] = all.nfit[o];
    for (int j = 1; j <= all.ncoef; ++j) table.coef[o][j] = all.coef[o][j];
  }
  free_order_table(&all);

  for (int c = 0; c < ncut; ++c) {
    bool outside;
    const int m = order_by_place(k, &table, traced, c_mid, cut[c].side < 0 ? 0.0 : npix[1] + 1.0, &outside);
    say("warning: a slit image cut by the frame's %s edge at the middle column (%s y = %.1f; order %d by its place) "
        "is left out",
        cut[c].side < 0 ? "lower" : "upper", cut[c].side < 0 ? "up to" : "from", order_table_y(&table, cut[c].edge), m);
  }
  warn_unmatched(k, &flat, &table, traced, room, images);

  double rms_lo = table.rms[1], rms_hi = table.rms[1], height = 0.0;
  for (int o = 1; o <= kept; ++o) {
    rms_lo = std::min(rms_lo, table.rms[o]);
    rms_hi = std::max(rms_hi, table.rms[o]);
    height += (table.edge_hi[o] - table.edge_lo[o]) / kept;
  }
  say("%d orders traced on %s, orders %d to %d: slit %.2f high, centre rms %.4f to %.4f (world y)", kept, k.in_f,
      table.order[1], table.order[kept], height, rms_lo, rms_hi);
  if (write_order_table(k.out_t, &table) != 0) refuse_input("OUT_T", "the order table %s cannot be written", k.out_t);
  free_order_table(&table);
  delete[] images;
  free_fvector(pixels, 0, npix[0] * npix[1] - 1);
  SCSEPI();
  return 0;
}
