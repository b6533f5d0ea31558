// The flux sample (flux_sample.h).
#include "tools/sample/flux_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bridges/ab_flux.h"
#include "bridges/text_table.h"
#include "env/tembrix.h"
#include "numkit/spline/spline.h"
#include "programs/common/tests/kit.h"
#include "programs/fluxgain/star_flux.h"

namespace flux_sample {
namespace {

// A published text table (IRAF's line list, extinction curve and standard
// star files), read as tembrix table import reads it.
tembrix::TableContents published_table(const std::string& path) {
  // Reads the file whole in binary mode, so the parser sees its line ends untranslated; a path
  // that cannot be opened throws rather than giving an empty table.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return tembrix_bridges::parse_text_table(text.str(), path, tembrix_bridges::TextTableOptions());
}

const int kRowsPerOrder = 3;  // of object_rows: positions along the slit

// How each exposure was taken; the keyword files repeat these values.
struct Exposure {
  float airmass, exptime;
};
// The same airmass and exposure go into the frames' EXPTIME and AIRMASS and into the INPUTR
// keywords, so the counts written and the values the programs are given agree.
const Exposure kStar = {1.2f, 60.0f}, kObject = {1.35f, 1200.0f};
const float kGain = 1.5f, kArea = 5.0e5f;  // electrons per count; cm2

// A curve given by knots, read as the programs read it: the natural cubic
// spline through them.
struct Curve {
  std::vector<double> x, y;  // one-based: element 0 unused

