// The echelle order frame: geometry, per-order descriptors, wavelength
// grid, progress lines and the descriptors carried to an output frame.
#include <climits>
#include <cmath>
#include <cstdio>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/common/order_frame.h"
#include "programs/common/run.h"

// This bound applies to both the first and the last wavelength of an order in
// order_descriptor_fault, whatever their sign.
const double kMaxWavelength = 1e10;

const char kCountsUnit[] = "count", kCountsVarianceUnit[] = "count2", kFluxUnit[] = "erg cm-2 s-1 Angstrom-1",
           kFluxVarianceUnit[] = "erg2 cm-4 s-2 Angstrom-2", kFluxResponseUnit[] = "electron cm2 erg-1",
           kPhotonResponseUnit[] = "electron/photon";

// CTYPE1 and CUNIT1 are written only for wavelength frames, and BUNIT is written always.
void label_frame(int imno, const char *bunit, int wavelength) {
  tembrix_frame_card(imno, "BUNIT", bunit);
  if (!wavelength) return;
  tembrix_frame_card(imno, "CTYPE1", "WAVE");
  tembrix_frame_card(imno, "CUNIT1", "Angstrom");
}

void read_frame_geometry(int imno, const char *name, double *start, double *step, int *npix) {
  int count, unit, null, naxis;
  // NAXIS is read first so that a frame of three or more axes is refused before its two-element
  // START, STEP and NPIX are read.
  SCDRDI(imno, "NAXIS", 1, 1, &count, &naxis, &unit, &null);
  if (naxis > 2) refuse_input(name, "a frame of %d axes; an order frame has one or two", naxis);
  // A one-dimensional frame answers one NAXIS value: it is a single row.
  npix[1] = 1;
  SCDRDD(imno, "START", 1, 2, &count, start, &unit, &null);
  SCDRDD(imno, "STEP", 1, 2, &count, step, &unit, &null);
  SCDRDI(imno, "NPIX", 1, 2, &count, npix, &unit, &null);
}

void read_order_descriptors(int imno, const char *name, int nasked, int norders, int npix1,
                            double step, double *wstart, int *nptot) {
  int count, unit, null;
  // The values are read from wstart + 1 so that descriptor element o lands in wstart[o]. This
  // means the caller's vectors must be indexed from 1, and only the first norders orders are
  // checked.
  SCDRDD(imno, "WSTART", 1, nasked, &count, wstart + 1, &unit, &null);
  // The count here is what the frame actually holds, which may be fewer than nasked.
  if (count < norders) refuse_input(name, "WSTART has %d values for %d orders", count, norders);
  SCDRDI(imno, "NPTOT", 1, nasked, &count, nptot + 1, &unit, &null);
  if (count < norders) refuse_input(name, "NPTOT has %d values for %d orders", count, norders);
  char why[160];
  for (int o = 1; o <= norders; ++o)
    if (order_descriptor_fault(o, wstart[o], nptot[o], npix1, step, why, sizeof why)) refuse_input(name, "%s", why);
}

// The negated comparisons also refuse NaN. Because nptot is a double, a fractional value such as
// 2.5 passes the range test and then counts as 2 pixels below.
int order_descriptor_fault(int o, double wstart, double nptot, int npix1, double step, char *why, int size) {
  if (!(nptot >= 0 && nptot <= npix1)) {
    std::snprintf(why, size, "NPTOT(%d) = %.17g lies outside 0..NPIX(1) = %d", o, nptot, npix1);
    return 1;
  }
  if (!std::isfinite(wstart)) {
    std::snprintf(why, size, "WSTART(%d) is not a finite number (%g)", o, wstart);
    return 1;
  }
  const int n = static_cast<int>(nptot);
  // This is the wavelength of the order's last pixel, and an empty order uses wstart. For example,
  // wstart 4000, step 0.05 and nptot 2001 give 4100.
  const double last = (n > 0 ? n - 1 : 0) * step + wstart;
  if (!(std::fabs(wstart) <= kMaxWavelength && std::fabs(last) <= kMaxWavelength)) {
    std::snprintf(why, size, "order %d runs from %g to %g, beyond any wavelength (%g)", o, wstart, last,
                  kMaxWavelength);
    return 1;
  }
  return 0;
}

