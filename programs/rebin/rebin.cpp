/*
 * rebin -- an extracted frame on a constant wavelength step: arcsolve's
 * solution applied at each row's own place on the slit.
 *
 * Keywords: IN_S (extract's frame: ORDER and SLITOFF per row), IN_V (its
 * variance, optional), IN_T (the line table with coef_2D and coef_3D),
 * OUT_S (the echelle order frame), OUT_V (its variance, with IN_V),
 * SOLUTION (3D or 2D), WSTEP (the wavelength step), DEBUG.
 *
 * Each order gets one grid, from coef_2D (the solution at slit offset 0)
 * over the wavelengths the frame's row covers, so that every frame of the
 * detector rebinned with the same line table and WSTEP lies on the same
 * bins, whatever its slit offset.  Each row's pixel edges are mapped to
 * wavelength by the solution at its own offset, and its counts are
 * integrated over the bins (rebin_row).  Every check reads descriptors
 * only and comes before any pixel is read.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/common/dispersion_solution.h"
#include "programs/common/flux.h"
#include "programs/common/order_frame.h"
#include "programs/common/run.h"
#include "programs/declarations.h"
#include "programs/rebin/rebin.h"

namespace {

struct Keywords {
  char in_s[64], in_v[64], in_t[64], out_s[64], out_v[64], solution[64];
  double wstep;
  int debug;
};

Keywords read_keywords() {
  Keywords k;
  read_name_keyword("IN_S", k.in_s);
  read_variance_keywords(k.in_v, k.out_v);
  read_name_keyword("IN_T", k.in_t);
  read_name_keyword("OUT_S", k.out_s);
  read_name_keyword("SOLUTION", k.solution);
  read_double_keyword("WSTEP", &k.wstep);
  read_int_keyword("DEBUG", &k.debug);
  return k;
}

void check_keywords(Keywords *k) {
  if (!(k->wstep > 0.0) || !std::isfinite(k->wstep))
    refuse_input("WSTEP", "%g is not a wavelength step above 0", k->wstep);
  for (char *c = k->solution; *c != '\0'; ++c)
    if (*c == 'd') *c = 'D';
  if (std::strcmp(k->solution, "2D") != 0 && std::strcmp(k->solution, "3D") != 0)
    refuse_input("SOLUTION", "\"%s\" is neither 3D nor 2D", k->solution);
  const FileKeyword files[] = {
      {"IN_S", k->in_s, 0}, {"IN_T", k->in_t, 0}, {"IN_V", k->in_v, 0}, {"OUT_S", k->out_s, 1}, {"OUT_V", k->out_v, 1}};
  refuse_shared_outputs(files, *k->in_v != '\0' ? 5 : 4);
}


/* The solutions of the line table: coef_2D, which lays out the grids, and
   the one applied. */
struct Solutions {
  DispersionSolution grid, applied;
};

Solutions read_solutions(const Keywords &k) {
  Solutions s;
  int tid;
  TCTOPN(k.in_t, 0, &tid);
  const bool slit = std::strcmp(k.solution, "3D") == 0;
  if (slit && !line_table_has_column(tid, "coef_3D")) {
    if (keyword_given("SOLUTION"))
      refuse_input("SOLUTION", "3D, but %s holds no coef_3D (arcsolve's slit pass writes it)", k.in_t);
  }
  read_dispersion_solution(tid, k.in_t, 0, &s.grid);
  if (slit && line_table_has_column(tid, "coef_3D"))
    read_dispersion_solution(tid, k.in_t, 1, &s.applied);
  else
    s.applied = s.grid;
  TCTCLO(tid);
  return s;
}

/* The extracted frame: its geometry, and per row (1..nrows) the order and
   the slit offset. */
struct Input {
  int id, var_id;
  double start[2], step[2];
  int npix[2];
  std::vector<int> order;        // [1..nrows]
  std::vector<double> slitoff;   // [1..nrows]; 0 without SLITOFF (2D)
  bool has_slitoff;
};

/* Whether frame id has the descriptor name. */
bool has_descriptor(int id, const char *name) {
  double first;
  return tembrix_frame_number(id, name, &first) != 0;
}

/* read_row_values: the per-row descriptor name of the frame in (named
   frame), its first nrows values into values[1..nrows]; refused when it
   holds fewer. */
