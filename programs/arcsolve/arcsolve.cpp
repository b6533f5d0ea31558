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
#include "programs/arcsolve/inputs.h"
#include "programs/common/run.h"
#include "programs/declarations.h"

namespace {

/* What the passes work on: the inputs, the line list they rewrite and the
   solution they carry from one to the next. */
struct Run {
  ArcKeywords k;
  double null;
  int frame_id;
  float *frame;
  LineTable table;
  Catalogue catalogue;
  int capacity; /* of the line list */
  LineList lines;
  double *coef; /* coef[1..25] */
};

/* What a pass reports: the entries of the line list, the lines of its
   final fit and their rms. */
struct PassResult {
  int n, nfit;
  double rms;
};

/* The line list's capacity, Nc x NORDER, refused when an int cannot hold
   it. */
int line_list_capacity(const char *catalogue, int nrows, int norder) {
  const long long capacity = static_cast<long long>(nrows) * norder;
  if (capacity > INT_MAX)
    refuse_input(catalogue, "%d rows for %d orders: too many lines for one list", nrows, norder);
  return static_cast<int>(capacity);
}

/* Reads and checks every input; the first fit starts from a zero
   solution (the model is linear in its coefficients, so any start gives
   the same solution). */
void read_inputs(Run *run) {
  int inull;
  float rnull;
  TCMNUL(&inull, &rnull, &run->null);
  read_arcsolve_keywords(&run->k);
  run->frame = read_lamp_frame(run->k.in_w, run->k.npix, &run->frame_id);
  run->table = read_line_table(run->k.in_t, run->k.norder);
  run->catalogue = read_catalogue(run->k.in_c);
  run->capacity = line_list_capacity(run->k.in_c, run->catalogue.nrows, run->k.norder);
  run->lines = new_line_list(run->capacity, 0);
  run->coef = dvector(1, 25);
  for (int c = 1; c <= 25; ++c) run->coef[c] = 0.0;
}

/* One dispersion pass: mode 0 (guess) or 1 (radius). */
PassResult run_pass(Run *run, int radius, int mode) {
  const ArcKeywords &k = run->k;
  PassResult p;
  dispersion_pass(run->frame, k.start, k.step, k.npix, k.center, run->table.order, run->table.x,
                  run->table.ycc, run->table.lambda, run->table.nrows, run->catalogue.predicted_x,
                  run->catalogue.predicted_y, run->catalogue.wave, run->catalogue.nsel, &run->lines, &p.n,
                  run->coef, 25, radius, k.half_height, run->capacity, k.noise, k.debug, run->null, k.tol,
                  &p.nfit, &p.rms, mode);
  return p;
}

/* A pass summary, "... guess: ..." or "... final: ...", as a lasting line. */
void show_pass(const char *pass, int radius, const PassResult &p) {
  char text[100];
  std::snprintf(text, sizeof text, "... %s: radius %2d, stdev of %d lines after cleaning = %f", pass, radius,
                p.nfit, p.rms);
  SCTPUT(text);
}

/* Whether a fit has ever filled the solution: it starts at zero, and a
   fit leaves fifteen of its terms fitted. */
bool solution_found(const double *coef) {
  for (int c = 1; c <= 25; ++c)
    if (coef[c] != 0.0) return true;
  return false;
}

/* The guess pass, then the radius passes; returns the last pass's report.
   Without a solution after the guess pass the radius passes would predict
   every line at one wavelength and the slit pass have nothing to measure:
   refused. */
PassResult dispersion_passes(Run *run) {
  const ArcKeywords &k = run->k;
  PassResult p = run_pass(run, k.radius, 0);
  show_pass("guess", k.radius, p);
  if (!solution_found(run->coef))
    refuse_input(k.in_w, "the guess pass measured %d usable lines, a solution needs 26 (do the line "
                 "table %s and INPUTR fit this frame?)", p.nfit, k.in_t);
  for (int pass = 1; pass <= k.passes; ++pass) {
    const int rho = k.radius - (pass - 1);
    p = run_pass(run, rho, 1);
    if (k.debug >= 1) show_pass("final", rho, p);
  }
  SCTPUT("");
  free_catalogue(&run->catalogue);
  free_line_table_columns(&run->table);
  return p;
}

void warn_no_slit_terms(int nfit3, int noffsets) {
  char text[200];
  if (nfit3 < 36)
    std::snprintf(text, sizeof text, "warning: %d entries of the slit list could be used, 36 are needed: the "
                  "slit terms of coef_3D are 0", nfit3);
  else
    std::snprintf(text, sizeof text, "warning: nonzero slit offsets among the slit list's usable entries: %d, 3 are "
                  "needed to separate the slit terms: the slit terms of coef_3D are 0", noffsets);
  SCTPUT(text);
}

/* The slit pass: the accepted lines of the last pass again at every
   offset along the slit, the three-dimensional solution, its table and
   coef_3D. */
void slit_pass(Run *run, int n) {
  const ArcKeywords &k = run->k;
  const int m_capacity = slit_list_length(&run->lines, n, k.noffsets);
  LineList slit = new_line_list(m_capacity, 1);
  const int m = gather_slit_list(&run->lines, n, k.first_offset, k.last_offset, k.offset_step, run->null,
                                 &slit, m_capacity);
  free_line_list(&run->lines, run->capacity);
  // One measurement over the whole list: the neighbour test looks across
  // the seams between orders and offsets, where x jumps back, so the first
  // and last line of each order at each offset stay unmeasured.
  measure_centers(run->frame, slit.x, slit.y, slit.xc, m, k.final_radius, k.half_height, k.start, k.step,
                  k.npix, k.debug, k.noise, run->null);
  double *coef3d = dvector(1, 35);
  int nfit3, noffsets;
  const int fitted = slit_fit(&nfit3, &noffsets, &slit, m, run->coef, coef3d, run->null, k.debug);
  free_fvector(run->frame, 0, k.npix[0] * k.npix[1] - 1);
  const double rms3 = slit_rms(&slit, m, nfit3, run->null, k.debug);
  if (!fitted) warn_no_slit_terms(nfit3, noffsets);
  char text[100];
  std::snprintf(text, sizeof text, "...  slit: radius %2d, stdev of %d lines    no cleaning = %f", k.final_radius,
                nfit3 / k.noffsets, rms3);
  SCTPUT(text);
  SCFCLO(run->frame_id);
  write_line_table(k.out_3d, &slit, m, run->null);
  dwrite_column(run->table.tid, "coef_3D", coef3d + 1, 1, 35);
  free_line_list(&slit, m_capacity);
  free_dvector(coef3d, 1, 35);
}

}  // namespace

int main() {
  start_program(&arcsolve_declaration);
  Run run;
  read_inputs(&run);
  const PassResult last = dispersion_passes(&run);
  write_line_table(run.k.out_t, &run.lines, last.n, run.null);
  dwrite_column(run.table.tid, "coef_2D", run.coef + 1, 1, 25);
  slit_pass(&run, last.n);
  TCTCLO(run.table.tid);
  free_dvector(run.coef, 1, 25);
  SCSEPI();
  return 0;
}
