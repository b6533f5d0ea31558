/*
 * fluxgain -- the instrument's flux and photon response from one exposure
 * of a spectrophotometric standard star.
 *
 * Keywords: IN_S (the star's extracted spectrum, one row per order), IN_F
 * (the star's flux table: lambda, flux in 1e-16 erg cm-2 s-1 A-1), IN_E and
 * IN_COL (extinction table and column), OUT_F and OUT_P (the flux- and
 * photon-response frames to create); INPUTI(1) the running-median window
 * of the flux response; INPUTR(1) air mass, (2) detector gain, (3)
 * collecting area in cm2, (4) exposure time in s; DEBUG.
 *
 * Per pixel the counts are corrected for extinction, gain, exposure time
 * and wavelength step and divided by the star's flux, once in energy units
 * (R) and once in photons (P); each row is smoothed with a running median,
 * R with the chosen window, P with a window of 50.  A collecting area of 0,
 * or orders all too short for the photon window, leave the photon response
 * unwritten: the flux response does not need it.  A run whose orders are
 * all too short for the flux window is refused.
 */
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/numkit.h"
#include "programs/common/flux.h"
#include "programs/common/order_frame.h"
#include "programs/common/run.h"
#include "programs/declarations.h"
#include "programs/fluxgain/running_median.h"
#include "programs/fluxgain/star_flux.h"

namespace {

const int kPhotonWindow = 50;

/* Planck's constant times the speed of light, both as single-precision
   constants, multiplied in double. */
const double kPlanckTimesLight = static_cast<double>(6.62e-27f) * static_cast<double>(3e10f);

/* What turns a row of counts into responses, the same for every order. */
struct ResponseSetup {
  float airmass, gain, area, exptime;
  float step;  // STEP(1) as a float
  int window;  // of the flux response's running median
};

/* The rows of one order, zero-based over 0..npix. */
struct OrderRows {
  double *lambda, *flux, *factor;
  float *counts, *ratio, *flux_response, *photon_response;
};

OrderRows allocate_order_rows(int npix) {
  OrderRows rows;
  rows.lambda = dvector(0, npix);
  rows.flux = dvector(0, npix);
  rows.factor = dvector(0, npix);
  rows.counts = fvector(0, npix);
  rows.ratio = fvector(0, npix);
  rows.flux_response = fvector(0, npix);
  rows.photon_response = fvector(0, npix);
  return rows;
}

void free_order_rows(OrderRows *rows, int npix) {
  free_fvector(rows->photon_response, 0, npix);
  free_fvector(rows->flux_response, 0, npix);
  free_fvector(rows->ratio, 0, npix);
  free_fvector(rows->counts, 0, npix);
  free_dvector(rows->factor, 0, npix);
  free_dvector(rows->flux, 0, npix);
  free_dvector(rows->lambda, 0, npix);
}

/* Whether a running median of window w has a median to take in a row of n
   values: the first window position h = w / 2 must not pass the last,
   n - h - 1.  A shorter row is left 0.0. */
bool can_smooth(int n, int window) { return n - window / 2 - 1 >= window / 2; }

/* Whether any order of the frame can be smoothed with the window. */
bool any_order_smoothable(const int *nptot, int norders, int window) {
  for (int o = 1; o <= norders; ++o)
    if (can_smooth(nptot[o], window)) return true;
  return false;
}

/* An order too short for its running median keeps a response of 0.0, and
   the user is told. */
void warn_if_too_short(int order, int n, int window, const char *frame) {
  if (can_smooth(n, window)) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "warning: order %d has %d pixels, too few for a running median of %d: "
                "its row of %s is 0.0",
                order, n, window, frame);
  SCTPUT(text);
}

/* The flux response R of one order into rows->ratio, from its counts, the
   star's flux and the extinction factors. */
void flux_ratio(const ResponseSetup &x, const OrderRows &rows, int n) {
  for (int j = 0; j < n; ++j) {
    const double e = rows.factor[j];
    rows.ratio[j] = static_cast<float>(e * rows.counts[j] * x.gain /
                                       (static_cast<double>(x.step) * x.exptime) /
                                       (kStarFluxUnit * rows.flux[j]));
  }
}

/* The photon response P of one order into rows->ratio. */
void photon_ratio(const ResponseSetup &x, const OrderRows &rows, int n) {
  for (int j = 0; j < n; ++j) {
    // Photons per second, square centimetre and angstrom: the flux
    // (1e-16 erg) at a wavelength in angstrom (1e-8 cm) over h c.
    const float photons = static_cast<float>(rows.flux[j] * rows.lambda[j] * 1e-24 / kPlanckTimesLight);
    const double e = rows.factor[j];
    rows.ratio[j] = static_cast<float>(e * rows.counts[j] * x.gain /
                                       (static_cast<double>(x.exptime) * x.area * x.step) / photons);
  }
}

/* The DEBUG 3 lines of one order: the pixels strictly inside 5100.0 and
   5100.5 angstrom. */
void print_pixels_near_5100(const OrderRows &rows, int n) {
  for (int j = 0; j < n; ++j) {
    if (rows.lambda[j] > 5100.0 && rows.lambda[j] < 5100.5)
      std::printf("%f9.3 %f7.1 %e %f7.1 \n", rows.lambda[j], static_cast<double>(rows.counts[j]),
                  static_cast<double>(rows.flux_response[j]),
                  static_cast<double>(rows.photon_response[j]));
  }
}

}  // namespace

