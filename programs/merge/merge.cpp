/*
 * merge -- the flux-calibrated orders of one object joined into one
 * spectrum on one grid.
 *
 * Keywords: IN_S (the calibrated echelle order frame, one row per order),
 * IN_V (its variance), OUT_S (the merged spectrum), OUT_V (its variance),
 * WSTEP (a constant step in wavelength) or LOGSTEP (a constant step in
 * log wavelength, as a velocity), BARY (the barycentric correction),
 * TRIM (the bins left out at each order's ends), DEBUG.
 *
 * Each order's ends are trimmed (trim_order), its bins resampled onto the
 * merged grid conserving the flux, and added with the weight of their
 * inverse variance (add_order); where orders overlap the merged value is
 * their weighted mean.  The result is a one-dimensional frame whose
 * START(1) and STEP(1) give its grid, with CTYPE1 'WAVE' (constant step)
 * or 'WAVE-LOG' (pixel p at START(1) exp((p - 1) STEP(1) / START(1)), as
 * FITS writes a logarithmic axis).  Every check reads descriptors only and
 * comes before any pixel is read, but for the orders' S/N, which the
 * trimming needs, and a grid that no order fills.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "programs/common/order_frame.h"
#include "programs/common/run.h"
#include "programs/declarations.h"
#include "programs/merge/merge.h"

namespace {

const double kLightSpeed = 299792.458;  // km/s
const double kMostBins = 2e7;           // of the merged grid: 36 bytes each, 0.7 GB of work at most
const double kFastestCorrection = 100.0;  // km/s: beyond any barycentric correction (at most 31 km/s)

struct Keywords {
  char in_s[64], in_v[64], out_s[64], out_v[64], bary[64];
  double wstep, logstep, trim[2];
  int debug;
};

Keywords read_keywords() {
  Keywords k;
  read_name_keyword("IN_S", k.in_s);
  read_name_keyword("IN_V", k.in_v);
  read_name_keyword("OUT_S", k.out_s);
  read_name_keyword("OUT_V", k.out_v);
  read_double_keyword("WSTEP", &k.wstep);
  read_double_keyword("LOGSTEP", &k.logstep);
  read_name_keyword("BARY", k.bary);
  read_double_keyword("TRIM", k.trim);
  read_int_keyword("DEBUG", &k.debug);
  return k;
}

bool logarithmic() { return keyword_given("LOGSTEP") != 0; }
bool barycentric(const Keywords &k) { return std::strcmp(k.bary, "yes") == 0; }

void check_keywords(const Keywords &k) {
  if (keyword_given("WSTEP") && keyword_given("LOGSTEP"))
    refuse_input("LOGSTEP", "WSTEP is given too: the grid is constant in wavelength (WSTEP) or in log wavelength "
                 "(LOGSTEP), not both");
  if (keyword_given("WSTEP") && !(k.wstep > 0.0 && std::isfinite(k.wstep)))
    refuse_input("WSTEP", "%g is not a wavelength step above 0", k.wstep);
  if (logarithmic() && !(k.logstep > 0.0 && k.logstep < kLightSpeed))
    refuse_input("LOGSTEP", "%g is not a velocity step above 0 (km/s)", k.logstep);
  if (std::strcmp(k.bary, "yes") != 0 && std::strcmp(k.bary, "no") != 0)
    refuse_input("BARY", "\"%s\" is neither yes nor no", k.bary);
  if (!(k.trim[0] >= 0.0 && k.trim[0] == std::floor(k.trim[0]) && k.trim[0] < 1e6))
    refuse_input("TRIM", "TRIM(1) = %g is not a number of bins (a whole number, 0 or more)", k.trim[0]);
  if (!(k.trim[1] >= 0.0 && k.trim[1] < 1.0))
    refuse_input("TRIM", "TRIM(2) = %g is outside 0 to 1 (a fraction of the order's median S/N, below 1)",
                 k.trim[1]);
  const FileKeyword files[] = {
      {"IN_S", k.in_s, 0}, {"IN_V", k.in_v, 0}, {"OUT_S", k.out_s, 1}, {"OUT_V", k.out_v, 1}};
  refuse_shared_outputs(files, 4);
}


/* The text of the header card key of the described frame f, without
   quotes and trailing blanks; "" when it has none. */
