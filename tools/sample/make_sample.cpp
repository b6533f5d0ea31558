/*
 * tembrix_sample -- a generated echelle observation for trying the flux
 * programs, and a check of their results against the truth it was made
 * from.
 *
 *   tembrix_sample make DIR          writes the sample into DIR
 *   tembrix_sample check DIR FRAME   compares a flux-calibrated object
 *                                    frame with the object's true flux
 *
 * The sample: a standard star and an object observed through an echelle of
 * 12 orders of 1024 pixels (0.25 A per pixel, 3900-6900 A), with a known
 * instrument response (a blaze per order on a smooth throughput), a
 * tabulated star flux and an extinction table.  Counts follow the
 * calibration model the programs invert:
 *   counts = R * (step * t) * (1e-16 * flux) / (10^(X k / 2.5) * gain).
 * The object is also written with 3 rows per order (slit positions).
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "tools/sample/lamp.h"

namespace {

const int kOrders = 12, kNpix = 1024, kRowsPerOrder = 3;
const double kStep = 0.25;
const float kAirmass = 1.2f, kGain = 1.5f, kExptime = 60.0f;

double order_start(int o) { return 3900.0 + 250.0 * o; }
// The detector's first and last orders are cut short.
int order_length(int o) { return o == 0 ? 900 : (o == kOrders - 1 ? 800 : kNpix); }

double star_flux(double lambda) { return 800.0 * std::pow(5000.0 / lambda, 2.5); }
double object_flux(double lambda) {
  // A continuum with two absorption lines.
  double f = 120.0 * std::pow(5000.0 / lambda, 1.2);
  f *= 1.0 - 0.6 * std::exp(-0.5 * std::pow((lambda - 4861.3) / 1.5, 2));
  f *= 1.0 - 0.5 * std::exp(-0.5 * std::pow((lambda - 6562.8) / 2.0, 2));
  return f;
}
double extinction(double lambda) { return 0.012 + 0.16 * std::pow(4000.0 / lambda, 4); }
double response(int o, int j) {
  double u = (j - 0.5 * kNpix) / 420.0;
  double blaze = u == 0.0 ? 1.0 : std::pow(std::sin(u) / u, 2);
  double lambda = order_start(o) + j * kStep;
  double throughput = std::exp(-0.5 * std::pow((lambda - 5200.0) / 1400.0, 2));
  return 3.0e16 * (0.15 + 0.85 * blaze) * throughput;
}

float counts_for(double flux, int o, int j) {
  double lambda = order_start(o) + j * kStep;
  double e = std::pow(10.0, kAirmass * extinction(lambda) / 2.5);
  return static_cast<float>(response(o, j) * (kStep * kExptime) * (1e-16 * flux) / (e * kGain));
}

// Writes an echelle order frame of `rows` rows, rows_per_order per order.
template <typename Pixel>
void write_frame(const std::string& name, int rows_per_order, const char* ident, Pixel pixel) {
  int id, unit = 0;
  const int rows = kOrders * rows_per_order;
  SCFCRE(name.c_str(), 10, 1, 1, kNpix * rows, &id);
  std::vector<float> row(kNpix);
  for (int r = 0; r < rows; ++r) {
    const int o = r / rows_per_order;
    for (int j = 0; j < kNpix; ++j) row[j] = j < order_length(o) ? pixel(o, j) : 0.0f;
    SCFPUT(id, r * kNpix + 1, kNpix, row.data());
  }
  const int naxis = 2, npix[2] = {kNpix, rows};
  const double start[2] = {order_start(0), 1.0}, step[2] = {kStep, 1.0};
  std::vector<double> wstart(kOrders);
  std::vector<int> nptot(kOrders);
  for (int o = 0; o < kOrders; ++o) {
    wstart[o] = order_start(o);
    nptot[o] = order_length(o);
  }
  const float cuts[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const double exptime = 60.0, airmass = 1.2;  // as an observatory header records them
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", start, 1, 2, &unit);
  SCDWRD(id, "STEP", step, 1, 2, &unit);
  SCDWRC(id, "IDENT", 1, ident, 1, static_cast<int>(std::string(ident).size()), &unit);
  SCDWRC(id, "CUNIT", 1, "COUNTS ANGSTROM ORDER", 1, 21, &unit);
  SCDWRR(id, "LHCUTS", cuts, 1, 4, &unit);
  SCDWRD(id, "WSTART", wstart.data(), 1, kOrders, &unit);
  SCDWRI(id, "NPTOT", nptot.data(), 1, kOrders, &unit);
  SCDWRD(id, "EXPTIME", &exptime, 1, 1, &unit);
  SCDWRD(id, "AIRMASS", &airmass, 1, 1, &unit);
  SCFCLO(id);
}

template <typename Value>
void write_table(const std::string& name, const char* ylabel, double from, double to,
                 double spacing, Value value) {
  int tid, xcol, ycol;
  if (TCTINI(name.c_str(), 1, 1, 10, 1000, &tid) != 0) std::exit(2);
  TCCINI(tid, 18, 1, "F8.2", "Angstroem", "lambda", &xcol);
  TCCINI(tid, 18, 1, "E18.8", "", ylabel, &ycol);
  int row = 0;
  for (double l = from; l <= to + 1e-9; l += spacing) {
    double v = value(l);
    ++row;
    TCEWRD(tid, row, xcol, &l);
    TCEWRD(tid, row, ycol, &v);
  }
  TCTCLO(tid);
}

void write_keywords(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

void make(const std::string& dir) {
  write_frame(dir + "/star.fits", 1, "standard star",
              [](int o, int j) { return counts_for(star_flux(order_start(o) + j * kStep), o, j); });
  write_frame(dir + "/object.fits", 1, "object",
              [](int o, int j) { return counts_for(object_flux(order_start(o) + j * kStep), o, j); });
  write_frame(dir + "/object_rows.fits", kRowsPerOrder, "object along the slit",
              [](int o, int j) { return counts_for(object_flux(order_start(o) + j * kStep), o, j); });
  write_frame(dir + "/response.fits", 1, "true response",
              [](int o, int j) { return static_cast<float>(response(o, j)); });
  write_table(dir + "/star_flux.fits", "flux", 3700.0, 7100.0, 25.0, star_flux);
  write_table(dir + "/extinction.fits", "EXTINCTION", 3500.0, 7500.0, 100.0, extinction);

  char params[160];
  std::snprintf(params, sizeof params, "INPUTR = %g, %g, 5e5, %g\nINPUTD = 0\nDEBUG = 0\n",
                kAirmass, kGain, kExptime);
  write_keywords(dir + "/fluxgain.keys",
                 std::string("IN_S = star\nIN_F = star_flux\nIN_E = extinction\n"
                             "IN_COL = EXTINCTION\nOUT_F = gain_flux\nOUT_P = gain_photon\n"
                             "INPUTI = 9\n") + params);
  write_keywords(dir + "/fluxapply.keys",
                 std::string("IN_S = object\nIN_E = extinction\nIN_COL = EXTINCTION\n"
                             "IN_F = response\nOUT_S = object_flux\nINPUTI = 0\n") + params);
  write_keywords(dir + "/fluxapply_rows.keys",
                 std::string("IN_S = object_rows\nIN_F = response\nIN_E = extinction\n"
                             "IN_COL = EXTINCTION\nOUT_S = object_rows_flux\nINPUTI = 1, 3\n") +
                     params);
  std::printf("sample written to %s: star, object, object_rows, response, star_flux, extinction\n",
              dir.c_str());
}

// Compares a calibrated object frame with the true flux: the ratio over
// all valid pixels, in units of 1e-16 erg cm-2 s-1 A-1.
int check(const std::string& frame) {
  int id, count, unit, null;
  SCFOPN(frame.c_str(), 10, 0, 1, &id);
  int npix[2] = {0, 1};
  SCDRDI(id, "NPIX", 1, 2, &count, npix, &unit, &null);
  const int rows_per_order = npix[1] / kOrders;
  std::vector<float> row(npix[0]);
  double worst = 0.0, sum = 0.0;
  long n = 0;
  for (int r = 0; r < npix[1]; ++r) {
    const int o = r / rows_per_order;
    SCFGET(id, r * npix[0] + 1, npix[0], &count, row.data());
    for (int j = 0; j < order_length(o); ++j) {
      double truth = 1e-16 * object_flux(order_start(o) + j * kStep);
      double ratio = row[j] / truth;
      worst = std::fmax(worst, std::fabs(ratio - 1.0));
      sum += ratio;
      ++n;
    }
  }
  SCFCLO(id);
  std::printf("%s: %ld pixels, calibrated / true flux: mean %.6f, largest deviation %.2e\n",
              frame.c_str(), n, sum / n, worst);
  return worst < 0.02 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) {
    make(argv[2]);
    return 0;
  }
  if (mode == "check" && argc == 4) return check(std::string(argv[2]) + "/" + argv[3]);
  if (mode == "lamp" && (argc == 3 || argc == 4)) {
    lamp::Design design;
    if (argc == 4 && std::string(argv[3]) == "large") {
      design.npix1 = design.npix2 = 4096;
      design.norders = 70;
      design.first_order = 80;
      design.lines_per_order = 60;
    }
    lamp::Sample sample = lamp::make(design);
    lamp::write_inputs(sample, argv[2]);
    std::printf("lamp sample written to %s: %zu catalogue lines, %zu drawn, %zu identified\n", argv[2],
                sample.catalogue.size(), sample.drawn.size(), sample.identified.size());
    return 0;
  }
  std::fprintf(stderr, "usage: tembrix_sample make DIR | check DIR FRAME | lamp DIR [large]\n");
  return 2;
}
