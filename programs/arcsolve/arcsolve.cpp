/*
 * arcsolve -- the wavelength calibration of an echelle spectrograph from a
 * calibration-lamp exposure.
 *
 * Keywords: IN_W (lamp frame), IN_T (line table: order, lambda, X, YCC;
 * receives the columns coef_2D and coef_3D), IN_C (catalogue, column
 * :WAVE), OUT_T (output line table; the slit pass writes OUT_T with "_3D"
 * too); INPUTI(1) half-height of the measuring window, (2..4) step, first
 * and last slit offset, (6) radius passes, (7) first radius; INPUTR(1..3)
 * read-out noise, gain, threshold; DEBUG; START, STEP, NPIX of the frame;
 * NORDER; CENTER (x, y of the frame centre, half-size of the usable area;
 * -9999 for the defaults); TOL, the rejection tolerance.
 *
 * A guess pass predicts the catalogue lines from the line table alone,
 * then each radius pass from the solution before, with a window one pixel
 * narrower; the accepted lines of the last pass are measured again at each
 * slit offset for the three-dimensional solution.
 */
#include <climits>
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"
#include "programs/arcsolve/driver.h"
#include "programs/common/run.h"
#include "programs/declarations.h"

namespace {

/* What the run reads besides the name and parameter keywords. */
struct FrameKeywords {
  double start[2], step[2], center[5], tol;
  int npix[2], norder;
};

void read_frame_keywords(FrameKeywords *k) {
  read_double_keyword("START", k->start);
  read_double_keyword("STEP", k->step);
  read_int_keyword("NPIX", k->npix);
  read_int_keyword("NORDER", &k->norder);
  read_double_keyword("CENTER", k->center);
  read_double_keyword("TOL", &k->tol);
}

/* Input that no pass could use is refused before the first one. */
void check_parameters(const ParameterKeywords &p, const FrameKeywords &k) {
  const int *in = p.inputi;
  if (in[0] < 0) refuse_input("INPUTI(1)", "the half-height of the window %d is below 0", in[0]);
  if (in[1] < 1) refuse_input("INPUTI(2)", "the step between slit offsets %d is below 1", in[1]);
  if (in[3] < in[2])
    refuse_input("INPUTI(4)", "the last slit offset %d lies below the first, %d", in[3], in[2]);
  if (in[5] < 0) refuse_input("INPUTI(6)", "the number of radius passes %d is below 0", in[5]);
  if (in[6] < 1) refuse_input("INPUTI(7)", "the radius %d is below 1", in[6]);
  // The last pass measures with INPUTI(7) - INPUTI(6) + 1 (the slit pass
  // too); formed wide, as the two need not differ by an int.
  const long long last_radius = static_cast<long long>(in[6]) - in[5] + 1;
  if (last_radius < 1)
    refuse_input("INPUTI(6)", "%d radius passes from radius %d end below radius 1", in[5], in[6]);
  if (k.npix[0] < 1 || k.npix[1] < 1 || static_cast<long long>(k.npix[0]) * k.npix[1] > INT_MAX)
    refuse_input("NPIX", "%d x %d is not a frame size", k.npix[0], k.npix[1]);
  if (k.norder < 1) refuse_input("NORDER", "%d orders", k.norder);
}

/* The lamp frame, read whole; it stays open until the end of the run. */
float *read_lamp_frame(const char *name, const int *npix, int *frame_id) {
  const int size = npix[0] * npix[1];
  float *pixels = fvector(0, size - 1);
  int got;
  SCFOPN(name, 10, 0, 1, frame_id);
  SCFGET(*frame_id, 1, size, &got, pixels);
  if (got < size) refuse_input(name, "%d pixels, NPIX gives %d x %d", got, npix[0], npix[1]);
  return pixels;
}

/* The line table's columns order, lambda, X and YCC over 1..nrows. */
struct LineTable {
  int tid, nrows;
  int *order;
  double *lambda, *x, *ycc;
};

int table_column(int tid, const char *table, const char *label) {
  int column;
  TCCSER(tid, label, &column);
  if (column == -1) refuse_input(table, "no column labelled \"%s\"", label);
  return column;
}

/* Refuses a block of one row, which no spline can run through, and more
   blocks than NORDER, which would overrun the line list. */
void check_blocks(const LineTable &t, const char *name, int norder) {
  for (int b = 1; b <= t.nrows;) {
    int e = b;
    while (e < t.nrows && t.order[e + 1] == t.order[b]) ++e;
    if (e == b) refuse_input(name, "order %d has a single row (row %d); a block needs two", t.order[b], b);
    b = e + 1;
  }
  const int blocks = count_order_blocks(t.order, t.nrows);
  if (blocks > norder)
    refuse_input("NORDER", "%d, but the line table %s holds %d order blocks", norder, name, blocks);
}

LineTable read_line_table(const char *name, int norder) {
  LineTable t;
  int ncol, nsort, allcol, allrow, null;
  TCTOPN(name, 2, &t.tid);
  TCIGET(t.tid, &ncol, &t.nrows, &nsort, &allcol, &allrow);
  const int c_order = table_column(t.tid, name, "order"), c_lambda = table_column(t.tid, name, "lambda"),
            c_x = table_column(t.tid, name, "X"), c_ycc = table_column(t.tid, name, "YCC");
  t.order = ivector(1, t.nrows);
  t.lambda = dvector(1, t.nrows);
  t.x = dvector(1, t.nrows);
  t.ycc = dvector(1, t.nrows);
  for (int r = 1; r <= t.nrows; ++r) {
    TCERDI(t.tid, r, c_order, &t.order[r], &null);
    TCERDD(t.tid, r, c_lambda, &t.lambda[r], &null);
    TCERDD(t.tid, r, c_x, &t.x[r], &null);
    TCERDD(t.tid, r, c_ycc, &t.ycc[r], &null);
  }
  check_blocks(t, name, norder);
  return t;
}

void free_line_table_columns(LineTable *t) {
  free_dvector(t->ycc, 1, t->nrows);
  free_dvector(t->x, 1, t->nrows);
  free_dvector(t->lambda, 1, t->nrows);
  free_ivector(t->order, 1, t->nrows);
}

/* The selected wavelengths of the catalogue: wave[1..*nsel] in vectors
   over 1..*nrows, with the two work vectors of the predictions. */
struct Catalogue {
  int nrows, nsel;
  double *wave, *predicted_x, *predicted_y;
};

Catalogue read_catalogue(const char *name) {
  Catalogue c;
  int tid, ncol, nsort, allcol, allrow, column, null;
  TCTOPN(name, 0, &tid);
  TCIGET(tid, &ncol, &c.nrows, &nsort, &allcol, &allrow);
  TCCSER(tid, ":WAVE", &column);
  if (column == -1) {
    char text[128];
    std::snprintf(text, sizeof text, "Error: missing input column in table %s\n", name);
    SCTPUT(text);
    SCETER(9, "Exiting...");
  }
  c.wave = dvector(1, c.nrows);
  c.predicted_x = dvector(1, c.nrows);
  c.predicted_y = dvector(1, c.nrows);
  c.nsel = 0;
  for (int r = 1; r <= c.nrows; ++r) {
    int selected;
    TCSGET(tid, r, &selected);
    if (selected) TCERDD(tid, r, column, &c.wave[++c.nsel], &null);
  }
  TCTCLO(tid);
  return c;
}

void free_catalogue(Catalogue *c) {
  free_dvector(c->predicted_y, 1, c->nrows);
  free_dvector(c->predicted_x, 1, c->nrows);
  free_dvector(c->wave, 1, c->nrows);
}

/* Whether a fit has ever filled the solution: it starts at zero, and a
   fit leaves fifteen of its terms fitted. */
bool solution_found(const double *coef) {
  for (int c = 1; c <= 25; ++c)
    if (coef[c] != 0.0) return true;
  return false;
}

/* The line list's capacity, Nc x NORDER, refused when an int cannot hold
   it. */
int line_list_capacity(const char *catalogue, int nrows, int norder) {
  const long long capacity = static_cast<long long>(nrows) * norder;
  if (capacity > INT_MAX)
    refuse_input(catalogue, "%d rows for %d orders: too many lines for one list", nrows, norder);
  return static_cast<int>(capacity);
}

}  // namespace

