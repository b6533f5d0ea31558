/*
 * extract -- the orders of a raw frame extracted along the order table.
 *
 * Keywords: IN_S (the raw frame), IN_O (the order table), OUT_S (the
 * extracted frame), OUT_V (its variance), METHOD (optimal or sum), GAIN,
 * RON, REJECT (of cosmic-ray hits, sigma), SKY (the sky's degree along the
 * slit, -1 for none), APERTURE (the source's half-width in FWHM),
 * BACKGROUND (fit or none), PROFILE (degree of the profile along x),
 * IN_BIAS (a master bias) and IN_FLAT (a master flat), DEBUG.
 *
 * The raw frame is first freed of the detector's bias and divided by its
 * pixels' sensitivity (flat_field.h), as it is read.
 * The scattered light between the orders is fitted and removed; in each
 * order the source's place along the slit comes from its summed profile,
 * the sky is fitted column by column beside it and removed, and each
 * column is summed or extracted with the source's profile, smooth along
 * x, deviant pixels left out.  One row per order, in counts, with the
 * variance of each value.  The work is shared out on as many threads as
 * the machine has cores (up to 4), while the frame is read (run_orders.h).
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/common/order_frame.h"
#include "programs/common/order_table.h"
#include "programs/common/run.h"
#include "programs/declarations.h"
#include "programs/extract/extract.h"
#include "programs/extract/flat_field.h"
#include "programs/extract/order.h"
#include "programs/extract/run_orders.h"

namespace {

const double kManyRejected = 0.01;  // of the pixels extracted optimally, left out: more calls for a warning

struct Keywords {
  char in_s[64], in_o[64], out_s[64], out_v[64], out_m[64], method[64], background[64], in_bias[64], in_flat[64];
  double gain, ron, reject, aperture;
  int sky, profile, debug;
};

Keywords read_keywords() {
  Keywords k;
  read_name_keyword("IN_S", k.in_s);
  read_name_keyword("IN_O", k.in_o);
  read_name_keyword("OUT_S", k.out_s);
  read_name_keyword("OUT_V", k.out_v);
  read_name_keyword("OUT_M", k.out_m);
  read_name_keyword("METHOD", k.method);
  read_double_keyword("GAIN", &k.gain);
  read_double_keyword("RON", &k.ron);
  read_double_keyword("REJECT", &k.reject);
  read_int_keyword("SKY", &k.sky);
  read_double_keyword("APERTURE", &k.aperture);
  read_name_keyword("BACKGROUND", k.background);
  read_int_keyword("PROFILE", &k.profile);
  read_name_keyword("IN_BIAS", k.in_bias);
  read_name_keyword("IN_FLAT", k.in_flat);
  read_int_keyword("DEBUG", &k.debug);
  return k;
}

/* Whether OUT_M names a frame to write, IN_BIAS and IN_FLAT frames to read. */
bool model_wanted(const Keywords &k) { return std::strcmp(k.out_m, "none") != 0; }
bool given(const char *name) { return std::strcmp(name, "none") != 0; }

void check_keywords(const Keywords &k) {
  if (std::strcmp(k.method, "optimal") != 0 && std::strcmp(k.method, "sum") != 0)
    refuse_input("METHOD", "\"%s\" is neither optimal nor sum", k.method);
  if (!(k.gain > 0.0)) refuse_input("GAIN", "%g is not above 0", k.gain);
  if (!(k.ron >= 0.0)) refuse_input("RON", "%g is below 0", k.ron);
  if (!(k.reject > 0.0)) refuse_input("REJECT", "%g is not above 0", k.reject);
  if (k.sky < -1 || k.sky > 2) refuse_input("SKY", "%d is outside -1 to 2", k.sky);
  if (!(k.aperture > 0.0)) refuse_input("APERTURE", "%g is not above 0", k.aperture);
  if (std::strcmp(k.background, "fit") != 0 && std::strcmp(k.background, "none") != 0)
    refuse_input("BACKGROUND", "\"%s\" is neither fit nor none", k.background);
  if (k.profile < 0 || k.profile > 7) refuse_input("PROFILE", "%d is outside 0 to 7", k.profile);
  std::vector<FileKeyword> files = {{"IN_S", k.in_s, 0}, {"IN_O", k.in_o, 0}};
  if (given(k.in_bias)) files.push_back({"IN_BIAS", k.in_bias, 0});
  if (given(k.in_flat)) files.push_back({"IN_FLAT", k.in_flat, 0});
  files.push_back({"OUT_S", k.out_s, 1});
  files.push_back({"OUT_V", k.out_v, 1});
  if (model_wanted(k)) files.push_back({"OUT_M", k.out_m, 1});
  refuse_shared_outputs(files.data(), static_cast<int>(files.size()));
}

/* Opens the raw frame, refused unless it is the size the table was traced
   on.  It stays open for its pixels and its descriptors. */
void open_raw_frame(const char *name, const OrderTable *t, int *id) {
  double start[2], step[2];
  int npix[2];
  SCFOPN(name, 10, 0, 1, id);
  read_frame_geometry(*id, name, start, step, npix);
  if (npix[0] != t->npix[0] || npix[1] != t->npix[1])
    refuse_input(name, "%d x %d pixels, the order table was traced on %d x %d", npix[0], npix[1], t->npix[0],
                 t->npix[1]);
  frame_size(name, npix[0], npix[1]);
}

