/*
 * read_arcsolve_keywords, check_arcsolve_keywords, read_lamp_frame,
 * read_line_table, line_table_fault, read_catalogue: arcsolve's inputs,
 * read and checked before the first pass.
 */
#include "programs/arcsolve/inputs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"
#include "programs/arcsolve/driver.h"
#include "programs/common/order_frame.h"

namespace {

/* ------------------------------------------------------------ keywords -- */

/* Windows of 2 half + 1 pixels must fit between pixel 1 and the last of
   an axis of npix pixels (pixel 0 is never used): refused otherwise. */
void check_window(const char *key, const char *what, long long half, const char *axis, int npix,
                  const char *unit) {
  // Worked in long long so doubling a huge half cannot overflow; for example, half 3 gives a width
  // of 7, which fits npix 8 (pixels 1..7) but is refused for npix 7, which leaves only 6.
  const long long width = 2 * half + 1;
  if (width > npix - 1LL)
    refuse_input(key, "%s %lld makes windows of %lld %s; the frame has %d usable %s (%s - 1)", what, half,
                 width, unit, npix - 1, unit, axis);
}

void check_geometry(const ArcKeywords &k) {
  // The pixel count is tested in 64 bits, so 50000 x 50000 (2.5e9) is refused instead of wrapping
  // to a negative int.
  if (k.npix[0] < 1 || k.npix[1] < 1 || static_cast<long long>(k.npix[0]) * k.npix[1] > INT_MAX)
    refuse_input("NPIX", "%d x %d is not a frame size", k.npix[0], k.npix[1]);
  if (!std::isfinite(k.start[0]) || !std::isfinite(k.start[1]))
    refuse_input("START", "%g, %g: not finite numbers", k.start[0], k.start[1]);
  // Both steps are tested; a step of 0 would turn every world-to-pixel conversion into a division
  // by zero.
  for (int axis = 0; axis < 2; ++axis)
    if (!std::isfinite(k.step[axis]) || k.step[axis] == 0.0)
      refuse_input("STEP", "%g, %g: a pixel step must be a finite number other than 0", k.step[0], k.step[1]);
  if (k.norder < 1) refuse_input("NORDER", "%d orders", k.norder);
  // Written as a negated positive test so that NaN, which fails every comparison, is refused as
  // well.
  if (!(k.tol > 0.0 && std::isfinite(k.tol)))
    refuse_input("TOL", "%g is not a positive tolerance: every line would be rejected", k.tol);
}

/* The slit offsets: each must leave a line on the frame, and their count
   must fit an int. */
void check_offsets(ArcKeywords *k) {
  // in is zero-based over INPUTI, so in[1] is INPUTI(2) and in[2], in[3] are INPUTI(3), INPUTI(4).
  const int *in = k->params.inputi;
  if (in[1] < 1) refuse_input("INPUTI(2)", "the step between slit offsets %d is below 1", in[1]);
  // With the step already at least 1, this ordering makes the count below at least 1.
  if (in[3] < in[2])
    refuse_input("INPUTI(4)", "the last slit offset %d lies below the first, %d", in[3], in[2]);
  // A line anywhere on the frame, moved farther than the frame reaches
  // along y, lands off it: such an offset measures nothing.
  const double extent = (k->npix[1] - 1.0) * std::fabs(k->step[1]);
  // keys[e] names the keyword of in[2 + e], so a refusal points at the end that lies off the
  // frame.
  const char *keys[2] = {"INPUTI(3)", "INPUTI(4)"};
  for (int e = 0; e < 2; ++e)
    if (std::fabs(static_cast<double>(in[2 + e])) > extent)
      refuse_input(keys[e], "the slit offset %d moves every line off the frame, which spans %g along y", in[2 + e],
                   extent);
  // Example: first -4, last 5, step 2 gives (5 + 4) / 2 + 1 = 5 offsets (-4, -2, 0, 2, 4); the
  // integer division drops the remainder, so 5 itself is never used.
  const long long count = (static_cast<long long>(in[3]) - in[2]) / in[1] + 1;
  if (count > INT_MAX) refuse_input("INPUTI(2)", "%lld slit offsets: more than a list can hold", count);
  // The derived fields are set only once every check has passed, since a refusal ends the run.
  k->offset_step = in[1];
  k->first_offset = in[2];
  k->last_offset = in[3];
  k->noffsets = static_cast<int>(count);
}

/* The radii: the guess pass's and the final one, both at least 1 and
   fitting the frame. */
void check_radii(ArcKeywords *k) {
  // in[5] is INPUTI(6), the pass count, and in[6] is INPUTI(7), the guess radius.
  const int *in = k->params.inputi;
  if (in[6] < 1) refuse_input("INPUTI(7)", "the radius %d is below 1", in[6]);
  check_window("INPUTI(7)", "the radius", in[6], "NPIX(1)", k->npix[0], "columns");
  // The last pass measures with INPUTI(7) - INPUTI(6) + 1 (the slit pass
  // too); formed wide, as the two need not differ by an int.
  const long long final_radius = static_cast<long long>(in[6]) - in[5] + 1;
  // Example: radius 5 with 3 passes gives 3 (passes at 5, 4, 3); with 6 passes it would be 0,
  // refused here.
  if (final_radius < 1)
    refuse_input("INPUTI(6)", "%d radius passes from radius %d end below radius 1", in[5], in[6]);
  // A negative pass count makes the final radius wider than the guess radius (radius 5, passes -2
  // gives 8), so it needs its own window check.
  check_window("INPUTI(6)", "the final radius", final_radius, "NPIX(1)", k->npix[0], "columns");
  k->passes = in[5];
  k->radius = in[6];
  k->final_radius = static_cast<int>(final_radius);
}

// Only reads; CENTER's defaults and every check come later in read_arcsolve_keywords, in that
// order.
void read_frame_keywords(ArcKeywords *k) {
  read_double_keyword("START", k->start);
  read_double_keyword("STEP", k->step);
  read_int_keyword("NPIX", k->npix);
  read_int_keyword("NORDER", &k->norder);
  read_double_keyword("CENTER", k->center);
  read_double_keyword("TOL", &k->tol);
}

/* ---------------------------------------------------------- tables -- */

int table_column(int tid, const char *table, const char *label) {
  int column;
  TCCSER(tid, label, &column);
  // TCCSER leaves -1 for a missing label; the refusal names both table and label.
  if (column == -1) refuse_input(table, "no column labelled \"%s\"", label);
  return column;
}

/* A double element; a null one (NaN in the file) as NaN, not as the
   null value, which is a finite number. */
void read_value(int tid, int row, int column, double *value) {
  int null;
  TCERDD(tid, row, column, value, &null);
  // Turning a null into NaN lets the finite tests in value_fault and read_catalogue refuse it.
  if (null) *value = std::nan("");
}

/* The last row of the block that starts at row b. */
int block_end(const int *order, int nrows, int b) {
  // Rows are one-based; the e < nrows test means order[e + 1] is read only up to row nrows.
  // Example: orders 3, 3, 4 give block_end(order, 3, 1) = 2.
  int e = b;
  while (e < nrows && order[e + 1] == order[b]) ++e;
  return e;
}

/* A column's value at row r that is not finite, or one that does not
   exceed the row before's within the block that starts at row b. */
bool value_fault(const char *label, const double *v, int b, int r, int o, bool increasing, char *why,
                 int size) {
  // Non-finite values are refused first, so the increase test below only ever compares finite
  // numbers.
  if (!std::isfinite(v[r])) {
    std::snprintf(why, size, "order %d, row %d: %s is not a finite number (%g)", o, r, label, v[r]);
    return true;
  }
  // The first row of a block is not compared with the previous block's last row; !(>) refuses
  // equal values too, so 5.0 after 5.0 faults.
  if (increasing && r > b && !(v[r] > v[r - 1])) {
    std::snprintf(why, size, "order %d, row %d: %s %.10g does not increase from row %d (%.10g)", o, r, label,
                  v[r], r - 1, v[r - 1]);
    return true;
  }
  return false;
}

/* The first block (in table order) of an order that an earlier block
   already holds. */
bool split_order_fault(const int *order, int nrows, char *why, int size) {
  std::vector<std::pair<int, int>> blocks;  // (order, first row)
  // Steps from each block's first row to the next block's, recording one (order, first row) pair
  // per block.
  for (int b = 1; b <= nrows; b = block_end(order, nrows, b) + 1) blocks.emplace_back(order[b], b);
  // Sorting by order and then by first row puts the blocks of one order side by side, earliest
  // first.
  std::sort(blocks.begin(), blocks.end());
  int later = 0, earlier = 0;
  for (size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i].first == blocks[i - 1].first && (later == 0 || blocks[i].second < later)) {
      later = blocks[i].second;
      earlier = blocks[i - 1].second;
    }
  // No block starts at row 0, so 0 marks that no order repeats.
  if (later == 0) return false;
  std::snprintf(why, size, "order %d, row %d: a second block of this order (its first holds rows %d-%d)",
                order[later], later, earlier, block_end(order, nrows, earlier));
  return true;
}

}  // namespace

