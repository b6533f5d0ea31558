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
 * R with the chosen window, P with a window of 50.
 */
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/numkit.h"
#include "programs/common/echelle.h"
#include "programs/fluxgain/running_median.h"

namespace {

const int kPhotonWindow = 50;

/* Planck's constant times the speed of light, both as single-precision
   constants, multiplied in double. */
const double kPlanckTimesLight = static_cast<double>(6.62e-27f) * static_cast<double>(3e10f);

/* A row shorter than half a window plus one leaves no value to spread; its
   response stays 0.0, and the user is told. */
void warn_if_too_short(int order, int n, int window, const char *frame) {
  if (n > window / 2) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "warning: order %d has %d pixels, too few for a running median of %d: "
                "its row of %s is 0.0",
                order, n, window, frame);
  SCTPUT(text);
}

}  // namespace

int main() {
  start_program("fluxgain");

  char in_s[64], in_f[64], in_e[64], in_col[64], out_f[64], out_p[64];
  read_name_keyword("IN_S", in_s);
  read_name_keyword("IN_F", in_f);
  read_name_keyword("IN_E", in_e);
  read_name_keyword("IN_COL", in_col);
  read_name_keyword("OUT_F", out_f);
  read_name_keyword("OUT_P", out_p);
  int inputi[8], debug;
  float inputr[8];
  double inputd[8];
  read_parameter_keywords(inputi, inputr, inputd, &debug);
  const int window = inputi[0];
  const float airmass = inputr[0], gain = inputr[1], area = inputr[2], exptime = inputr[3];
  if (window < 1) refuse_input("INPUTI(1)", "the running-median window %d is below 1", window);
  if (area == 0.0f) refuse_input("INPUTR(3)", "the collecting area is zero");

  if (debug > 1) std::printf("open input frame %s\n", in_s);
  int in_id;
  SCFOPN(in_s, 10, 0, 1, &in_id);
  double start[2], step[2];
  int npix[2];
  read_frame_geometry(in_id, start, step, npix);
  const int npix1 = npix[0], norders = npix[1];
  const float s = static_cast<float>(step[0]);
  check_step_and_exposure(in_s, s, exptime);

  float *counts = fvector(0, npix1);
  float *ratio = fvector(0, npix1);
  float *flux_response = fvector(0, npix1);
  float *photon_response = fvector(0, npix1);
  double *wstart = dvector(0, norders);
  int *nptot = ivector(0, norders);
  if (debug > 1) std::printf("number of orders: %d\n", norders);
  read_order_descriptors(in_id, in_s, norders, norders, npix1, wstart, nptot);

  double *flux_lambda, *flux_value, *ext_lambda, *ext_value;
  int nflux, next;
  read_table_curve(in_f, "lambda", "flux", &flux_lambda, &flux_value, &nflux);
  read_table_curve(in_e, "lambda", in_col, &ext_lambda, &ext_value, &next);

  const int size = frame_size(out_f, npix1, norders);
  int out_f_id, out_p_id;
  SCFCRE(out_f, 10, 1, 1, size, &out_f_id);
  SCFCRE(out_p, 10, 1, 1, size, &out_p_id);
  if (debug > 1) std::printf("read input frame %s\n", in_s);
  double *lambda = dvector(0, npix1);
  double *flux = dvector(0, npix1);
  double *extinction = dvector(0, npix1);

  for (int o = 0; o < norders; ++o) {
    const int n = nptot[o + 1];
    const int first = o * npix1 + 1;
    if (debug <= 1) show_order_progress(o + 1, n);
    for (int j = 0; j < npix1; ++j) flux_response[j] = photon_response[j] = 0.0f;
    order_wavelengths(wstart[o + 1], step[0], n, lambda);
    dspline_resample(flux_lambda, flux_value, nflux, lambda, flux, n);
    dspline_resample(ext_lambda, ext_value, next, lambda, extinction, n);
    int got;
    SCFGET(in_id, first, n, &got, counts);

    // The extinction factors replace the extinctions: both responses use them.
    extinction_factors(airmass, extinction, n);
    const double *factor = extinction;
    for (int j = 0; j < n; ++j) {
      const double e = factor[j];
      ratio[j] = static_cast<float>(e * counts[j] * gain / (static_cast<double>(s) * exptime) /
                                    (1e-16 * flux[j]));
    }
    warn_if_too_short(o + 1, n, window, out_f);
    running_median(ratio, flux_response, n, window);

    for (int j = 0; j < n; ++j) {
      // Photons per second, square centimetre and angstrom: the flux
      // (1e-16 erg) at a wavelength in angstrom (1e-8 cm) over h c.
      flux[j] = flux[j] * lambda[j] * 1e-24 / kPlanckTimesLight;
      const float photons = static_cast<float>(flux[j]);
      const double e = factor[j];
      ratio[j] = static_cast<float>(e * counts[j] * gain /
                                    (static_cast<double>(exptime) * area * s) / photons);
    }
    warn_if_too_short(o + 1, n, kPhotonWindow, out_p);
    running_median(ratio, photon_response, n, kPhotonWindow);

    if (debug > 2) {
      for (int j = 0; j < n; ++j) {
        if (lambda[j] > 5100.0 && lambda[j] < 5100.5)
          std::printf("%f9.3 %f7.1 %e %f7.1 \n", lambda[j], static_cast<double>(counts[j]),
                      static_cast<double>(flux_response[j]), static_cast<double>(photon_response[j]));
      }
    }
    SCFPUT(out_f_id, first, npix1, flux_response);
    SCFPUT(out_p_id, first, npix1, photon_response);
  }
  if (debug <= 1) clear_order_progress();

  copy_order_descriptors(in_id, out_f_id, 0);
  SCFCLO(out_f_id);
  copy_order_descriptors(in_id, out_p_id, 0);
  SCFCLO(out_p_id);
  SCFCLO(in_id);
  SCSEPI();
  return 0;
}
