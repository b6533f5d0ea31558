// calibrate_order_frame: the flux calibration of fluxapply and fluxapply_rows.
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/numkit.h"
#include "programs/common/flux.h"
#include "programs/common/order_frame.h"
#include "programs/common/run.h"

namespace {

/* The variance frame in_v opened beside the spectrum, refused unless it
   has the spectrum's shape; 0 when there is none. */
int open_variance(const char *in_v, int npix1, int nrows) {
  // An empty name means no variance, and the returned 0 is what calibrate_order_frame tests to
  // skip every variance step.
  if (*in_v == '\0') return 0;
  int id;
  SCFOPN(in_v, 10, 0, 1, &id);
  double start[2], step[2];
  int npix[2];
  read_frame_geometry(id, in_v, start, step, npix);
  // Both dimensions must match because each variance row is read at the same pixel offset as its
  // spectrum row.
  if (npix[0] != npix1 || npix[1] != nrows)
    refuse_input(in_v, "%d x %d pixels, the spectrum has %d x %d: not its variance", npix[0], npix[1], npix1,
                 nrows);
  return id;
}

}  // namespace

void read_variance_keywords(char *in_v, char *out_v) {
  read_name_keyword("IN_V", in_v);
  read_name_keyword("OUT_V", out_v);
  // IN_V and OUT_V are accepted only as a pair, both given or both empty.
  if (*in_v != '\0' && *out_v == '\0') refuse_input("OUT_V", "not given: IN_V's variance needs a frame to go to");
  if (*in_v == '\0' && *out_v != '\0') refuse_input("IN_V", "not given: OUT_V needs the variance of IN_S");
}

void calibrate_order_frame(const CalibrationFiles *files, const float *inputr, int debug, int rows_per_order) {
  const char *in_s = files->in_s, *in_e = files->in_e, *in_col = files->in_col, *in_f = files->in_f,
             *out_s = files->out_s;
  const float airmass = inputr[0], gain = inputr[1], exptime = inputr[3];

  if (debug > 1) std::printf("open input frame %s\n", in_s);
  int in_id, resp_id;
  SCFOPN(in_s, 10, 0, 1, &in_id);
  SCFOPN(in_f, 10, 0, 1, &resp_id);
  double start[2], step[2];
  int npix[2];
  read_frame_geometry(in_id, in_s, start, step, npix);
  const int npix1 = npix[0], nrows = npix[1];
  // This is integer division: 7 rows at 2 rows per order give 3 orders, and the order loop does
  // not touch the seventh row.
  const int norders = nrows / rows_per_order;
  if (norders < 1)
    refuse_input(in_s, "%d rows cannot hold one order of %d rows", nrows, rows_per_order);
  const float step1 = static_cast<float>(step[0]);
  // The setup, the variance frame's shape and the descriptors are all checked before any output
  // frame is created.
  check_calibration_setup(in_id, in_s, step1, exptime, gain);
  const int var_id = open_variance(files->in_v, npix1, nrows);

  float *counts = fvector(0, npix1);
  float *out = fvector(0, npix1);
  float *response = fvector(0, npix1);
  // WSTART and NPTOT hold one value per order, but as many are asked for
  // as the frame has rows; only the first norders are used.
  double *wstart = dvector(0, nrows);
  int *nptot = ivector(0, nrows);
  if (debug > 1) std::printf("number of orders: %d\n", norders);
  read_order_descriptors(in_id, in_s, nrows, norders, npix1, step[0], wstart, nptot);
  check_response_grid(resp_id, in_f, npix1, norders, step[0], wstart, nptot);

  TableCurve extinction_curve;
  read_table_curve(in_e, "lambda", in_col, &extinction_curve);

  int out_id, out_var_id = 0;
  SCFCRE(out_s, 10, 1, 1, frame_size(out_s, npix1, nrows), &out_id);
  if (var_id) SCFCRE(files->out_v, 10, 1, 1, frame_size(files->out_v, npix1, nrows), &out_var_id);
  if (debug > 1) std::printf("read input frame %s\n", in_s);
  double *lambda = dvector(0, npix1);
  double *extinction = dvector(0, npix1);

  for (int o = 0; o < norders; ++o) {
    // NPTOT is numbered from 1, so order o, counted from 0 here, uses nptot[o + 1].
    const int n = nptot[o + 1];
    if (debug <= 1) show_order_progress(o + 1, n);
    // calibrate_row writes only the first n pixels, and the whole row of npix1 pixels is written
    // out, so this clearing leaves the rest at 0.0; every row of the order writes the same n
    // pixels, so clearing once per order is enough.
    for (int j = 0; j < npix1; ++j) out[j] = 0.0f;
    order_wavelengths(wstart[o + 1], step[0], n, lambda);
    // The extinction table is resampled by spline at each pixel wavelength of the order into
    // extinction[0..n-1].
    dspline_resample(extinction_curve.x, extinction_curve.y, extinction_curve.m, lambda, extinction, n);
    // The same factors serve every row of the order.
    extinction_factors(airmass, extinction, n);
    int got;
    // Pixel offsets start at 1, so the response row of order o starts at o * npix1 + 1.
    SCFGET(resp_id, o * npix1 + 1, n, &got, response);
    for (int q = 0; q < rows_per_order; ++q) {
      // For example npix1 100, rows_per_order 2, o 1 and q 1 give (2 + 1) * 100 + 1 = 301, the
      // first pixel of the fourth row.
      const int first = (o * rows_per_order + q) * npix1 + 1;
      SCFGET(in_id, first, n, &got, counts);
      calibrate_row(counts, response, extinction, n, gain, step1, exptime, out);
      SCFPUT(out_id, first, npix1, out);
      if (var_id) {
        // The counts are read again as variances: one row buffer serves both.
        SCFGET(var_id, first, n, &got, counts);
        // out is overwritten here only after SCFPUT has written the spectrum row from it.
        calibrate_variance_row(counts, response, extinction, n, gain, step1, exptime, out);
        SCFPUT(out_var_id, first, npix1, out);
      }
    }
  }
  if (debug <= 1) clear_order_progress();

  // Descriptors go to each output before it is closed; bulk 1 also copies the input's further
  // descriptors.
  copy_order_descriptors(in_id, out_id, 1);
  label_frame(out_id, kFluxUnit, 1);
  SCFCLO(out_id);
  if (var_id) {
    copy_order_descriptors(var_id, out_var_id, 1);
    label_frame(out_var_id, kFluxVarianceUnit, 1);
    SCFCLO(out_var_id);
    SCFCLO(var_id);
  }
  // The inputs are closed after the outputs, and the buffers are freed only once every frame is
  // closed.
  SCFCLO(resp_id);
  SCFCLO(in_id);

  free_dvector(extinction, 0, npix1);
  free_dvector(lambda, 0, npix1);
  free_table_curve(&extinction_curve);
  free_ivector(nptot, 0, nrows);
  free_dvector(wstart, 0, nrows);
  free_fvector(response, 0, npix1);
  free_fvector(out, 0, npix1);
  free_fvector(counts, 0, npix1);
}
