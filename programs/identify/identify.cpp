/*
 * identify -- the line table arcsolve starts from, found in the lamp frame
 * itself.
 *
 * Keywords: IN_W (the lamp), IN_O (the order table), IN_C (the catalogue),
 * OUT_T (the line table), MLAMBDA and DISPERSION (the prior: m lambda at
 * the centre column and its change per pixel), PRIOR_TOL (their relative
 * tolerances), GAIN, RON, LINES, MIN_LINES, THRESHOLD, ISOLATION,
 * MATCH_TOL, DEGREE, SIGNIFICANCE, DEBUG.
 *
 * The lamp is summed across the slit along every order and the lines of
 * each sum found.  The grating equation makes m lambda nearly one function
 * of x for every order, so every pair of a line near the centre and a
 * catalogue line, in every order, votes for the m lambda at the centre it
 * implies, for each trial dispersion; the cell with the most votes gives
 * both.  From there lines are paired with the catalogue in rounds that
 * widen from the centre to the order ends, each fitting m lambda as a
 * polynomial in x and m with a shrinking tolerance.  The table takes the
 * brightest isolated line of each of LINES stretches of every order.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/common/order_frame.h"
#include "programs/common/order_table.h"
#include "programs/common/run.h"
#include "programs/declarations.h"
#include "programs/identify/identify.h"

namespace {

const double kVoteReach = 0.25;      // of the half-width: the central quarter of the frame votes
const double kMaxCells = 3.0e7;      // of the vote's histogram (120 MB of counts)
const double kReject = 4.0;          // the fit's rejection, in robust sigma

/* The rounds of pairing and fitting: the reach from the centre (of the
   half-width), the tolerance (pixels; never below MATCH_TOL) and the
   highest degree in x and in m (never above DEGREE). */
struct Round {
  double reach, tol;
  int nx, nm;
};
const Round kRounds[] = {{0.125, 3.0, 1, 1}, {0.25, 2.0, 2, 1}, {0.5, 1.5, 3, 3},
                         {0.75, 1.0, 4, 3},  {1.0, 0.7, 6, 3},  {1.0, 0.0, 6, 3}};
const int kNrounds = static_cast<int>(sizeof kRounds / sizeof kRounds[0]);

struct Keywords {
  char in_w[64], in_o[64], in_c[64], out_t[64];
  double mlambda, dispersion, prior_tol[2], gain, ron, threshold, isolation, match_tol, significance;
  int lines, min_lines, degree[2], debug;
};

Keywords read_keywords() {
  Keywords k;
  read_name_keyword("IN_W", k.in_w);
  read_name_keyword("IN_O", k.in_o);
  read_name_keyword("IN_C", k.in_c);
  read_name_keyword("OUT_T", k.out_t);
  read_double_keyword("MLAMBDA", &k.mlambda);
  read_double_keyword("DISPERSION", &k.dispersion);
  read_double_keyword("PRIOR_TOL", k.prior_tol);
  read_double_keyword("GAIN", &k.gain);
  read_double_keyword("RON", &k.ron);
  read_int_keyword("LINES", &k.lines);
  read_int_keyword("MIN_LINES", &k.min_lines);
  read_double_keyword("THRESHOLD", &k.threshold);
  read_double_keyword("ISOLATION", &k.isolation);
  read_double_keyword("MATCH_TOL", &k.match_tol);
  read_int_keyword("DEGREE", k.degree);
  read_double_keyword("SIGNIFICANCE", &k.significance);
  read_int_keyword("DEBUG", &k.debug);
  return k;
}