int main() {
  start_program(&fluxgain_declaration);

  char in_s[64], in_f[64], in_e[64], in_col[64], out_f[64], out_p[64];
  const NameKeyword names[] = {{"IN_S", in_s},     {"IN_F", in_f},   {"IN_E", in_e},
                               {"IN_COL", in_col}, {"OUT_F", out_f}, {"OUT_P", out_p}};
  ParameterKeywords params;
  read_program_keywords(names, 6, &params);
  ResponseSetup x;
  x.window = params.inputi[0];
  x.airmass = params.inputr[0];
  x.gain = params.inputr[1];
  x.area = params.inputr[2];
  x.exptime = params.inputr[3];
  if (x.window < 1) refuse_input("INPUTI(1)", "the running-median window %d is below 1", x.window);
  const FileKeyword files[] = {{"IN_S", in_s, 0},   {"IN_F", in_f, 0},  {"IN_E", in_e, 0},
                               {"OUT_F", out_f, 1}, {"OUT_P", out_p, 1}};
  refuse_shared_outputs(files, 5);

  if (params.debug > 1) std::printf("open input frame %s\n", in_s);
  int in_id;
  SCFOPN(in_s, 10, 0, 1, &in_id);
  double start[2], step[2];
  int npix[2];
  read_frame_geometry(in_id, in_s, start, step, npix);
  const int npix1 = npix[0], norders = npix[1];
  x.step = static_cast<float>(step[0]);
  check_calibration_setup(in_id, in_s, x.step, x.exptime, x.gain);

  OrderRows rows = allocate_order_rows(npix1);
  double *wstart = dvector(0, norders);
  int *nptot = ivector(0, norders);
  if (params.debug > 1) std::printf("number of orders: %d\n", norders);
  read_order_descriptors(in_id, in_s, norders, norders, npix1, step[0], wstart, nptot);
  if (!any_order_smoothable(nptot, norders, x.window))
    refuse_input(in_s, "no order has the %d pixels a running median of %d needs", 2 * (x.window / 2) + 1,
                 x.window);

  TableCurve flux_curve, extinction_curve;
  read_table_curve(in_f, "lambda", "flux", &flux_curve);
  read_table_curve(in_e, "lambda", in_col, &extinction_curve);

  char text[256];
  bool photons = true;
  if (x.area == 0.0f) {
    std::snprintf(text, sizeof text,
                  "warning: INPUTR(3), the collecting area, is 0: the photon response %s is not written",
                  out_p);
    photons = false;
  } else if (!any_order_smoothable(nptot, norders, kPhotonWindow)) {
    std::snprintf(text, sizeof text,
                  "warning: no order has the %d pixels a running median of %d needs: the photon "
                  "response %s is not written",
                  2 * (kPhotonWindow / 2) + 1, kPhotonWindow, out_p);
    photons = false;
  }
  if (!photons) SCTPUT(text);
  const int size = frame_size(out_f, npix1, norders);
  int out_f_id, out_p_id = 0;
  SCFCRE(out_f, 10, 1, 1, size, &out_f_id);
  if (photons) SCFCRE(out_p, 10, 1, 1, size, &out_p_id);
  if (params.debug > 1) std::printf("read input frame %s\n", in_s);

  for (int o = 0; o < norders; ++o) {
    const int n = nptot[o + 1];
    if (params.debug <= 1) show_order_progress(o + 1, n);
    for (int j = 0; j < npix1; ++j) rows.flux_response[j] = rows.photon_response[j] = 0.0f;
    order_wavelengths(wstart[o + 1], step[0], n, rows.lambda);
    dspline_resample(flux_curve.x, flux_curve.y, flux_curve.m, rows.lambda, rows.flux, n);
    dspline_resample(extinction_curve.x, extinction_curve.y, extinction_curve.m, rows.lambda,
                     rows.factor, n);
    int got;
    SCFGET(in_id, o * npix1 + 1, n, &got, rows.counts);
    extinction_factors(x.airmass, rows.factor, n);

    flux_ratio(x, rows, n);
    warn_if_too_short(o + 1, n, x.window, out_f);
    running_median(rows.ratio, rows.flux_response, n, x.window);
    if (photons) {
      photon_ratio(x, rows, n);
      warn_if_too_short(o + 1, n, kPhotonWindow, out_p);
      running_median(rows.ratio, rows.photon_response, n, kPhotonWindow);
    }
    if (params.debug > 2) print_pixels_near_5100(rows, n);
    SCFPUT(out_f_id, o * npix1 + 1, npix1, rows.flux_response);
    if (photons) SCFPUT(out_p_id, o * npix1 + 1, npix1, rows.photon_response);
  }
  if (params.debug <= 1) clear_order_progress();

  copy_order_descriptors(in_id, out_f_id, 0);
  label_frame(out_f_id, kFluxResponseUnit, 1);
  SCFCLO(out_f_id);
  if (photons) {
    copy_order_descriptors(in_id, out_p_id, 0);
    label_frame(out_p_id, kPhotonResponseUnit, 1);
    SCFCLO(out_p_id);
  }
  SCFCLO(in_id);

  free_table_curve(&extinction_curve);
  free_table_curve(&flux_curve);
  free_ivector(nptot, 0, norders);
  free_dvector(wstart, 0, norders);
  free_order_rows(&rows, npix1);
  SCSEPI();
  return 0;
}