void check_row_count(const char *frame, const char *name, int count, int nrows) {
  if (count < nrows) refuse_input(frame, "%s has %d values for %d rows", name, count, nrows);
}
void read_row_values(const Input &in, const char *frame, const char *name, std::vector<int> *values) {
  int count, unit, null;
  values->assign(in.npix[1] + 1, 0);
  SCDRDI(in.id, name, 1, in.npix[1], &count, values->data() + 1, &unit, &null);
  check_row_count(frame, name, count, in.npix[1]);
}
void read_row_values(const Input &in, const char *frame, const char *name, std::vector<double> *values) {
  int count, unit, null;
  values->assign(in.npix[1] + 1, 0.0);
  SCDRDD(in.id, name, 1, in.npix[1], &count, values->data() + 1, &unit, &null);
  check_row_count(frame, name, count, in.npix[1]);
}

Input open_input(const Keywords &k, bool slit) {
  Input in;
  SCFOPN(k.in_s, 10, 0, 1, &in.id);
  read_frame_geometry(in.id, k.in_s, in.start, in.step, in.npix);
  if (!std::isfinite(in.start[0]) || !std::isfinite(in.step[0]) || in.step[0] == 0.0)
    refuse_input(k.in_s, "START(1) = %g, STEP(1) = %g: pixel x needs a finite start and a step other than 0",
                 in.start[0], in.step[0]);
  if (!has_descriptor(in.id, "ORDER")) refuse_input(k.in_s, "no ORDER: each row's order number (extract writes it)");
  read_row_values(in, k.in_s, "ORDER", &in.order);
  in.has_slitoff = has_descriptor(in.id, "SLITOFF");
  if (in.has_slitoff)
    read_row_values(in, k.in_s, "SLITOFF", &in.slitoff);
  else
    in.slitoff.assign(in.npix[1] + 1, 0.0);
  if (slit && !in.has_slitoff)
    refuse_input(k.in_s, "no SLITOFF: the 3D solution needs each row's slit offset (SOLUTION = 2D rebins without)");
  for (int r = 1; r <= in.npix[1]; ++r)
    if (!std::isfinite(in.slitoff[r])) refuse_input(k.in_s, "row %d: SLITOFF is not a finite number", r);
  in.var_id = -1;
  if (*k.in_v != '\0') {
    double vstart[2], vstep[2];
    int vnpix[2];
    SCFOPN(k.in_v, 10, 0, 1, &in.var_id);
    read_frame_geometry(in.var_id, k.in_v, vstart, vstep, vnpix);
    if (vnpix[0] != in.npix[0] || vnpix[1] != in.npix[1])
      refuse_input(k.in_v, "%d x %d pixels, %s has %d x %d", vnpix[0], vnpix[1], k.in_s, in.npix[0], in.npix[1]);
  }
  return in;
}

/* The orders of the frame: blocks of consecutive rows of one order, each
   of rows_per_order rows. */
struct Blocks {
  int norders, rows_per_order;
  std::vector<int> order;  // [1..norders]
};

Blocks order_blocks(const Keywords &k, const Input &in, const DispersionSolution &d) {
  const int nrows = in.npix[1];
  Blocks b;
  b.order.assign(1, 0);
  for (int r = 1; r <= nrows; ++r) {
    const int m = in.order[r];
    if (m < d.lowest || m > d.highest)
      refuse_input(k.in_s, "row %d: order %d lies outside the orders %d to %d that the solution of %s was fitted on", r,
                   m, d.lowest, d.highest, k.in_t);
    if (r > 1 && m == in.order[r - 1]) continue;
    for (std::size_t o = 1; o < b.order.size(); ++o)
      if (b.order[o] == m) refuse_input(k.in_s, "row %d: order %d again, apart from its first rows", r, m);
    b.order.push_back(m);
  }
  b.norders = static_cast<int>(b.order.size()) - 1;
  // Each order one block (checked above): the first block's length is the
  // rows of every order.
  b.rows_per_order = 1;
  while (b.rows_per_order < nrows && in.order[b.rows_per_order + 1] == b.order[1]) ++b.rows_per_order;
  for (int o = 2, r = b.rows_per_order + 1; o <= b.norders; ++o) {
    int rows = 0;
    while (r <= nrows && in.order[r] == b.order[o]) ++rows, ++r;
    if (rows != b.rows_per_order)
      refuse_input(k.in_s, "order %d has %d rows, order %d has %d: every order needs as many rows", b.order[1],
                   b.rows_per_order, b.order[o], rows);
  }
  return b;
}

/* What the work needs: per order its grid and direction, per row its
   edges' wavelengths in ascending order. */