void check_keywords(const Keywords &k) {
  if (!(k.mlambda > 0.0) || !std::isfinite(k.mlambda)) refuse_input("MLAMBDA", "%g is not above 0", k.mlambda);
  if (k.dispersion == 0.0 || !std::isfinite(k.dispersion)) refuse_input("DISPERSION", "%g is not a dispersion", k.dispersion);
  if (k.dispersion < 0.0)
    refuse_input("DISPERSION", "%g: wavelengths that fall along x make no line table arcsolve reads (lambda and X "
                 "rise together in it); flip the lamp and the flat along x and trace the orders again",
                 k.dispersion);
  if (!(k.prior_tol[0] > 0.0 && k.prior_tol[0] <= 0.02))
    refuse_input("PRIOR_TOL", "PRIOR_TOL(1) = %g is outside (0, 0.02]", k.prior_tol[0]);
  if (!(k.prior_tol[1] > 0.0 && k.prior_tol[1] <= 0.3))
    refuse_input("PRIOR_TOL", "PRIOR_TOL(2) = %g is outside (0, 0.3]", k.prior_tol[1]);
  if (!(k.gain > 0.0)) refuse_input("GAIN", "%g is not above 0", k.gain);
  if (!(k.ron >= 0.0)) refuse_input("RON", "%g is below 0", k.ron);
  if (k.lines < 2 || k.lines > 100) refuse_input("LINES", "%d is outside 2 to 100", k.lines);
  if (k.min_lines < 2 || k.min_lines > k.lines)
    refuse_input("MIN_LINES", "%d is outside 2 to LINES (%d)", k.min_lines, k.lines);
  if (!(k.threshold > 0.0)) refuse_input("THRESHOLD", "%g is not above 0", k.threshold);
  if (!(k.isolation >= 0.0)) refuse_input("ISOLATION", "%g is below 0", k.isolation);
  if (!(k.match_tol > 0.0)) refuse_input("MATCH_TOL", "%g is not above 0", k.match_tol);
  if (k.degree[0] < 1 || k.degree[0] > GRATING_MAX_X - 1)
    refuse_input("DEGREE", "DEGREE(1) = %d is outside 1 to %d", k.degree[0], GRATING_MAX_X - 1);
  if (k.degree[1] < 0 || k.degree[1] > GRATING_MAX_M - 1)
    refuse_input("DEGREE", "DEGREE(2) = %d is outside 0 to %d", k.degree[1], GRATING_MAX_M - 1);
  if (!(k.significance > 0.0)) refuse_input("SIGNIFICANCE", "%g is not above 0", k.significance);
  const FileKeyword files[] = {{"IN_W", k.in_w, 0}, {"IN_O", k.in_o, 0}, {"IN_C", k.in_c, 0}, {"OUT_T", k.out_t, 1}};
  refuse_shared_outputs(files, 4);
}


/* The selected rows of the catalogue's :WAVE, ascending. */
void read_catalogue(const char *name, Catalogue *cat) {
  int tid, ncol, nrow, nsort, allcol, allrow, column;
  TCTOPN(name, 0, &tid);
  TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
  TCCSER(tid, ":WAVE", &column);
  if (column == -1) refuse_input(name, "no column labelled \":WAVE\"");
  cat->lambda = dvector(1, std::max(1, nrow));
  cat->n = 0;
  for (int row = 1; row <= nrow; ++row) {
    int selected, null;
    TCSGET(tid, row, &selected);
    if (!selected) continue;
    double v;
    TCERDD(tid, row, column, &v, &null);
    if (null || !std::isfinite(v)) refuse_input(name, "column :WAVE, row %d: the element is null or not finite", row);
    if (!(v > 0.0)) refuse_input(name, "column :WAVE, row %d: %g is not a wavelength", row, v);
    if (cat->n > 0 && v < cat->lambda[cat->n])
      refuse_input(name, "column :WAVE is not ascending at row %d (%.10g after %.10g)", row, v, cat->lambda[cat->n]);
    cat->lambda[++cat->n] = v;
  }
  TCTCLO(tid);
  if (cat->n < 2) refuse_input(name, "%d selected rows, the catalogue needs 2 at least", cat->n);
}

/* The lamp, read whole; its size must be the traced frame's. */
float *read_lamp(const char *name, const OrderTable *t, const char *orders) {
  int id, npix[2];
  double start[2], step[2];
  SCFOPN(name, 10, 0, 1, &id);
  read_frame_geometry(id, name, start, step, npix);
  if (npix[0] != t->npix[0] || npix[1] != t->npix[1])
    refuse_input(name, "%d x %d pixels, but the order table %s was traced on %d x %d", npix[0], npix[1], orders,
                 t->npix[0], t->npix[1]);
  float *pixels = read_whole_frame(id, name, npix[0], npix[1]);
  SCFCLO(id);
  return pixels;
}