std::string card_text(const tembrix::FrameDescription &f, const char *key) {
  const std::size_t n = std::strlen(key);
  for (const std::string &c : f.header_cards) {
    if (c.compare(0, n, key) != 0 || (c.size() > n && c[n] != ' ' && c[n] != '=')) continue;
    const std::size_t q = c.find('\'');
    if (q == std::string::npos) return "";
    std::string v = c.substr(q + 1, c.find('\'', q + 1) - q - 1);
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
  }
  return "";
}

/* The calibrated orders: geometry, per-order descriptors, the order
   numbers (0 without ORDER). */
struct Orders {
  int id, var_id;
  int npix[2];
  double start[2], step[2];
  std::vector<double> wstart;  // [1..norders]
  std::vector<int> nptot, order;
  int norders;
  double velocity;  // BARYCORR, km/s, when applied; else 0
};

/* The descriptor name of a described frame, or null. */
const tembrix::FrameDescriptor *find_descriptor(const tembrix::FrameDescription &f, const char *name) {
  for (const tembrix::FrameDescriptor &d : f.descriptors)
    if (strcasecmp(d.name.c_str(), name) == 0) return &d;
  return nullptr;
}

Orders open_orders(const Keywords &k) {
  Orders in;
  SCFOPN(k.in_s, 10, 0, 1, &in.id);
  read_frame_geometry(in.id, k.in_s, in.start, in.step, in.npix);
  if (!(in.step[0] > 0.0) || !std::isfinite(in.step[0]))
    refuse_input(k.in_s, "STEP(1) = %g: an order frame's wavelengths rise by a step above 0", in.step[0]);
  const tembrix::FrameDescription described = tembrix::describe_frame(k.in_s);
  for (const char *name : {"WSTART", "NPTOT"}) {
    const tembrix::FrameDescriptor *d = find_descriptor(described, name);
    if (d == nullptr || d->type == 'C') refuse_input(k.in_s, "no descriptor %s: not an echelle order frame", name);
    if (static_cast<long long>(d->numbers.size()) != in.npix[1])
      refuse_input(k.in_s, "%s has %zu values for %d rows: merge takes one row per order", name, d->numbers.size(),
                   in.npix[1]);
  }
  in.norders = in.npix[1];
  in.wstart.assign(in.norders + 1, 0.0);
  in.nptot.assign(in.norders + 1, 0);
  read_order_descriptors(in.id, k.in_s, in.norders, in.norders, in.npix[0], in.step[0], in.wstart.data(),
                         in.nptot.data());
  for (int o = 1; o <= in.norders; ++o)
    if (!(in.wstart[o] - 0.5 * in.step[0] > 0.0))
      refuse_input(k.in_s, "WSTART(%d) = %g: a wavelength above 0 is needed", o, in.wstart[o]);
  in.order.assign(in.norders + 1, 0);
  const tembrix::FrameDescriptor *order = find_descriptor(described, "ORDER");
  if (order != nullptr && order->type != 'C' && static_cast<long long>(order->numbers.size()) >= in.norders)
    for (int o = 1; o <= in.norders; ++o) in.order[o] = static_cast<int>(order->numbers[o - 1]);
  if (card_text(described, "BUNIT") == "count")
    refuse_input(k.in_s, "BUNIT = 'count': counts per bin differ from order to order by the blaze; merge joins "
                 "flux-calibrated orders (fluxapply's OUT_S)");

  int vnpix[2];
  double vstart[2], vstep[2];
  SCFOPN(k.in_v, 10, 0, 1, &in.var_id);
  read_frame_geometry(in.var_id, k.in_v, vstart, vstep, vnpix);
  if (vnpix[0] != in.npix[0] || vnpix[1] != in.npix[1])
    refuse_input(k.in_v, "%d x %d pixels, %s has %d x %d: frames of different shapes", vnpix[0], vnpix[1], k.in_s,
                 in.npix[0], in.npix[1]);

  in.velocity = 0.0;
  if (barycentric(k)) {
    if (!tembrix_frame_number(in.id, "BARYCORR", &in.velocity))
      refuse_input(k.in_s, "no BARYCORR: BARY = yes needs the barycentric correction (tembrix barycorr FRAME "
                   "--write stores it on the raw frame, whence it travels)");
    if (!(std::fabs(in.velocity) < kFastestCorrection))
      refuse_input(k.in_s, "BARYCORR = %g: not a barycentric correction in km/s (at most 31 km/s)", in.velocity);
  }
  return in;
}

/* Reads row o (from 1) of frame id into row[0..npix1-1]. */
void read_row(int id, int o, int npix1, float *row) {
  int got;
  SCFGET(id, (o - 1) * npix1 + 1, npix1, &got, row);
}