/* ------------------------------------------------------------ keywords -- */

void check_arcsolve_keywords(ArcKeywords *k) {
  const ParameterKeywords &p = k->params;
  // Geometry goes first: the window checks use npix and check_offsets uses npix[1] and step[1].
  check_geometry(*k);
  // A half-height of 0 is allowed and gives a window of one row.
  if (p.inputi[0] < 0) refuse_input("INPUTI(1)", "the half-height of the window %d is below 0", p.inputi[0]);
  check_window("INPUTI(1)", "the half-height", p.inputi[0], "NPIX(2)", k->npix[1], "rows");
  check_offsets(k);
  check_radii(k);
  k->half_height = p.inputi[0];
  // INPUTR(1..3) are copied as r, g and k, in that order.
  for (int e = 0; e < 3; ++e) k->noise[e] = p.inputr[e];
  k->debug = p.debug;
}

void read_arcsolve_keywords(ArcKeywords *k) {
  const NameKeyword names[] = {{"IN_W", k->in_w}, {"IN_T", k->in_t}, {"IN_C", k->in_c}, {"OUT_T", k->out_t}};
  // Fills the four name buffers and the parameter keywords in k->params.
  read_program_keywords(names, 4, &k->params);
  read_frame_keywords(k);
  // The CENTER defaults are derived from START, STEP and NPIX before those are checked.
  center_defaults(k->center, k->start, k->step, k->npix);
  check_arcsolve_keywords(k);
  // out_3d is derived from out_t, so it is only formed once the keywords have passed.
  slit_table_name(k->out_t, k->out_3d);
  const FileKeyword files[] = {{"IN_W", k->in_w, 0},  {"IN_T", k->in_t, 2},  {"IN_C", k->in_c, 0},
                               {"OUT_T", k->out_t, 1}, {"OUT_T's _3D table", k->out_3d, 1}};
  // All five files are compared, including the derived _3D name, so an output cannot reuse another
  // keyword's file.
  refuse_shared_outputs(files, 5);
}

