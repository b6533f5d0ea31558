/*
 * fluxapply -- flux calibration of an extracted echelle spectrum.
 *
 * Keywords: IN_S (spectrum, one row per order), IN_E and IN_COL (extinction
 * table and its column), IN_F (flux response, as fluxgain writes it), OUT_S
 * (calibrated frame); INPUTR(1) air mass, (2) detector gain, (4) exposure
 * time; DEBUG.
 *
 * Every valid pixel is corrected for extinction, gain, exposure time and
 * wavelength step and divided by the response; pixels from NPTOT on are
 * 0.0.  The frames are read and written one row at a time.
 */
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/numkit.h"
#include "programs/common/echelle.h"

int main() {
  start_program("fluxapply");

  char in_s[64], in_e[64], in_col[64], in_f[64], out_s[64];
  read_name_keyword("IN_S", in_s);
  read_name_keyword("IN_E", in_e);
  read_name_keyword("IN_COL", in_col);
  read_name_keyword("IN_F", in_f);
  read_name_keyword("OUT_S", out_s);
  int inputi[8], debug;
  float inputr[8];
  double inputd[8];
  read_parameter_keywords(inputi, inputr, inputd, &debug);
  const float airmass = inputr[0], gain = inputr[1], exptime = inputr[3];

  if (debug > 1) std::printf("open input frame %s\n", in_s);
  int in_id, resp_id;
  SCFOPN(in_s, 10, 0, 1, &in_id);
  SCFOPN(in_f, 10, 0, 1, &resp_id);
  double start[2], step[2];
  int npix[2];
  read_frame_geometry(in_id, start, step, npix);
  const int npix1 = npix[0], norders = npix[1];
  const float step1 = static_cast<float>(step[0]);
  check_step_and_exposure(in_s, step1, exptime);
  check_response_geometry(resp_id, in_f, npix1, norders);

  float *counts = fvector(0, npix1);
  float *out = fvector(0, npix1);
  float *response = fvector(0, npix1);
  double *wstart = dvector(0, norders);
  int *nptot = ivector(0, norders);
  if (debug > 1) std::printf("number of orders: %d\n", norders);
  read_order_descriptors(in_id, in_s, norders, norders, npix1, wstart, nptot);

  double *knot_lambda, *knot_ext;
  int nknots;
  read_table_curve(in_e, "lambda", in_col, &knot_lambda, &knot_ext, &nknots);

  int out_id;
  SCFCRE(out_s, 10, 1, 1, frame_size(out_s, npix1, norders), &out_id);
  if (debug > 1) std::printf("read input frame %s\n", in_s);
  double *lambda = dvector(0, npix1);
  double *extinction = dvector(0, npix1);

  for (int o = 0; o < norders; ++o) {
    const int n = nptot[o + 1];
    const int first = o * npix1 + 1;
    if (debug <= 1) show_order_progress(o + 1, n);
    for (int j = 0; j < npix1; ++j) out[j] = 0.0f;
    order_wavelengths(wstart[o + 1], step[0], n, lambda);
    dspline_resample(knot_lambda, knot_ext, nknots, lambda, extinction, n);
    extinction_factors(airmass, extinction, n);
    int got;
    SCFGET(in_id, first, n, &got, counts);
    SCFGET(resp_id, first, n, &got, response);
    calibrate_row(counts, response, extinction, n, gain, step1, exptime, out);
    SCFPUT(out_id, first, npix1, out);
  }
  if (debug <= 1) clear_order_progress();

  copy_order_descriptors(in_id, out_id, 1);
  SCFCLO(out_id);
  SCFCLO(resp_id);
  SCFCLO(in_id);
  SCSEPI();
  return 0;
}