/* Every order summed along its trace and its lines found. */
void find_all_peaks(const float *pixels, const OrderTable *t, const Keywords &k, OrderPeaks *peaks) {
  const int n = t->npix[0], room = n / 2 + 1;
  peaks->norders = t->norders;
  peaks->m = ivector(1, t->norders);
  peaks->npeak = ivector(1, t->norders);
  peaks->first = ivector(1, t->norders);
  peaks->last = ivector(1, t->norders);
  peaks->peak = new Peak *[t->norders + 1];
  double *flux = dvector(1, n), *var = dvector(1, n);
  int *valid = ivector(1, n);
  for (int o = 1; o <= t->norders; ++o) {
    sum_along_trace(pixels, n, t->npix[1], t, o, k.gain, k.ron, flux, var, valid);
    peaks->m[o] = t->order[o];
    peaks->first[o] = peaks->last[o] = 0;
    for (int c = 1; c <= n; ++c)
      if (valid[c]) {
        if (peaks->first[o] == 0) peaks->first[o] = c;
        peaks->last[o] = c;
      }
    peaks->peak[o] = new Peak[room + 1];
    peaks->npeak[o] = find_peaks(flux, var, valid, n, k.threshold, peaks->peak[o], room);
  }
  free_ivector(valid, 1, n);
  free_dvector(var, 1, n);
  free_dvector(flux, 1, n);
}

void free_peaks(OrderPeaks *peaks) {
  for (int o = 1; o <= peaks->norders; ++o) delete[] peaks->peak[o];
  delete[] peaks->peak;
  free_ivector(peaks->last, 1, peaks->norders);
  free_ivector(peaks->first, 1, peaks->norders);
  free_ivector(peaks->npeak, 1, peaks->norders);
  free_ivector(peaks->m, 1, peaks->norders);
}

/* What to check when the lamp and the catalogue do not meet. */
const char *kCheck = "check the prior (MLAMBDA, DISPERSION and PRIOR_TOL), the catalogue %s (its unit and "
                     "selection) and the order numbers in %s";

[[noreturn]] void refuse_unmatched(const Keywords &k, const char *what) {
  char check[400];
  std::snprintf(check, sizeof check, kCheck, k.in_c, k.in_o);
  refuse_input(k.in_w, "%s: %s", what, check);
}

/* The degrees of a round's fit: the round's, at most DEGREE, at most
   what the pairs' orders allow, and few enough terms for two pairs each. */
void round_degrees(const Round &r, const Keywords &k, const Match *match, int n, GratingFit *f) {
  int orders = 0;
  for (int i = 1; i <= n; ++i)
    if (i == 1 || match[i].o != match[i - 1].o) ++orders;
  f->nx = std::min(r.nx, k.degree[0]);
  f->nm = std::min(std::min(r.nm, k.degree[1]), orders - 1);
  while (f->nx > 1 && 2 * (f->nx + 1) * (f->nm + 1) > n) --f->nx;
  while (f->nm > 0 && 2 * (f->nx + 1) * (f->nm + 1) > n) --f->nm;
}

/* The order numbers' middle and half-range, for the fit's scale in m. */
void order_scale(const OrderTable *t, GratingFit *f) {
  int lo = t->order[1], hi = t->order[1];
  for (int o = 2; o <= t->norders; ++o) {
    lo = std::min(lo, t->order[o]);
    hi = std::max(hi, t->order[o]);
  }
  f->m_mid = 0.5 * (lo + hi);
  f->half_m = std::max(1.0, 0.5 * (hi - lo));
}

/* The result of the rounds: the last fit, its pairs and their state. */
struct Identified {
  GratingFit fit;
  Match *match;
  int *kept;
  double *resid;
  int n, nkept;
  double rms;
};