/* ---------------------------------------------------------- lamp frame -- */

float *read_lamp_frame(const char *name, const int *npix, int *id) {
  SCFOPN(name, 10, 0, 1, id);
  int naxis, count, unit, null;
  // NAXIS is read first so that the NPIX read asks for no more elements than the frame has, capped
  // at the three that axes can hold.
  SCDRDI(*id, "NAXIS", 1, 1, &count, &naxis, &unit, &null);
  if (naxis < 1) refuse_input(name, "a frame without pixels, NPIX gives %d x %d", npix[0], npix[1]);
  // A frame of one axis is one row.
  int axes[3] = {0, 1, 1};
  // The 1s prefilled in axes make a one-axis frame of N pixels compare as N x 1.
  SCDRDI(*id, "NPIX", 1, std::min(naxis, 3), &count, axes, &unit, &null);
  // Example: a 200 x 100 frame against NPIX 100 x 200 is refused even though the pixel counts
  // agree.
  if (naxis > 2 || axes[0] != npix[0] || axes[1] != npix[1]) {
    char shape[64];
    // Beyond three axes only the count is known, since axes holds the first three.
    if (naxis > 3)
      std::snprintf(shape, sizeof shape, "%d axes", naxis);
    else if (naxis == 3)
      std::snprintf(shape, sizeof shape, "%d x %d x %d pixels", axes[0], axes[1], axes[2]);
    else
      std::snprintf(shape, sizeof shape, "%d x %d pixels", axes[0], axes[1]);
    refuse_input(name, "a frame of %s, NPIX gives %d x %d", shape, npix[0], npix[1]);
  }
  return read_whole_frame(*id, name, npix[0], npix[1]);
}

/* --------------------------------------------------------- line table -- */

int line_table_fault(const int *order, const double *lambda, const double *x, const double *ycc,
                     int nrows, char *why, int size) {
  // Walks the blocks in table order and returns at the first fault, so why holds exactly one
  // reason.
  for (int b = 1; b <= nrows;) {
    const int e = block_end(order, nrows, b), o = order[b];
    // Order 0 is tested before any value of its block.
    if (o == 0) {
      std::snprintf(why, size, "row %d: order 0 (the solution divides by the order)", b);
      return 1;
    }
    // In each row lambda is tested, then X, then YCC; YCC only has to be finite, not increasing.
    for (int r = b; r <= e; ++r)
      if (value_fault("lambda", lambda, b, r, o, true, why, size) || value_fault("X", x, b, r, o, true, why, size) ||
          value_fault("YCC", ycc, b, r, o, false, why, size))
        return 1;
    // Reached only once the single row's values have passed.
    if (e == b) {
      std::snprintf(why, size, "order %d has a single row (row %d); a block needs two", o, b);
      return 1;
    }
    b = e + 1;
  }
  // The split test runs last, after every block has passed on its own.
  return split_order_fault(order, nrows, why, size) ? 1 : 0;
}