struct Plan {
  std::vector<double> wstart;  // [1..norders]
  std::vector<int> nptot;      // [1..norders]
  std::vector<int> direction;  // [1..norders]: +1 wavelengths rise along x, -1 fall
  std::vector<double> edges;   // row r's edges at (r - 1) * (npix1 + 1)
  int npix_out;
};

const char *solution_label(const DispersionSolution &d) { return d.slit ? "coef_3D" : "coef_2D"; }

[[noreturn]] void refuse_turn(const Keywords &k, const Input &in, const DispersionSolution &d, int m, double s,
                              int fault) {
  const char *label = solution_label(d);
  const double x0 = in.start[0] + (fault - 1.5) * in.step[0], x1 = in.start[0] + (fault - 0.5) * in.step[0];
  if (fault == 0)
    refuse_input(k.in_t, "%s is not a finite number in order %d at x = %g", label, m, in.start[0] - 0.5 * in.step[0]);
  if (d.slit)
    refuse_input(k.in_t, "%s is not monotonic over order %d at slit offset %g: it turns between x = %g and %g", label,
                 m, s, x0, x1);
  refuse_input(k.in_t, "%s is not monotonic over order %d: it turns between x = %g and %g", label, m, x0, x1);
}

Plan make_plan(const Keywords &k, const Input &in, const Solutions &sol, const Blocks &b) {
  const int n = in.npix[0], nrows = in.npix[1];
  Plan p;
  p.wstart.assign(b.norders + 1, 0.0);
  p.nptot.assign(b.norders + 1, 0);
  p.direction.assign(b.norders + 1, 0);
  p.edges.assign(static_cast<std::size_t>(nrows) * (n + 1), 0.0);
  p.npix_out = 1;
  std::vector<double> edge(n + 1);
  for (int o = 1; o <= b.norders; ++o) {
    const int m = b.order[o];
    int fault;
    const int direction = edge_wavelengths(&sol.grid, m, 0.0, in.start[0], in.step[0], n, edge.data(), &fault);
    if (direction == 0) refuse_turn(k, in, sol.grid, m, 0.0, fault);
    const double lo = std::fmin(edge[0], edge[n]), hi = std::fmax(edge[0], edge[n]);
    if ((hi - lo) / k.wstep > 1e9)
      refuse_input("WSTEP", "%g divides order %d (%g to %g) into more than 1e9 bins", k.wstep, m, lo, hi);
    p.nptot[o] = order_grid(lo, hi, k.wstep, &p.wstart[o]);
    if (p.nptot[o] < 1)
      refuse_input("WSTEP", "%g is wider than order %d, which covers %g to %g", k.wstep, m, lo, hi);
    p.direction[o] = direction;
    if (p.nptot[o] > p.npix_out) p.npix_out = p.nptot[o];
    for (int q = 1; q <= b.rows_per_order; ++q) {
      const int r = (o - 1) * b.rows_per_order + q;
      double *row_edge = &p.edges[static_cast<std::size_t>(r - 1) * (n + 1)];
      const double s = in.slitoff[r];
      const int d = edge_wavelengths(&sol.applied, m, s, in.start[0], in.step[0], n, row_edge, &fault);
      if (d == 0) refuse_turn(k, in, sol.applied, m, s, fault);
      if (d != direction)
        refuse_input(k.in_t, "%s runs against coef_2D over order %d at slit offset %g: the one falls along x where "
                     "the other rises", solution_label(sol.applied), m, s);
      if (d < 0)
        for (int a = 0, z = n; a < z; ++a, --z) std::swap(row_edge[a], row_edge[z]);
    }
  }
  frame_size(k.out_s, p.npix_out, nrows);
  return p;
}

/* Reads row r (from 1) of frame id into buf[1..n], reversed when
   direction is -1. */
void read_row(int id, int r, int n, int direction, float *buf) {
  int got;
  SCFGET(id, (r - 1) * n + 1, n, &got, buf + 1);
  if (direction < 0)
    for (int a = 1, z = n; a < z; ++a, --z) std::swap(buf[a], buf[z]);
}