int main() {
  start_program(&arcsolve_declaration);
  int inull;
  float rnull;
  double null;
  TCMNUL(&inull, &rnull, &null);

  char in_w[64], in_t[64], in_c[64], out_t[64], out_3d[64];
  const NameKeyword names[] = {{"IN_W", in_w}, {"IN_T", in_t}, {"IN_C", in_c}, {"OUT_T", out_t}};
  ParameterKeywords params;
  read_program_keywords(names, 4, &params);
  FrameKeywords k;
  read_frame_keywords(&k);
  center_defaults(k.center, k.start, k.step, k.npix);
  check_parameters(params, k);
  slit_table_name(out_t, out_3d);
  const FileKeyword files[] = {{"IN_W", in_w, 0},  {"IN_T", in_t, 0},  {"IN_C", in_c, 0},
                               {"OUT_T", out_t, 1}, {"OUT_T's _3D table", out_3d, 1}};
  refuse_shared_outputs(files, 5);
  const double noise[3] = {params.inputr[0], params.inputr[1], params.inputr[2]};
  const int half_height = params.inputi[0], passes = params.inputi[5], radius = params.inputi[6];
  const int debug = params.debug;

  int frame_id;
  float *frame = read_lamp_frame(in_w, k.npix, &frame_id);
  LineTable table = read_line_table(in_t, k.norder);
  Catalogue catalogue = read_catalogue(in_c);

  const int capacity = line_list_capacity(in_c, catalogue.nrows, k.norder);
  LineList lines = new_line_list(capacity, 0);
  double *coef = dvector(1, 25);
  // The first fit of the run starts from zero: the model is linear in its
  // coefficients, so any start gives the same solution.
  for (int c = 1; c <= 25; ++c) coef[c] = 0.0;

  int n, nfit;
  double rms;
  dispersion_pass(frame, k.start, k.step, k.npix, k.center, table.order, table.x, table.ycc,
                  table.lambda, table.nrows, catalogue.predicted_x, catalogue.predicted_y,
                  catalogue.wave, catalogue.nsel, &lines, &n, coef, 25, radius, half_height, capacity,
                  noise, debug, null, k.tol, &nfit, &rms, 0);
  std::printf("... guess: radius %2d, stdev of %d lines after cleaning = %f\n", radius, nfit, rms);
  // Without a solution the radius passes would predict every line at one
  // wavelength, and the slit pass would have nothing to measure.
  if (!solution_found(coef))
    refuse_input(in_w, "the guess pass measured %d usable lines, a solution needs 26 (do the line "
                 "table %s and INPUTR fit this frame?)", nfit, in_t);
  for (int p = 1; p <= passes; ++p) {
    const int rho = radius - (p - 1);
    dispersion_pass(frame, k.start, k.step, k.npix, k.center, table.order, table.x, table.ycc,
                    table.lambda, table.nrows, catalogue.predicted_x, catalogue.predicted_y,
                    catalogue.wave, catalogue.nsel, &lines, &n, coef, 25, rho, half_height,
                    capacity, noise, debug, null, k.tol, &nfit, &rms, 1);
    if (debug >= 1) {
      char text[80];
      std::snprintf(text, sizeof text, "... final: radius %2d, stdev of %d lines after cleaning = %f",
                    rho, nfit, rms);
      SCTDIS(text, 80);
    }
  }
  std::printf("\n");
  const int final_radius = radius - passes + 1;
  free_catalogue(&catalogue);
  free_line_table_columns(&table);

  write_line_table(out_t, &lines, n, null);
  dwrite_column(table.tid, "coef_2D", coef + 1, 1, 25);

  // The slit pass: the accepted lines again at every offset along the slit.
  const int first = params.inputi[2], last = params.inputi[3], offset_step = params.inputi[1];
  const int noffsets = slit_offset_count(first, last, offset_step);
  const int m_capacity = slit_list_length(&lines, n, noffsets);
  LineList slit = new_line_list(m_capacity, 1);
  const int m = gather_slit_list(&lines, n, first, last, offset_step, null, &slit, m_capacity);
  free_line_list(&lines, capacity);
  // One measurement over the whole list: the neighbour test looks across
  // the seams between orders and offsets, where x jumps back, so the first
  // and last line of each order at each offset stay unmeasured.
  measure_centers(frame, slit.x, slit.y, slit.xc, m, final_radius, half_height, k.start, k.step, k.npix,
                  debug, noise, null);
  double *coef3d = dvector(1, 35);
  int nfit3;
  const int fitted = slit_fit(&nfit3, &slit, m, coef, coef3d, null, debug);
  free_fvector(frame, 0, k.npix[0] * k.npix[1] - 1);
  const double rms3 = slit_rms(&slit, m, nfit3, null, debug);
  if (!fitted) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "warning: %d entries of the slit list could be used, 36 are needed: the slit terms "
                  "of coef_3D are 0",
                  nfit3);
    SCTPUT(text);
  }
  std::printf("...  slit: radius %2d, stdev of %d lines    no cleaning = %f\n", final_radius,
              nfit3 / noffsets, rms3);
  SCFCLO(frame_id);

  write_line_table(out_3d, &slit, m, null);
  dwrite_column(table.tid, "coef_3D", coef3d + 1, 1, 35);
  TCTCLO(table.tid);

  free_line_list(&slit, m_capacity);
  free_dvector(coef3d, 1, 35);
  free_dvector(coef, 1, 25);
  SCSEPI();
  return 0;
}