  // Element 0 is a placeholder so that the knots sit at indices 1..n, as dspline_resample takes
  // them.
  Curve(const std::vector<double>& xs, const std::vector<double>& ys) : x(1, 0.0), y(1, 0.0) {
    x.insert(x.end(), xs.begin(), xs.end());
    y.insert(y.end(), ys.begin(), ys.end());
  }
  std::vector<double> at(const std::vector<double>& lambda) const {
    std::vector<double> values(lambda.size());
    // Passes the arrays with their unused element 0 and the knot count, size - 1.
    dspline_resample(x.data(), y.data(), static_cast<int>(x.size()) - 1, lambda.data(), values.data(),
                     static_cast<int>(lambda.size()));
    return values;
  }
};

// Only the nptot[o] bins that hold the order, bin j at wstart[o] + j step.
std::vector<double> order_lambda(const Orders& g, int o) {
  std::vector<double> lambda(g.nptot[o]);
  for (int j = 0; j < g.nptot[o]; ++j) lambda[j] = j * g.step + g.wstart[o];
  return lambda;
}

// The counts of order o for a flux (1e-16 units) at each wavelength.
std::vector<float> counts(const Orders& g, int o, const std::vector<double>& flux,
                          const std::vector<double>& extinction, const Exposure& x) {
  const std::vector<double> lambda = order_lambda(g, o);
  std::vector<float> row(g.npix, 0.0f);
  for (int j = 0; j < g.nptot[o]; ++j) {
    // Extinction is in magnitudes per airmass, so e is the factor by which the atmosphere dims the
    // flux: 0.2 mag at airmass 1.35 gives 10^(0.27 / 2.5), about 1.28.
    const double e = std::pow(10.0, x.airmass * extinction[j] / 2.5);
    // Response times bin width times exposure times flux gives electrons, and dividing by kGain
    // (electrons per count) gives counts; bins past nptot[o] stay 0, and extinction must hold
    // nptot[o] values.
    row[j] = static_cast<float>(true_response(g, o, lambda[j]) * (g.step * x.exptime) * (kStarFluxUnit * flux[j]) /
                                (e * kGain));
  }
  return row;
}

// An echelle order frame of rows_per_order rows per order; row(o) gives
// the npix pixels of order o.
template <typename Row>
void write_frame(const std::string& path, const Orders& g, int rows_per_order, const char* ident,
                 const char* cunit, const Exposure* exposure, Row row) {
  kit::Frame f;
  f.npix1 = g.npix;
  // Each order's pixels are produced once and repeated rows_per_order times, so order o occupies
  // rows o * rows_per_order onward, as check reads them back.
  f.npix2 = g.norders * rows_per_order;
  for (int o = 0; o < g.norders; ++o) {
    const std::vector<float> pixels = row(o);
    for (int q = 0; q < rows_per_order; ++q) f.pixels.insert(f.pixels.end(), pixels.begin(), pixels.end());
  }
  f.start[0] = g.wstart[0];
  f.step[0] = g.step;
  f.wstart = g.wstart;
  f.nptot = g.nptot;
  f.lhcuts = {0.0f, 0.0f, 0.0f, 0.0f};
  f.ident = ident;
  f.cunit = cunit;
  // The response and true-flux frames pass no exposure and so carry no EXPTIME or AIRMASS.
  if (exposure != nullptr) {
    // As an observatory's header records them.
    f.extra_double["EXPTIME"] = exposure->exptime;
    f.extra_double["AIRMASS"] = exposure->airmass;
  }
  kit::write_frame(path, f);
}

void write_table(const std::string& path, const char* ylabel, const char* yunit, const std::vector<double>& x,
                 const std::vector<double>& y) {
  int tid, xcol, ycol;
  // Throws when the table cannot be created; rows are then written one-based.
  if (TCTINI(path.c_str(), 1, 1, 10, 1000, &tid) != 0) throw std::runtime_error("cannot create " + path);
  TCCINI(tid, 18, 1, "F8.2", "Angstroem", "lambda", &xcol);
  TCCINI(tid, 18, 1, "E18.8", yunit, ylabel, &ycol);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const int row = static_cast<int>(k + 1);
    TCEWRD(tid, row, xcol, &x[k]);
    TCEWRD(tid, row, ycol, &y[k]);
  }
  TCTCLO(tid);
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Airmass, gain, area and exposure, in that order, each printed with %g.
std::string inputr(const Exposure& x, float area) {
  char text[160];
  std::snprintf(text, sizeof text, "INPUTR = %g, %g, %g, %g    # air mass, gain, area (cm2), exposure (s)\n",
                x.airmass, kGain, area, x.exptime);
  return text;
}

void write_keywords(const std::string& dir) {
  write_text(dir + "/fluxgain.keys",
             "IN_S = star\nIN_F = star_flux\nIN_E = extinction\nIN_COL = EXTINCTION\n"
             "OUT_F = gain_flux\nOUT_P = gain_photon\nINPUTI = 9\n" +
                 inputr(kStar, kArea) + "DEBUG = 0\n");
  // Both calibration keyword files share this, with the object's exposure and the area written as
  // 0.
  const std::string calibration =
      "IN_F = gain_flux\nIN_E = extinction\nIN_COL = EXTINCTION\n" + inputr(kObject, 0.0f) + "DEBUG = 0\n";
  write_text(dir + "/fluxapply.keys", "IN_S = object\nOUT_S = object_flux\n" + calibration);
  // The second INPUTI value must match kRowsPerOrder, with which object_rows.fits is written.
  write_text(
      dir + "/fluxapply_rows.keys",
      "IN_S = object_rows\nOUT_S = object_rows_flux\nINPUTI = 1, 3    # rows per order: 3\n" + calibration);
}

}  // namespace

std::vector<double> lamp_wavelengths(const std::string& data_dir) {
  return published_table(data_dir + "/thar.dat").columns[0].numbers;
}

Sources read_sources(const std::string& data_dir) {
  Sources s;
  const tembrix::TableContents star = published_table(data_dir + "/feige34.dat");
  s.star_lambda = star.columns[0].numbers;
  // Each row's second column goes through ab_flux with its wavelength, giving the star's flux in
  // kStarFluxUnit units.
  for (long long r = 0; r < star.rows; ++r)
    s.star_flux.push_back(ab_flux(star.columns[1].numbers[r], star.columns[0].numbers[r], kStarFluxUnit));
  const tembrix::TableContents extinction = published_table(data_dir + "/kpnoextinct.dat");
  s.extinction_lambda = extinction.columns[0].numbers;
  s.extinction = extinction.columns[1].numbers;
  return s;
}

// All orders of the lamp's design.
Orders orders_of(const lamp::Sample& lamp, double step) {
  return orders_of(lamp, step, lamp.design.first_order, lamp.design.norders);
}

Orders orders_of(const lamp::Sample& lamp, double step, int first_order, int norders) {
  Orders g;
  g.first_order = first_order;
  g.norders = norders;
  g.step = step;
  for (int o = 0; o < g.norders; ++o) {
    const int m = g.first_order + o;
    // The true wavelengths at the order's first and last pixels bound its bins.
    const double first = lamp::true_lambda(lamp, 1.0, m),
                 last = lamp::true_lambda(lamp, lamp.design.npix1, m);
    // The first multiple of the step, divided rather than multiplied out
    // so that it is the double nearest to its decimal (5946.44, not
    // 5946.4400000000005).
    const double wstart = std::ceil(first / step) / (1.0 / step);
    g.wstart.push_back(wstart);
    // Bins run from wstart to the last multiple of step not beyond the last pixel's wavelength:
    // with wstart 5946.44, last 6010.0 and step 0.02, (63.56 / 0.02) + 1 gives 3179 bins.
    g.nptot.push_back(static_cast<int>(std::floor((last - wstart) / step)) + 1);
  }
  // Frames are npix wide; shorter orders are padded with zeros.
  g.npix = *std::max_element(g.nptot.begin(), g.nptot.end());
  return g;
}

double true_response(const Orders& g, int o, double lambda) {
  const double half_span = 0.5 * (g.nptot[o] - 1) * g.step;
  // u runs from -1.5 at the order's first bin to +1.5 at its last, so the blaze falls to (sin 1.5
  // / 1.5)^2, about 0.44, at each end.
  const double u = 1.5 * (lambda - (g.wstart[o] + half_span)) / half_span;
  // At the order's centre u is 0, and the limit 1 is taken instead of 0/0.
  const double blaze = u == 0.0 ? 1.0 : std::pow(std::sin(u) / u, 2);
  // A Gaussian of 1400 A about 5200 A: 1 there and exp(-0.5), about 0.61, at 6600 A.
  const double throughput = std::exp(-0.5 * std::pow((lambda - 5200.0) / 1400.0, 2));
  return 3.0e16 * blaze * throughput;
}

namespace {

// The narrow lines: a low-discrepancy sequence (fractional parts of
// multiples of irrational numbers) rather than random draws, so that the
// list is the same for every seed.
std::vector<AbsorptionLine> make_object_lines() {
  // Four wide lines given as {lambda, depth, sigma}, placed first so that the narrow ones keep
  // clear of them.
  std::vector<AbsorptionLine> lines = {
      {4861.33, 0.6, 1.5}, {5183.60, 0.4, 0.5}, {5889.95, 0.5, 0.3}, {5895.92, 0.45, 0.3}};
  const std::size_t wide = lines.size();
  const double lo = 4380.0, hi = 6340.0;
  // At most 400 candidates are tried, stopping at 250 narrow lines kept, so the list may hold
  // fewer if candidates run out.
  for (int k = 1; k <= 400 && lines.size() < wide + 250; ++k) {
    const auto frac = [k](double a) { return k * a - std::floor(k * a); };
    // Wavelength in [4380, 6340) A, depth 0.25 to 0.60, sigma 0.035 to 0.065 A.
    const AbsorptionLine l = {lo + (hi - lo) * frac(0.6180339887498949), 0.25 + 0.35 * frac(0.7548776662466927),
                              0.035 + 0.03 * frac(0.5698402909980532)};
    bool clear = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A candidate is dropped within 4 sigma + 1 A of a wide line (7 A for sigma 1.5) or within
      // 2.5 A of any line kept before it.
      const double room = i < wide ? 4.0 * lines[i].sigma + 1.0 : 2.5;
      if (std::fabs(l.lambda - lines[i].lambda) < room) clear = false;
    }
    if (clear) lines.push_back(l);
  }
  return lines;
}

}  // namespace