/* A master frame of the raw frame's size (the order table's), read whole
   into pixels[0..npix1*npix2-1]; refused when of another size.  *frames
   gets its NCOMBINE, the frames combined (1 without it). */
std::vector<float> read_master(const char *key, const char *name, const OrderTable *t, double *frames) {
  double start[2], step[2];
  int npix[2], id, got;
  SCFOPN(name, 10, 0, 1, &id);
  read_frame_geometry(id, name, start, step, npix);
  if (npix[0] != t->npix[0] || npix[1] != t->npix[1])
    refuse_input(key, "%s: %d x %d pixels, the order table was traced on %d x %d", name, npix[0], npix[1],
                 t->npix[0], t->npix[1]);
  if (!tembrix_frame_number(id, "NCOMBINE", frames) || !(*frames >= 1.0)) *frames = 1.0;
  std::vector<float> pixels(static_cast<std::size_t>(frame_size(name, npix[0], npix[1])));
  SCFGET(id, 1, static_cast<int>(pixels.size()), &got, pixels.data());
  SCFCLO(id);
  return pixels;
}


/* An output frame: rows of npix1 pixels, one per order, with the orders'
   numbers, the source's offsets and widths (world y), the table's x, and
   the raw frame's descriptors and header cards; its own IDENT when ident
   is not null (else the raw frame's); BUNIT = bunit. */
void write_output(const char *name, int raw, const OrderTable *t, const float *pixels, const double *offsets,
                  const double *fwhm, const char *ident, const char *bunit) {
  const int npix1 = t->npix[0], norders = t->norders;
  int id, unit = 0;
  SCFCRE(name, 10, 1, 1, frame_size(name, npix1, norders), &id);
  SCFPUT(id, 1, npix1 * norders, pixels);
  const int naxis = 2, npix[2] = {npix1, norders};
  const double start[2] = {t->start[0], 1.0}, step[2] = {t->step[0], 1.0};
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", start, 1, 2, &unit);
  SCDWRD(id, "STEP", step, 1, 2, &unit);
  if (ident != nullptr) SCDWRC(id, "IDENT", 1, ident, 1, static_cast<int>(std::strlen(ident)), &unit);
  SCDWRI(id, "ORDER", &t->order[1], 1, norders, &unit);
  SCDWRD(id, "SLITOFF", &offsets[1], 1, norders, &unit);
  SCDWRD(id, "FWHM", &fwhm[1], 1, norders, &unit);
  SCDCOP(raw, id, 3, "");
  label_frame(id, bunit, 0);
  SCFCLO(id);
}

/* The model frame: the raw frame's size and the order table's world
   coordinates, the raw frame's descriptors and header cards, in counts. */