/* The rounds of pairing and fitting, from the vote's line outward. */
void identify_lines(const OrderPeaks *peaks, const Catalogue *cat, const OrderTable *t, const Vote &v,
                    const Keywords &k, Identified *id) {
  const double half = 0.5 * t->npix[0];
  int room = 1;
  for (int o = 1; o <= peaks->norders; ++o) room += peaks->npeak[o];
  id->match = new Match[room + 1];
  id->kept = ivector(1, room);
  id->resid = dvector(1, room);
  GratingFit &f = id->fit;
  f.centre = 0.5 * (t->npix[0] + 1);
  f.half_x = half;
  order_scale(t, &f);
  for (int j = 0; j < GRATING_MAX_X; ++j)
    for (int i = 0; i < GRATING_MAX_M; ++i) f.a[j][i] = 0.0;
  f.nx = 1;
  f.nm = 0;
  f.a[0][0] = v.mlambda;
  f.a[1][0] = v.dispersion * half;
  for (int r = 0; r < kNrounds; ++r) {
    const Round &round = kRounds[r];
    const double tol = std::max(round.tol, k.match_tol);
    id->n = match_lines(peaks, cat, &f, round.reach * half, tol, id->match, room);
    GratingFit next = f;
    round_degrees(round, k, id->match, id->n, &next);
    for (int j = 0; j < GRATING_MAX_X; ++j)
      for (int i = 0; i < GRATING_MAX_M; ++i) next.a[j][i] = 0.0;
    if (2 * (next.nx + 1) * (next.nm + 1) > id->n) {
      char what[160];
      std::snprintf(what, sizeof what,
                    "the vote found MLAMBDA %.8g and DISPERSION %.6g, but within %.0f pixels of the centre only %d "
                    "lines pair with the catalogue",
                    v.mlambda, v.dispersion, round.reach * half, id->n);
      refuse_unmatched(k, what);
    }
    double sigma;
    id->nkept = fit_grating(id->match, id->n, kReject, &next, id->kept, id->resid, &sigma, &id->rms);
    f = next;
    if (k.debug >= 1)
      say("round %d: within %.0f pixels of the centre, tolerance %.2f pixels, degrees %d in x and %d in m: %d pairs, "
          "%d kept, rms %.4f pixel",
          r + 1, round.reach * half, tol, f.nx, f.nm, id->n, id->nkept, id->rms);
  }
}

/* Per order, the lines for the table; orders with too few are left out
   with a warning.  Returns the rows, chosen[1..] in blocks. */
int choose_all(const Identified &id, const OrderPeaks *peaks, const Catalogue *cat, const OrderTable *t,
               const Keywords &k, Chosen *chosen, int *norders) {
  int rows = 0;
  *norders = 0;
  for (int o = 1; o <= t->norders; ++o) {
    const int got = choose_lines(id.match, id.kept, id.resid, id.n, o, peaks, cat, &id.fit, k.isolation, k.lines,
                                 chosen + rows, k.lines);
    if (k.debug >= 2) {
      int paired = 0;
      for (int i = 1; i <= id.n; ++i) paired += id.match[i].o == o && id.kept[i];
      say("order %d: %d lines found, %d paired with the catalogue, %d chosen", t->order[o], peaks->npeak[o], paired,
          got);
      for (int i = 1; i <= got; ++i) {
        const Chosen &c = chosen[rows + i];
        say("order %d: %.4f at x = %.2f, peak %.0f, residual %+.3f pixel", t->order[o], c.match.lambda,
            order_table_x(t, c.match.x), c.height, c.resid);
      }
    }
    if (got < k.min_lines) {
      say("warning: order %d: %d line%s identified, MIN_LINES is %d: left out of the line table", t->order[o], got,
          got == 1 ? "" : "s", k.min_lines);
      continue;
    }
    rows += got;
    ++*norders;
  }
  return rows;
}