LineTable read_line_table(const char *name, int norder) {
  LineTable t;
  int ncol, nsort, allcol, allrow, null;
  // Mode 2 opens the table for reading and writing; tid stays open after this function returns.
  TCTOPN(name, 2, &t.tid);
  TCIGET(t.tid, &ncol, &t.nrows, &nsort, &allcol, &allrow);
  // All four columns are looked up before the row count is tested, so a missing column is reported
  // even for an empty table.
  const int c_order = table_column(t.tid, name, "order"), c_lambda = table_column(t.tid, name, "lambda"),
            c_x = table_column(t.tid, name, "X"), c_ycc = table_column(t.tid, name, "YCC");
  if (t.nrows == 0) refuse_input(name, "the line table has no rows: no order to solve");
  // The vectors run 1..nrows, so index r matches table row r.
  t.order = ivector(1, t.nrows);
  t.lambda = dvector(1, t.nrows);
  t.x = dvector(1, t.nrows);
  t.ycc = dvector(1, t.nrows);
  for (int r = 1; r <= t.nrows; ++r) {
    TCERDI(t.tid, r, c_order, &t.order[r], &null);
    // A null order is refused outright, unlike a null double, which becomes NaN and is refused by
    // line_table_fault.
    if (null) refuse_input(name, "row %d has no order", r);
    read_value(t.tid, r, c_lambda, &t.lambda[r]);
    read_value(t.tid, r, c_x, &t.x[r]);
    read_value(t.tid, r, c_ycc, &t.ycc[r]);
  }
  char why[200];
  // snprintf cuts a longer reason to the 199 characters that fit in why.
  if (line_table_fault(t.order, t.lambda, t.x, t.ycc, t.nrows, why, sizeof why)) refuse_input(name, "%s", why);
  // Split orders have already been refused, so each block counted here is a distinct order.
  const int blocks = count_order_blocks(t.order, t.nrows);
  if (blocks > norder)
    refuse_input("NORDER", "%d, but the line table %s holds %d order blocks", norder, name, blocks);
  return t;
}

void free_line_table_columns(LineTable *t) {
  // Frees in reverse order of allocation, with the same 1..nrows bounds; tid is not closed here.
  free_dvector(t->ycc, 1, t->nrows);
  free_dvector(t->x, 1, t->nrows);
  free_dvector(t->lambda, 1, t->nrows);
  free_ivector(t->order, 1, t->nrows);
}

/* ---------------------------------------------------------- catalogue -- */

Catalogue read_catalogue(const char *name) {
  Catalogue c;
  int tid, ncol, nsort, allcol, allrow, column;
  // Mode 0 opens the catalogue only to read it; it is closed again before returning.
  TCTOPN(name, 0, &tid);
  TCIGET(tid, &ncol, &c.nrows, &nsort, &allcol, &allrow);
  TCCSER(tid, ":WAVE", &column);
  // A missing :WAVE column is reported through SCTPUT and SCETER rather than refuse_input.
  if (column == -1) {
    char text[128];
    std::snprintf(text, sizeof text, "Error: missing input column in table %s\n", name);
    SCTPUT(text);
    SCETER(9, "Exiting...");
  }
  // Sized for every row, since the selected count is known only after the loop; only wave[1..nsel]
  // is filled.
  c.wave = dvector(1, c.nrows);
  c.predicted_x = dvector(1, c.nrows);
  c.predicted_y = dvector(1, c.nrows);
  c.nsel = 0;
  int previous_row = 0;
  for (int r = 1; r <= c.nrows; ++r) {
    int selected;
    TCSGET(tid, r, &selected);
    // Unselected rows are neither checked nor counted.
    if (!selected) continue;
    double w;
    read_value(tid, r, column, &w);
    if (!std::isfinite(w)) refuse_input(name, "row %d: the wavelength is not a finite number (%g)", r, w);
    // Compared with the last selected wavelength, not the row above; equal values pass. Example:
    // selected 5000, 5000, 4999 refuses the third and names the second's row.
    if (c.nsel > 0 && w < c.wave[c.nsel])
      refuse_input(name, "row %d: the wavelength %.10g lies below row %d's (%.10g); the catalogue must run in "
                   "increasing wavelength", r, w, previous_row, c.wave[c.nsel]);
    c.wave[++c.nsel] = w;
    // previous_row tracks the table row of the last kept wavelength, for the message.
    previous_row = r;
  }
  if (c.nsel == 0) refuse_input(name, "none of its %d rows is selected: no line to place", c.nrows);
  TCTCLO(tid);
  return c;
}

void free_catalogue(Catalogue *c) {
  // Freed with the nrows bounds used to allocate them, not nsel.
  free_dvector(c->predicted_y, 1, c->nrows);
  free_dvector(c->predicted_x, 1, c->nrows);
  free_dvector(c->wave, 1, c->nrows);
}