void check_response_grid(int imno, const char *name, int npix1, int norders, double step, const double *wstart,
                         const int *nptot) {
  // NPIX(2) is preset to 1 so that a one-row frame counts as having one row.
  int npix[2] = {0, 1}, count, unit, null;
  SCDRDI(imno, "NPIX", 1, 2, &count, npix, &unit, &null);
  if (npix[0] != npix1)
    refuse_input(name, "rows of %d pixels, the input frame has rows of %d", npix[0], npix1);
  if (npix[1] < norders)
    refuse_input(name, "%d rows, the input frame's orders need %d", npix[1], norders);
  double first;
  // If either descriptor is missing, the grid tests are skipped. The value in first is only a
  // probe and is never used.
  if (!tembrix_frame_number(imno, "WSTART", &first) || !tembrix_frame_number(imno, "NPTOT", &first)) return;
  double steps[2];
  SCDRDD(imno, "STEP", 1, 2, &count, steps, &unit, &null);
  // A thousandth of a pixel over the whole row: float-rounded copies of
  // one grid agree, another grid does not.
  const double tolerance = 1e-3 * std::fabs(step);
  // The step difference is multiplied by npix1, so the drift accumulated along the whole row must
  // stay within the tolerance. With 2000 pixels and the tolerance above, the steps may differ by
  // at most 2.5e-8.
  if (!(std::fabs(steps[0] - step) * npix1 <= tolerance))
    refuse_input(name, "STEP(1) = %.10g, the spectrum's is %.10g: a response of another wavelength grid", steps[0],
                 step);
  double *response_wstart = dvector(1, norders);
  int *response_nptot = ivector(1, norders);
  SCDRDD(imno, "WSTART", 1, norders, &count, response_wstart + 1, &unit, &null);
  const int nwstart = count;
  SCDRDI(imno, "NPTOT", 1, norders, &count, response_nptot + 1, &unit, &null);
  const int nnptot = count;
  for (int o = 1; o <= norders; ++o) {
    // The short-descriptor message is raised only once the loop reaches an order that lacks a
    // WSTART or NPTOT value.
    if (o > nwstart || o > nnptot)
      refuse_input(name, "WSTART and NPTOT hold %d and %d values for %d orders", nwstart, nnptot, norders);
    // Each order's start is held to the same absolute tolerance, a thousandth of a pixel.
    if (!(std::fabs(response_wstart[o] - wstart[o]) <= tolerance))
      refuse_input(name, "order %d starts at %.10g, the spectrum's at %.10g: a response of another wavelength grid",
                   o, response_wstart[o], wstart[o]);
    if (response_nptot[o] != nptot[o])
      refuse_input(name, "order %d has NPTOT %d, the spectrum's %d: a response of another wavelength grid", o,
                   response_nptot[o], nptot[o]);
  }
  free_ivector(response_nptot, 1, norders);
  free_dvector(response_wstart, 1, norders);
}

float *read_whole_frame(int imno, const char *name, int npix1, int npix2) {
  // The product is formed in long long before any int multiply could overflow.
  if (static_cast<long long>(npix1) * npix2 > INT_MAX) refuse_input(name, "%d x %d pixels: too large", npix1, npix2);
  const int size = npix1 * npix2;
  // The pixel array is zero-based, running from 0 to size - 1.
  float *pixels = fvector(0, size - 1);
  int got;
  SCFGET(imno, 1, size, &got, pixels);
  return pixels;
}

// Sizes of zero or below are refused along with the ones that overflow.
int frame_size(const char *name, int npix1, int nrows) {
  long long size = static_cast<long long>(npix1) * nrows;
  if (npix1 < 1 || nrows < 1 || size > INT_MAX)
    refuse_input(name, "cannot hold %d x %d pixels", npix1, nrows);
  return static_cast<int>(size);
}

void order_wavelengths(double wstart, double step, int n, double *lambda) {
  for (int j = 0; j < n; ++j) lambda[j] = j * step + wstart;
}

void show_order_progress(int order, int n) {
  char line[80];
  std::snprintf(line, sizeof line, "calculate response: order %d - %d pixels", order, n);
  SCTDIS(line, 80);
}

void clear_order_progress(void) {
  char line[80];
  // Fifty-four blanks overwrite the progress line that show_order_progress wrote.
  std::snprintf(line, sizeof line, "%54s", "");
  SCTDIS(line, 80);
}

void copy_order_descriptors(int in, int out, int bulk) {
  static const char *const names[] = {"NAXIS",  "NPIX",   "START",  "STEP", "IDENT",
                                      "CUNIT",  "LHCUTS", "WSTART", "NPTOT"};
  for (const char *name : names) SCDCOP(in, out, 4, name);
  // LHCUTS has just been copied and is then overwritten with 0.0, 0.0.
  const float cuts[2] = {0.0f, 0.0f};
  int unit = 0;
  SCDWRR(out, "LHCUTS", cuts, 1, 2, &unit);
  if (bulk) SCDCOP(in, out, 3, nullptr);
}