const std::vector<AbsorptionLine>& object_lines() {
  // Built once on the first call and shared by every later one.
  static const std::vector<AbsorptionLine> lines = make_object_lines();
  return lines;
}

// In kStarFluxUnit units: 120 at 5000 A, falling as lambda^-1.2.
double object_continuum(double lambda) { return 120.0 * std::pow(5000.0 / lambda, 1.2); }

double object_flux(double lambda) {
  double f = object_continuum(lambda);
  // The lines multiply, so overlapping lines compound, and at a line's centre the flux falls to 1
  // - depth of what it was.
  for (const AbsorptionLine& a : object_lines())
    f *= 1.0 - a.depth * std::exp(-0.5 * std::pow((lambda - a.lambda) / a.sigma, 2));
  return f;
}

void write(const Sources& s, const Orders& g, const std::string& dir) {
  // Star and extinction are read through the spline through their knots, evaluated at each order's
  // bin centres.
  const Curve star(s.star_lambda, s.star_flux), extinction(s.extinction_lambda, s.extinction);
  auto object_row = [&](int o) {
    std::vector<double> flux;
    for (double l : order_lambda(g, o)) flux.push_back(object_flux(l));
    return counts(g, o, flux, extinction.at(order_lambda(g, o)), kObject);
  };
  const char* counts_unit = "COUNTS ANGSTROM ORDER";
  write_frame(dir + "/star.fits", g, 1, "Feige 34 (standard star)", counts_unit, &kStar, [&](int o) {
    const std::vector<double> lambda = order_lambda(g, o);
    return counts(g, o, star.at(lambda), extinction.at(lambda), kStar);
  });
  // object.fits and object_rows.fits share object_row, so each row along the slit holds the same
  // counts as the single-row frame.
  write_frame(dir + "/object.fits", g, 1, "object", counts_unit, &kObject, object_row);
  write_frame(dir + "/object_rows.fits", g, kRowsPerOrder, "object along the slit", counts_unit, &kObject,
              object_row);
  write_frame(dir + "/response.fits", g, 1, "true flux response", counts_unit, nullptr, [&](int o) {
    std::vector<float> row(g.npix, 0.0f);
    const std::vector<double> lambda = order_lambda(g, o);
    for (int j = 0; j < g.nptot[o]; ++j) row[j] = static_cast<float>(true_response(g, o, lambda[j]));
    return row;
  });
  write_frame(dir + "/object_true.fits", g, 1, "object: true flux", "ERG/CM2/S/ANGSTROM ANGSTROM ORDER",
              nullptr, [&](int o) {
                std::vector<float> row(g.npix, 0.0f);
                const std::vector<double> lambda = order_lambda(g, o);
                for (int j = 0; j < g.nptot[o]; ++j)
                  row[j] = static_cast<float>(kStarFluxUnit * object_flux(lambda[j]));
                return row;
              });
  write_table(dir + "/star_flux.fits", "flux", STAR_FLUX_UNIT_LABEL, s.star_lambda, s.star_flux);
  write_table(dir + "/extinction.fits", "EXTINCTION", "mag/airmass", s.extinction_lambda, s.extinction);
  write_keywords(dir);
}