void write_line_table(const char *name, const Chosen *chosen, int rows, const OrderTable *t) {
  int tid, c_order, c_lambda, c_x, c_ycc, c_peak, c_resid;
  if (TCTINI(name, 1, 1, 6, std::max(rows, 1), &tid) != 0)
    refuse_input("OUT_T", "the line table %s cannot be written", name);
  TCCINI(tid, 4, 1, "I4", "order", "order", &c_order);
  TCCINI(tid, 18, 1, "F10.4", "Angstroem", "lambda", &c_lambda);
  TCCINI(tid, 18, 1, "F8.2", "pxl", "X", &c_x);
  TCCINI(tid, 18, 1, "F8.2", "pxl", "YCC", &c_ycc);
  TCCINI(tid, 18, 1, "E12.4", "counts", "PEAK", &c_peak);
  TCCINI(tid, 18, 1, "F8.3", "pxl", "RESIDUAL", &c_resid);
  for (int r = 1; r <= rows; ++r) {
    const Chosen &c = chosen[r];
    const int order = t->order[c.match.o];
    const double x = order_table_x(t, c.match.x), ycc = trace_centre(t, c.match.o, x);
    TCEWRI(tid, r, c_order, &order);
    TCEWRD(tid, r, c_lambda, &c.match.lambda);
    TCEWRD(tid, r, c_x, &x);
    TCEWRD(tid, r, c_ycc, &ycc);
    TCEWRD(tid, r, c_peak, &c.height);
    TCEWRD(tid, r, c_resid, &c.resid);
  }
  TCTCLO(tid);
}

}  // namespace

int main() {
  start_program(&identify_declaration);
  const Keywords k = read_keywords();
  check_keywords(k);

  OrderTable t;
  read_order_table(k.in_o, &t);
  Catalogue cat;
  read_catalogue(k.in_c, &cat);
  const Prior prior = {k.mlambda, k.dispersion, k.prior_tol[0], k.prior_tol[1]};
  const double reach = kVoteReach * 0.5 * t.npix[0];
  int nk, nd;
  const double cells = vote_grid(&prior, reach, &nk, &nd);
  if (cells > kMaxCells)
    refuse_input("PRIOR_TOL", "the vote over MLAMBDA and DISPERSION would need %.3g cells (%d x %d), more than %.3g: "
                 "narrow the tolerances",
                 cells, nk, nd, kMaxCells);
  float *pixels = read_lamp(k.in_w, &t, k.in_o);

  OrderPeaks peaks;
  find_all_peaks(pixels, &t, k, &peaks);
  free_fvector(pixels, 0, t.npix[0] * t.npix[1] - 1);

  Vote v;
  const double centre = 0.5 * (t.npix[0] + 1);
  vote_prior(&peaks, &cat, centre, reach, &prior, &v);
  if (k.debug >= 1)
    say("vote: %d x %d cells (m lambda x dispersion), best %d votes at MLAMBDA %.8g, DISPERSION %.6g, against %.2f "
        "per cell: significance %.1f",
        v.ncells_mlambda, v.ncells_dispersion, v.votes, v.mlambda, v.dispersion, v.background, v.significance);
  if (!(v.significance >= k.significance)) {
    char what[256];
    std::snprintf(what, sizeof what,
                  "no vote stands out (the best cell has %d votes against %.1f per cell, significance %.1f, "
                  "SIGNIFICANCE is %g)",
                  v.votes, v.background, v.significance, k.significance);
    refuse_unmatched(k, what);
  }

  Identified id;
  identify_lines(&peaks, &cat, &t, v, k, &id);
  Chosen *chosen = new Chosen[t.norders * k.lines + 1];
  int norders;
  const int rows = choose_all(id, &peaks, &cat, &t, k, chosen, &norders);
  if (rows == 0) refuse_unmatched(k, "no order has MIN_LINES isolated lines paired with the catalogue");

  const double mlambda = grating_value(&id.fit, id.fit.centre, id.fit.m_mid);
  const double dispersion = grating_slope(&id.fit, id.fit.centre, id.fit.m_mid);
  say("%d orders identified on %s, %d lines in %s; prior found: MLAMBDA %.8g (given %.8g), DISPERSION %.6g (given "
      "%.6g); preliminary fit rms %.4f pixel over %d lines",
      norders, k.in_w, rows, k.out_t, mlambda, k.mlambda, dispersion, k.dispersion, id.rms, id.nkept);
  write_line_table(k.out_t, chosen, rows, &t);

  delete[] chosen;
  free_dvector(id.resid, 1, 1);
  free_ivector(id.kept, 1, 1);
  delete[] id.match;
  free_peaks(&peaks);
  free_dvector(cat.lambda, 1, 1);
  free_order_table(&t);
  SCSEPI();
  return 0;
}