/* The bins of every order (rows of npix1 pixels) and the kept ranges. */
struct Trimmed {
  std::vector<float> f, v;                   // norders * npix1
  std::vector<int> first, last;              // [1..norders]
  std::vector<double> median_snr;            // [1..norders]
  long long left_out;                        // measured bins trimmed
};

Trimmed read_and_trim(const Keywords &k, const Orders &in) {
  const int n1 = in.npix[0];
  Trimmed t;
  t.f.assign(static_cast<std::size_t>(n1) * in.norders, 0.0f);
  t.v.assign(t.f.size(), 0.0f);
  t.first.assign(in.norders + 1, 0);
  t.last.assign(in.norders + 1, -1);
  t.median_snr.assign(in.norders + 1, 0.0);
  t.left_out = 0;
  for (int o = 1; o <= in.norders; ++o) {
    float *f = &t.f[static_cast<std::size_t>(o - 1) * n1], *v = &t.v[static_cast<std::size_t>(o - 1) * n1];
    read_row(in.id, o, n1, f);
    read_row(in.var_id, o, n1, v);
    const int n = in.nptot[o];
    trim_order(f, v, n, static_cast<int>(k.trim[0]), k.trim[1], &t.first[o], &t.last[o], &t.median_snr[o]);
    for (int j = 0; j < n; ++j)
      if (v[j] > 0.0f && (j < t.first[o] || j > t.last[o])) ++t.left_out;
  }
  return t;
}

/* The merged grid over the kept bins of every order, at their
   barycentric wavelengths when BARY applies. */
MergeGrid make_grid(const Keywords &k, const Orders &in, const Trimmed &t) {
  MergeGrid g;
  g.logarithmic = logarithmic() ? 1 : 0;
  g.du = g.logarithmic ? k.logstep / kLightSpeed : (keyword_given("WSTEP") ? k.wstep : in.step[0]);
  const double stretch = 1.0 + in.velocity / kLightSpeed;
  double lo = 0.0, hi = 0.0;
  bool any = false;
  for (int o = 1; o <= in.norders; ++o) {
    if (t.first[o] > t.last[o]) continue;
    const double a = (in.wstart[o] + (t.first[o] - 0.5) * in.step[0]) * stretch,
                 b = (in.wstart[o] + (t.last[o] + 0.5) * in.step[0]) * stretch;
    lo = any ? std::fmin(lo, a) : a;
    hi = any ? std::fmax(hi, b) : b;
    any = true;
  }
  if (!any) refuse_input(k.in_s, "no order holds a bin with a measurement (a variance above 0) once trimmed");
  const double ulo = grid_coordinate(&g, lo), uhi = grid_coordinate(&g, hi);
  const char *key = g.logarithmic ? "LOGSTEP" : "WSTEP";
  const double step = g.logarithmic ? k.logstep : g.du;
  if ((uhi - ulo) / g.du > kMostBins)
    refuse_input(key, "%g divides %g to %g into more than 2e7 bins", step, lo, hi);
  g.nbins = order_grid(ulo, uhi, g.du, &g.u0);
  if (g.nbins < 1) refuse_input(key, "%g is wider than the spectrum, %g to %g", step, lo, hi);
  return g;
}

/* The order frame's descriptors that the merged spectrum does not carry:
   its layout and its per-order values. */
bool order_frame_descriptor(const tembrix::FrameDescriptor &d) {
  for (const char *own : {"NAXIS", "NPIX", "START", "STEP", "LHCUTS", "CUNIT", "WSTART", "NPTOT", "ORDER"})
    if (d.name == own) return true;
  return d.type != 'C' && d.numbers.size() != 1;
}

/* An output: a one-dimensional frame on the grid, the input's header
   cards and single-valued descriptors, BUNIT as the input has it, the
   wavelength axis and the spectral reference frame. */