int check(const std::string& frame) {
  int id, count, unit, null;
  SCFOPN(frame.c_str(), 10, 0, 1, &id);
  int npix[2] = {0, 1};
  double step[2];
  SCDRDI(id, "NPIX", 1, 2, &count, npix, &unit, &null);
  SCDRDD(id, "STEP", 1, 2, &count, step, &unit, &null);
  std::vector<double> wstart(npix[1]);
  std::vector<int> nptot(npix[1]);
  int norders;
  // norders is the number of WSTART values actually read, and rows_per_order follows from the
  // frame's rows divided by it.
  SCDRDD(id, "WSTART", 1, npix[1], &norders, wstart.data(), &unit, &null);
  SCDRDI(id, "NPTOT", 1, norders, &count, nptot.data(), &unit, &null);
  const int rows_per_order = npix[1] / norders;
  std::vector<float> row(npix[0]);
  double worst = 0.0, sum = 0.0;
  long n = 0, not_finite = 0;
  for (int r = 0; r < norders * rows_per_order; ++r) {
    const int o = r / rows_per_order;
    // Row r starts at element r * npix[0] + 1, one-based.
    SCFGET(id, r * npix[0] + 1, npix[0], &count, row.data());
    for (int j = 0; j < nptot[o]; ++j) {
      // The truth at each bin's centre on the frame's own grid, in the same units as
      // object_true.fits.
      const double truth = kStarFluxUnit * object_flux(j * step[0] + wstart[o]);
      const double ratio = row[j] / truth;
      // A non-finite ratio is counted apart and kept out of the mean and the largest deviation.
      if (!std::isfinite(ratio)) {
        ++not_finite;
        continue;
      }
      worst = std::fmax(worst, std::fabs(ratio - 1.0));
      sum += ratio;
      ++n;
    }
  }
  SCFCLO(id);
  std::printf("%s: %ld pixels, calibrated / true flux: mean %.6f, largest deviation %.2e", frame.c_str(), n,
              sum / n, worst);
  if (not_finite > 0) std::printf("; %ld pixels not finite", not_finite);
  std::printf("\n");
  // Passes only when every bin is within 2% of the truth, no bin is non-finite and at least one
  // bin was compared.
  return worst < 0.02 && not_finite == 0 && n > 0 ? 0 : 1;
}

}  // namespace flux_sample