void write_model(const char *name, int raw, const OrderTable *t, const float *pixels, const char *ident) {
  const int npix1 = t->npix[0], npix2 = t->npix[1];
  int id, unit = 0;
  SCFCRE(name, 10, 1, 1, frame_size(name, npix1, npix2), &id);
  SCFPUT(id, 1, npix1 * npix2, pixels);
  const int naxis = 2, npix[2] = {npix1, npix2};
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", t->start, 1, 2, &unit);
  SCDWRD(id, "STEP", t->step, 1, 2, &unit);
  SCDWRC(id, "IDENT", 1, ident, 1, static_cast<int>(std::strlen(ident)), &unit);
  SCDCOP(raw, id, 3, "");
  label_frame(id, kCountsUnit, 0);
  SCFCLO(id);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  start_program(&extract_declaration);
  const Keywords k = read_keywords();
  check_keywords(k);
  OrderTable t;
  read_order_table(k.in_o, &t);
  const int npix1 = t.npix[0], npix2 = t.npix[1], norders = t.norders;
  int raw;
  open_raw_frame(k.in_s, &t, &raw);
  // The detector's calibration: the master bias, and the pixels'
  // sensitivity from the master flat less the bias.
  double bias_frames = 0.0, flat_frames = 0.0;
  std::vector<float> bias, sensitivity;
  if (given(k.in_bias)) bias = read_master("IN_BIAS", k.in_bias, &t, &bias_frames);
  if (given(k.in_flat)) {
    std::vector<float> flat = read_master("IN_FLAT", k.in_flat, &t, &flat_frames);
    if (!bias.empty()) calibrate_rows(flat.data(), static_cast<long>(flat.size()), bias.data(), nullptr);
    sensitivity.assign(flat.size(), 1.0f);
    const long lit = flat_sensitivity(flat.data(), npix1, npix2, sensitivity.data());
    if (lit == 0) refuse_input("IN_FLAT", "%s: no pixel has light to measure a sensitivity on: not a flat field", k.in_flat);
    double sum = 0.0, squares = 0.0;
    for (float v : sensitivity)
      if (v != 1.0f) sum += v - 1.0, squares += (v - 1.0) * (v - 1.0);
    say("flat field %s: sensitivities of %ld pixels with light, rms %.2f%% about %.4f", k.in_flat, lit,
        100.0 * std::sqrt(std::max(0.0, squares / lit - (sum / lit) * (sum / lit))), 1.0 + sum / lit);
  }
  if (!bias.empty()) say("bias %s subtracted (%g frames combined)", k.in_bias, bias_frames);
  float *pixels = fvector(0, frame_size(k.in_s, npix1, npix2) - 1);
  RawFrame frame = raw_frame(pixels, npix1, npix2, k.gain, k.ron);
  // The master bias's own read noise, that of its frames averaged, is in
  // every pixel it is taken from.
  if (!bias.empty()) frame.read_variance *= 1.0 + 1.0 / bias_frames;
  OrderGeometry *geometry = new OrderGeometry[norders + 1];
  for (int o = 1; o <= norders; ++o) alloc_order_geometry(&geometry[o], npix1);
  Background bg;
  const ExtractSettings settings = {std::strcmp(k.method, "optimal") == 0, k.sky, k.reject, k.aperture, k.profile};
  std::vector<float> values(static_cast<std::size_t>(npix1) * norders), variances(values.size());
  std::vector<float> model(model_wanted(k) ? static_cast<std::size_t>(npix1) * npix2 : 0, 0.0f);
  std::vector<OrderReport> reports(norders + 1);
  const FrameRun run = {&t,
                        &frame,
                        raw,
                        bias.empty() ? nullptr : bias.data(),
                        sensitivity.empty() ? nullptr : sensitivity.data(),
                        geometry,
                        &bg,
                        std::strcmp(k.background, "fit") == 0,
                        &settings,
                        values.data(),
                        variances.data(),
                        model.empty() ? nullptr : model.data(),
                        reports.data()};
  extract_frame(&run);
  if (run.fit_background && measured_gaps(&bg) == 0)
    say("warning: no gap between the orders could be measured: no scattered light removed");

  double *offsets = dvector(1, norders), *fwhm = dvector(1, norders);
  std::vector<double> point_offsets, point_widths;
  long rejected = 0, extracted = 0;
  int filling = 0, dead = 0;
  for (int o = 1; o <= norders; ++o) {
    const OrderReport &r = reports[o];
    offsets[o] = r.dead ? 0.0 : r.offset * t.step[1];
    fwhm[o] = r.dead ? 0.0 : r.fwhm * t.step[1];
    rejected += r.rejected;
    extracted += r.pixels;
    if (r.dead) {
      ++dead;
      say("warning: order %d: no signal (summed counts %.0f, noise %.0f): its row is 0", t.order[o], r.signal, r.noise);
      continue;
    }
    if (r.point) {
      point_offsets.push_back(offsets[o]);
      point_widths.push_back(fwhm[o]);
    } else {
      ++filling;
    }
    if (k.debug >= 1)
      say("order %4d: %s at %+.3f, FWHM %.3f; sky of degree %d; %ld pixels rejected", t.order[o],
          r.point ? "source" : "source filling the slit", offsets[o], fwhm[o], r.sky_degree, r.rejected);
  }
  if (rejected > kManyRejected * extracted)
    say("warning: %ld of %ld pixels (%.1f%%) left out as cosmic-ray hits: a frame of tilted lines (a lamp) calls "
        "for METHOD = sum",
        rejected, extracted, 100.0 * rejected / extracted);
  if (filling > 0 && k.sky >= 0)
    say("the source fills the slit in %d of %d orders: no sky is fitted there", filling, norders);
  if (point_offsets.empty())
    say("%d orders of %s extracted (%s), %d without signal; %ld pixels rejected", norders - dead, k.in_s, k.method,
        dead, rejected);
  else
    say("%d orders of %s extracted (%s), %d without signal: slit offset %+.3f, FWHM %.3f (medians); %ld pixels "
        "rejected",
        norders - dead, k.in_s, k.method, dead, median(point_offsets), median(point_widths), rejected);

  // The variance frame says what it holds; its IDENT is that of the raw
  // frame (or the frame's name) after "variance of ".
  std::string raw_ident = k.in_s;
  for (const tembrix::FrameDescriptor &d : tembrix::describe_frame(k.in_s).descriptors)
    if (d.name == "IDENT") raw_ident = d.text;
  const std::string ident = ("variance of " + raw_ident).substr(0, 160);
  write_output(k.out_s, raw, &t, values.data(), offsets, fwhm, nullptr, kCountsUnit);
  write_output(k.out_v, raw, &t, variances.data(), offsets, fwhm, ident.c_str(), kCountsVarianceUnit);
  if (!model.empty()) write_model(k.out_m, raw, &t, model.data(), ("model of " + raw_ident).substr(0, 160).c_str());
  SCFCLO(raw);

  free_dvector(fwhm, 1, norders);
  free_dvector(offsets, 1, norders);
  free_background(&bg);
  for (int o = 1; o <= norders; ++o) free_order_geometry(&geometry[o], npix1);
  delete[] geometry;
  free_fvector(pixels, 0, npix1 * npix2 - 1);
  free_order_table(&t);
  SCSEPI();
  return 0;
}