void write_output(const char *name, const char *from_name, int from, const MergeGrid &g, const float *pixels,
                  bool bary) {
  int id, unit = 0;
  SCFCRE(name, 10, 1, 1, g.nbins, &id);
  SCFPUT(id, 1, g.nbins, pixels);
  const double start = grid_wavelength(&g, g.u0), step = g.logarithmic ? start * g.du : g.du;
  const int naxis = 1;
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", &g.nbins, 1, 1, &unit);
  SCDWRD(id, "START", &start, 1, 1, &unit);
  SCDWRD(id, "STEP", &step, 1, 1, &unit);
  for (const tembrix::FrameDescriptor &d : tembrix::describe_frame(from_name).descriptors)
    if (!order_frame_descriptor(d)) SCDCOP(from, id, 4, d.name.c_str());
  tembrix_frame_copy_cards(from, id);
  tembrix_frame_card(id, "CTYPE1", g.logarithmic ? "WAVE-LOG" : "WAVE");
  tembrix_frame_card(id, "CUNIT1", "Angstrom");
  tembrix_frame_card(id, "SPECSYS", bary ? "BARYCENT" : "TOPOCENT");
  SCFCLO(id);
}

}  // namespace

int main() {
  start_program(&merge_declaration);
  const Keywords k = read_keywords();
  check_keywords(k);
  Orders in = open_orders(k);
  const Trimmed t = read_and_trim(k, in);
  const MergeGrid g = make_grid(k, in, t);

  MergeSums s;
  std::vector<double> sum_w(g.nbins, 0.0), sum_wf(g.nbins, 0.0);
  std::vector<int> orders(g.nbins, 0);
  s.sum_w = sum_w.data();
  s.sum_wf = sum_wf.data();
  s.orders = orders.data();
  MergeWork work;
  alloc_merge_work(&work, in.npix[0], g.nbins);
  const double stretch = 1.0 + in.velocity / kLightSpeed;
  for (int o = 1; o <= in.norders; ++o) {
    const std::size_t row = static_cast<std::size_t>(o - 1) * in.npix[0];
    const OrderBins bins = {&t.f[row], &t.v[row], in.wstart[o], in.step[0], stretch, t.first[o], t.last[o]};
    const int added = add_order(&bins, &g, &work, &s);
    if (k.debug >= 1)
      say("order %d (row %d): bins %d to %d of %d kept, median S/N %.1f; %d bins of the merged grid", in.order[o], o,
          t.first[o], t.last[o], in.nptot[o], t.median_snr[o], added);
  }
  free_merge_work(&work);

  // The spectrum runs from the first bin that holds a measurement to the
  // last: the grid's outermost bins may reach a hair beyond the orders.
  int jfirst = 0, jlast = g.nbins - 1;
  while (jfirst < jlast && !(sum_w[jfirst] > 0.0)) ++jfirst;
  while (jlast > jfirst && !(sum_w[jlast] > 0.0)) --jlast;
  MergeGrid out = g;
  out.u0 = g.u0 + jfirst * g.du;
  out.nbins = jlast - jfirst + 1;
  std::vector<float> value(out.nbins, 0.0f), variance(out.nbins, 0.0f);
  long long filled = 0, overlapping = 0;
  for (int j = jfirst; j <= jlast; ++j) {
    if (!(sum_w[j] > 0.0)) continue;
    value[j - jfirst] = static_cast<float>(sum_wf[j] / sum_w[j]);
    variance[j - jfirst] = static_cast<float>(1.0 / sum_w[j]);
    ++filled;
    overlapping += orders[j] > 1;
  }
  if (filled == 0)
    refuse_input(k.out_s, "no bin of the merged grid lies wholly inside an order's kept bins (a step wider than "
                 "the orders?)");
  const bool bary = barycentric(k);
  write_output(k.out_s, k.in_s, in.id, out, value.data(), bary);
  write_output(k.out_v, k.in_v, in.var_id, out, variance.data(), bary);

  const double first = grid_wavelength(&out, out.u0), last = grid_wavelength(&out, out.u0 + (out.nbins - 1) * out.du);
  char grid[120];
  if (out.logarithmic)
    std::snprintf(grid, sizeof grid, "%d bins of %g km/s", out.nbins, k.logstep);
  else
    std::snprintf(grid, sizeof grid, "%d bins of %g A", out.nbins, out.du);
  char frame[80];
  if (bary)
    std::snprintf(frame, sizeof frame, "barycentric (BARYCORR %+.6f km/s)", in.velocity);
  else
    std::snprintf(frame, sizeof frame, "as observed");
  say("%d orders of %s merged onto %s from %.4f to %.4f, %s: %lld bins measured, %lld of them from two orders or "
      "more; %lld bins trimmed at the orders' ends: %s",
      in.norders, k.in_s, grid, first, last, frame, filled, overlapping, t.left_out, k.out_s);
  SCFCLO(in.id);
  SCFCLO(in.var_id);
  SCSEPI();
  return 0;
}