void write_descriptors(int in_id, int out_id, const Input &in, const Blocks &b, const Plan &p, const Keywords &k,
                       const char *solution, const char *bunit) {
  int unit = 0;
  const int naxis = 2, npix[2] = {p.npix_out, in.npix[1]};
  const double start[2] = {p.wstart[1], in.start[1]}, step[2] = {k.wstep, in.step[1]};
  const float cuts[2] = {0.0f, 0.0f};
  SCDWRI(out_id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(out_id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(out_id, "START", start, 1, 2, &unit);
  SCDWRD(out_id, "STEP", step, 1, 2, &unit);
  SCDCOP(in_id, out_id, 4, "IDENT");
  const char *cunit = "COUNTS ANGSTROM ORDER";
  SCDWRC(out_id, "CUNIT", 1, cunit, 1, static_cast<int>(std::strlen(cunit)), &unit);
  SCDWRR(out_id, "LHCUTS", cuts, 1, 2, &unit);
  SCDWRD(out_id, "WSTART", &p.wstart[1], 1, b.norders, &unit);
  SCDWRI(out_id, "NPTOT", &p.nptot[1], 1, b.norders, &unit);
  SCDWRI(out_id, "ORDER", &in.order[1], 1, in.npix[1], &unit);
  SCDWRC(out_id, "SOLUTION", 1, solution, 1, static_cast<int>(std::strlen(solution)), &unit);
  SCDCOP(in_id, out_id, 3, "");
  label_frame(out_id, bunit, 1);
}

}  // namespace

int main() {
  start_program(&rebin_declaration);
  Keywords k = read_keywords();
  check_keywords(&k);
  const Solutions sol = read_solutions(k);
  const char *solution = solution_label(sol.applied);
  const Input in = open_input(k, sol.applied.slit);
  const Blocks b = order_blocks(k, in, sol.grid);
  const Plan p = make_plan(k, in, sol, b);

  const int n = in.npix[0], nrows = in.npix[1], nout = p.npix_out;
  int out_id, var_out = -1;
  SCFCRE(k.out_s, 10, 1, 1, nout * nrows, &out_id);
  if (in.var_id >= 0) SCFCRE(k.out_v, 10, 1, 1, nout * nrows, &var_out);
  float *counts = fvector(0, n), *variance = fvector(0, n);
  float *out = fvector(0, nout - 1), *out_var = fvector(0, nout - 1);
  RebinWork work;
  alloc_rebin_work(&work, n);
  for (int o = 1; o <= b.norders; ++o) {
    for (int q = 1; q <= b.rows_per_order; ++q) {
      const int r = (o - 1) * b.rows_per_order + q;
      read_row(in.id, r, n, p.direction[o], counts);
      if (in.var_id >= 0) read_row(in.var_id, r, n, p.direction[o], variance);
      const RebinRow row = {n, &p.edges[static_cast<std::size_t>(r - 1) * (n + 1)], counts,
                            in.var_id >= 0 ? variance : nullptr};
      for (int j = 0; j < nout; ++j) out[j] = out_var[j] = 0.0f;
      const int filled = rebin_row(&row, p.wstart[o], k.wstep, p.nptot[o], &work, out, out_var);
      SCFPUT(out_id, (r - 1) * nout + 1, nout, out);
      if (var_out >= 0) SCFPUT(var_out, (r - 1) * nout + 1, nout, out_var);
      if (k.debug >= 1)
        say("order %d, row %d: slit offset %.3f, %.4f to %.4f, %d bins, %d measured", b.order[o], r, in.slitoff[r],
            p.wstart[o], p.wstart[o] + (p.nptot[o] - 1) * k.wstep, p.nptot[o], filled);
    }
  }
  free_rebin_work(&work, n);
  free_vector(out_var, 0, nout - 1);
  free_vector(out, 0, nout - 1);
  free_vector(variance, 0, n);
  free_vector(counts, 0, n);

  write_descriptors(in.id, out_id, in, b, p, k, solution, kCountsUnit);
  SCFCLO(out_id);
  if (var_out >= 0) {
    write_descriptors(in.var_id, var_out, in, b, p, k, solution, kCountsVarianceUnit);
    SCFCLO(var_out);
  }
  double smin = in.slitoff[1], smax = in.slitoff[1];
  for (int r = 2; r <= nrows; ++r) smin = std::fmin(smin, in.slitoff[r]), smax = std::fmax(smax, in.slitoff[r]);
  say("%d orders of %s (%d row%s each) with %s at slit offsets %.3f to %.3f, onto steps of %g: %s", b.norders,
      k.in_s, b.rows_per_order, b.rows_per_order == 1 ? "" : "s", solution, smin, smax, k.wstep, k.out_s);
  SCFCLO(in.id);
  if (in.var_id >= 0) SCFCLO(in.var_id);
  SCSEPI();
  return 0;
}
