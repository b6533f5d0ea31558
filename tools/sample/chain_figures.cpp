// The figures of the whole chain against the sample's truth
// (chain_figures.h).
#include "tools/sample/chain_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "env/inspect.h"
#include "numkit/gauss/gauss.h"
#include "programs/fluxgain/star_flux.h"
#include "tools/sample/flux_sample.h"
#include "tools/sample/raw_frames.h"

namespace chain_figures {
namespace {

// Converts a relative wavelength shift into km/s.
const double kLightSpeed = 299792.458;  // km/s

const tembrix::FrameDescriptor* find(const tembrix::FrameDescription& f, const std::string& name) {
  for (const tembrix::FrameDescriptor& d : f.descriptors)
    if (d.name == name) return &d;
  return nullptr;
}

// The value of the header card key of f: a text in its quotes, trailing
// blanks inside them dropped ("'WAVE'" for CTYPE1 = 'WAVE    '), or a
// number as written ("12.5"); "" when f has none.
std::string card(const tembrix::FrameDescription& f, const std::string& key) {
  for (const std::string& c : f.header_cards) {
    // The keyword fills the card's first eight columns, padded with blanks, and a value follows "=
    // " in columns nine and ten, as in a FITS header card.
    std::string name = c.substr(0, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != key || c.compare(8, 2, "= ") != 0) continue;
    std::string value = c.substr(10);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty() && value[0] == '\'') {
      // A quoted text ends at its closing quote; with no closing quote, find gives npos and the
      // text runs to the end of the card.
      std::string text = value.substr(1, value.find('\'', 1) - 1);
      text.erase(text.find_last_not_of(' ') + 1);
      return "'" + text + "'";
    }
    // A number ends where a slash starts the card's comment, so "12.5 / exposure" gives "12.5".
    value = value.substr(0, value.find('/'));
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  }
  return "";
}

// The q-quantile of v (0 <= q <= 1), interpolated between the sorted
// values as numpy's percentile does.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Example: the sorted values {1, 2, 3, 4} with q = 0.5 give at = 1.5 and k = 1, so the result is
  // 2 + 0.5 * (3 - 2) = 2.5.
  const double at = q * (v.size() - 1.0);
  const std::size_t k = static_cast<std::size_t>(at);
  // q = 1, or a single value, lands on the last element, which has no neighbour to interpolate
  // toward.
  if (k + 1 >= v.size()) return v.back();
  return v[k] + (at - k) * (v[k + 1] - v[k]);
}

double robust_scatter(const std::vector<double>& v) {
  const double m = quantile(v, 0.5);
  std::vector<double> dev;
  for (double x : v) dev.push_back(std::fabs(x - m));
  // The median absolute deviation times 1.4826, which matches the standard deviation for normally
  // distributed values while resisting outliers. No values gives NaN.
  return 1.4826 * quantile(dev, 0.5);
}

// Calls f(order index o, row r, bin j, lambda, value, variance) for every
// bin of s that holds a measurement.
template <typename F>
void each_measured_bin(const Spectrum& s, F f) {
  for (int r = 0; r < s.rows; ++r) {
    // Each order fills rows_per_order consecutive rows. Bins beyond that order's nptot are never
    // visited.
    const int o = r / s.rows_per_order;
    for (int j = 0; j < s.nptot[o]; ++j) {
      const std::size_t p = static_cast<std::size_t>(r) * s.npix + j;
      const float v = s.values[p], var = s.variance.empty() ? 0.0f : s.variance[p];
      // A bin counts as unmeasured when its value and variance are both zero or its value is not
      // finite. Without a variance frame, every zero value is skipped.
      if ((v == 0.0f && var == 0.0f) || !std::isfinite(v)) continue;
      f(o, r, j, j * s.step + s.wstart[o], v, var);
    }
  }
}

// The object's true flux at the wavelength lambda of s: at the observed
// wavelength, and per unit of s's wavelength (1 / stretch of the
// observed density in a spectrum moved to the barycentre).
double true_flux(const Spectrum& s, double lambda) {
  // Example: with stretch 1.0001, the observed 5000.5 is looked up at about 5000.0, and the
  // density is divided by 1.0001.
  return kStarFluxUnit * flux_sample::object_flux(lambda / s.stretch) / s.stretch;
}

std::vector<double> relative_residuals(const Spectrum& s) {
  std::vector<double> r;
  each_measured_bin(s, [&](int, int, int, double lambda, float v, float) {
    // Lines are avoided at the same unstretched wavelength that true_flux looks up.
    if (away_from_lines(lambda / s.stretch)) r.push_back(v / true_flux(s, lambda) - 1.0);
  });
  return r;
}

bool near_sky_line(double lambda) {
  for (const raw_sample::SkyLine& s : raw_sample::sky_lines())
    if (std::fabs(lambda - s.lambda) < 1.0) return true;
  return false;
}

// The bins of row r within reach of lambda: j0..j1, all measured; false
// when the row does not hold them all.
bool window(const Spectrum& s, int r, double lambda, double reach, int* j0, int* j1) {
  const int o = r / s.rows_per_order;
  *j0 = static_cast<int>(std::ceil((lambda - reach - s.wstart[o]) / s.step));
  *j1 = static_cast<int>(std::floor((lambda + reach - s.wstart[o]) / s.step));
  if (*j0 < 0 || *j1 >= s.nptot[o]) return false;
  for (int j = *j0; j <= *j1; ++j) {
    const std::size_t p = static_cast<std::size_t>(r) * s.npix + j;
    // Reads the variance, so a variance frame is required. One bin with non-positive variance or a
    // non-finite value rejects the whole window.
    if (!(s.variance[p] > 0.0f) || !std::isfinite(s.values[p])) return false;
  }
  return true;
}

// One line in row r: true when measured, with its fitted centre.
bool fit_line(const Spectrum& s, int r, double lambda, double sigma_obs, double* centre) {
  const int o = r / s.rows_per_order;
  int j0, j1;
  // The window reaches ten widths on either side of lambda. Bins within five widths form the core,
  // and the bins between five and ten widths fix the continuum.
  if (!window(s, r, lambda, 10.0 * sigma_obs, &j0, &j1)) return false;
  // The continuum: a straight line through the bins beside the line,
  // weighted by their variance.
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int j = j0; j <= j1; ++j) {
    // x is measured from the expected centre, so the intercept a is the continuum at lambda and b
    // is its slope.
    const double x = j * s.step + s.wstart[o] - lambda;
    if (std::fabs(x) <= 5.0 * sigma_obs) continue;
    const std::size_t p = static_cast<std::size_t>(r) * s.npix + j;
    const double w = 1.0 / s.variance[p], y = s.values[p];
    sw += w, sx += w * x, sy += w * y, sxx += w * x * x, sxy += w * x * y;
  }
  const double det = sw * sxx - sx * sx;
  // One continuum bin alone gives det = 0, and a zero or NaN determinant leaves the line unfitted.
  if (!(det > 0.0)) return false;
  const double a = (sxx * sy - sx * sxy) / det, b = (sw * sxy - sx * sy) / det;
  // Each vector holds one element ahead of the bins, and the count passed to the fit leaves it
  // out.
  std::vector<double> x(1), depth(1), sig(1);
  double deepest = 0.0, at = lambda;
  for (int j = j0; j <= j1; ++j) {
    const double l = j * s.step + s.wstart[o];
    if (std::fabs(l - lambda) > 5.0 * sigma_obs) continue;
    const std::size_t p = static_cast<std::size_t>(r) * s.npix + j;
    const double c = a + b * (l - lambda);
    // A non-positive continuum would flip the depth's sign, so the line is dropped.
    if (!(c > 0.0)) return false;
    x.push_back(l);
    // Depth is the fraction of the continuum missing; its error is the bin's standard deviation
    // divided by the same continuum.
    depth.push_back(1.0 - s.values[p] / c);
    sig.push_back(std::sqrt(static_cast<double>(s.variance[p])) / c);
    // The starting centre is the deepest core bin within two widths of lambda. If no bin is deeper
    // than zero, lambda itself is kept.
    if (std::fabs(l - lambda) < 2.0 * sigma_obs && depth.back() > deepest) deepest = depth.back(), at = l;
  }
  // A line less than 5% deep in the data is not fitted.
  if (deepest < 0.05) return false;
  // The fit starts from the deepest point and sigma_obs. p[0] stays 0 and is flagged 0 in ia,
  // while the other three are flagged 1.
  double p[4] = {0.0, deepest, at, sigma_obs};
  const int ia[4] = {0, 1, 1, 1};
  int calls;
  if (dgauss_fit_status(x.data(), depth.data(), sig.data(), static_cast<int>(x.size()) - 1, p, ia, &calls) != 0)
    return false;
  // The fit is kept only with positive depth, a centre within two widths of lambda, and a width
  // (either sign) between 0.3 and 3 times sigma_obs.
  if (!(p[1] > 0.0) || !(std::fabs(p[2] - lambda) < 2.0 * sigma_obs) || !(std::fabs(p[3]) > 0.3 * sigma_obs) ||
      !(std::fabs(p[3]) < 3.0 * sigma_obs))
    return false;
  *centre = p[2];
  return true;
}

std::string percent(double v) {
  char t[32];
  // Example: 0.0123 becomes "1.23%".
  std::snprintf(t, sizeof t, "%.2f%%", 100.0 * v);
  return t;
}

void write_centres(const std::string& path, const std::vector<LineCentre>& c3, const std::vector<LineCentre>& c2) {
  std::map<std::pair<int, double>, std::pair<const LineCentre*, const LineCentre*>> both;
  // Keyed by order and line wavelength, so a line found by both solutions shares one row. Rows
  // come out sorted by order, then wavelength.
  for (const LineCentre& c : c3) both[{c.order, c.lambda}].first = &c;
  for (const LineCentre& c : c2) both[{c.order, c.lambda}].second = &c;
  tembrix::TableContents t;
  std::vector<double> order, lambda, px3, px2, kms3, kms2;
  for (const auto& e : both) {
    order.push_back(e.first.first);
    lambda.push_back(e.first.second);
    // A line found by only one solution gets NaN in the other solution's columns.
    px3.push_back(e.second.first ? e.second.first->pixels : NAN);
    px2.push_back(e.second.second ? e.second.second->pixels : NAN);
    kms3.push_back(e.second.first ? e.second.first->kms : NAN);
    kms2.push_back(e.second.second ? e.second.second->kms : NAN);
  }
  t.rows = static_cast<long long>(order.size());
  t.columns = {tembrix::number_column("ORDER", tembrix::ColumnType::Int, order, "", "I4"),
               tembrix::number_column("LAMBDA", tembrix::ColumnType::Double, lambda, "Angstrom", "F10.4"),
               tembrix::number_column("DPX_3D", tembrix::ColumnType::Double, px3, "pixel", "F8.4"),
               tembrix::number_column("DPX_2D", tembrix::ColumnType::Double, px2, "pixel", "F8.4"),
               tembrix::number_column("DKMS_3D", tembrix::ColumnType::Double, kms3, "km/s", "F8.4"),
               tembrix::number_column("DKMS_2D", tembrix::ColumnType::Double, kms2, "km/s", "F8.4")};
  tembrix::write_table(path, t);
}

// The true flux on s's grid where the flux figures are taken, NaN within
// reach of an absorption line and where s holds no measurement: the
// picture of the calibrated object against its truth.
void write_truth(const std::string& path, const Spectrum& s) {
  // Pixels start as NaN, so unmeasured bins and bins near a line stay NaN.
  std::vector<float> pixels(static_cast<std::size_t>(s.rows) * s.npix, NAN);
  each_measured_bin(s, [&](int, int r, int j, double lambda, float, float) {
    // The bin's wavelength is used directly here, with no stretch applied.
    if (away_from_lines(lambda))
      pixels[static_cast<std::size_t>(r) * s.npix + j] =
          static_cast<float>(kStarFluxUnit * flux_sample::object_flux(lambda));
  });
  tembrix::FrameDescription fd;
  fd.npix = {s.npix, s.rows};
  // The first axis starts at the first order's start; the start of every order travels in WSTART.
  fd.start = {s.wstart[0], 1.0};
  fd.step = {s.step, 1.0};
  tembrix::FrameDescriptor ident, wstart, nptot;
  ident.name = "IDENT";
  ident.type = 'C';
  ident.text = s.name + ": the object's true flux away from its absorption lines";
  wstart.name = "WSTART";
  wstart.numbers = s.wstart;
  nptot.name = "NPTOT";
  nptot.type = 'I';
  for (int n : s.nptot) nptot.numbers.push_back(n);
  fd.descriptors = {ident, wstart, nptot};
  tembrix::write_frame(path, fd, pixels);
}

}  // namespace

Spectrum read_spectrum(const std::string& name, const std::string& variance) {
  Spectrum s;
  s.name = name;
  const tembrix::FrameDescription f = tembrix::describe_frame(name);
  s.npix = static_cast<int>(f.npix[0]);
  // A one-dimensional frame is read as a single row.
  s.rows = f.npix.size() > 1 ? static_cast<int>(f.npix[1]) : 1;
  s.step = f.step[0];
  const tembrix::FrameDescriptor *wstart = find(f, "WSTART"), *nptot = find(f, "NPTOT"), *order = find(f, "ORDER");
  if (wstart == nullptr && s.rows == 1 && card(f, "CTYPE1") == "'WAVE'") {
    // merge's spectrum: one order of every bin, moved to the barycentre
    // by BARYCORR when SPECSYS says so.
    s.wstart = {f.start[0]};
    s.nptot = {s.npix};
    // BARYCORR is divided by km/s, so 15 km/s gives a stretch of about 1.00005. With SPECSYS set
    // but no BARYCORR card, std::stod throws on the empty text.
    if (card(f, "SPECSYS") == "'BARYCENT'") s.stretch = 1.0 + std::stod(card(f, "BARYCORR")) / kLightSpeed;
  } else if (wstart == nullptr || nptot == nullptr) {
    throw std::runtime_error(f.file + ": not an echelle order frame");
  } else {
    s.wstart = wstart->numbers;
    for (double n : nptot->numbers) s.nptot.push_back(static_cast<int>(n));
  }
  const int norders = static_cast<int>(s.wstart.size());
  // Rows must divide evenly among the orders; for example, 60 rows over 20 orders give 3 per
  // order. NPTOT may list more entries than there are orders, but not fewer.
  if (norders < 1 || s.rows % norders != 0 || static_cast<int>(s.nptot.size()) < norders)
    throw std::runtime_error(f.file + ": rows and orders do not match");
  s.rows_per_order = s.rows / norders;
  for (int o = 0; o < norders; ++o)
    s.order.push_back(order != nullptr && static_cast<int>(order->numbers.size()) == s.rows
                          ? static_cast<int>(order->numbers[o * s.rows_per_order])
                          : 0);
  s.values = tembrix::read_pixels(name);
  // Without a variance name the spectrum has no variance, so line_centres throws on it, while
  // each_measured_bin treats the variance as zero.
  if (!variance.empty()) s.variance = tembrix::read_pixels(variance);
  return s;
}

bool away_from_lines(double lambda, double margin) {
  for (const flux_sample::AbsorptionLine& a : flux_sample::object_lines()) {
    // A Gaussian line of depth d falls to a thousandth of the continuum at sigma * sqrt(2 ln(1000
    // d)); depth 0.5 and sigma 0.1 give about 0.35 plus margin. A depth below 0.001 makes the
    // reach NaN, and that line then excludes nothing.
    const double reach = a.sigma * std::sqrt(2.0 * std::log(1000.0 * a.depth)) + margin;
    if (std::fabs(lambda - a.lambda) < reach) return false;
  }
  return true;
}

FluxFigures flux_against_truth(const Spectrum& s) {
  std::vector<double> r = relative_residuals(s);
  // Absolute values, so the figures measure the size of the deviation whatever its sign. No
  // measured bins gives NaN for both.
  for (double& v : r) v = std::fabs(v);
  FluxFigures f;
  f.bins = static_cast<long long>(r.size());
  f.median = quantile(r, 0.5);
  f.p99 = quantile(r, 0.99);
  return f;
}

double relative_scatter(const Spectrum& s) { return robust_scatter(relative_residuals(s)); }

double overlap_gain(const Spectrum& merged, const Spectrum& orders, int edge) {
  // The orders that cover an observed wavelength with bins they keep (a
  // bin more in from either end, for the resampling's reach).
  const auto covering = [&](double lambda) {
    int n = 0;
    for (std::size_t o = 0; o < orders.wstart.size(); ++o)
      n += lambda >= orders.wstart[o] + (edge + 1) * orders.step &&
           lambda <= orders.wstart[o] + (orders.nptot[o] - edge - 2) * orders.step;
    return n;
  };
  std::vector<double> in_merged, in_orders;
  each_measured_bin(merged, [&](int, int, int, double lambda, float v, float) {
    // Only wavelengths covered by exactly two orders count, so both sides are compared over the
    // same overlaps.
    if (away_from_lines(lambda / merged.stretch) && covering(lambda / merged.stretch) == 2)
      in_merged.push_back(v / true_flux(merged, lambda) - 1.0);
  });
  each_measured_bin(orders, [&](int, int, int, double lambda, float v, float) {
    if (away_from_lines(lambda / orders.stretch) && covering(lambda / orders.stretch) == 2)
      in_orders.push_back(v / true_flux(orders, lambda) - 1.0);
  });
  // A ratio below 1 means the merged spectrum scatters less than the separate orders in the
  // overlaps.
  return robust_scatter(in_merged) / robust_scatter(in_orders);
}

TrueDispersion read_true_dispersion(const std::string& dir) {
  TrueDispersion d;
  // Every coefficient starts as NaN, so the check below names the first one lamp_truth.txt does
  // not set.
  for (double& c : d.coef) c = NAN;
  std::ifstream in(dir + "/lamp_truth.txt");
  if (!in) throw std::runtime_error(dir + "/lamp_truth.txt: cannot be read");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    double value;
    // Lines that are not a word followed by a number are skipped. Unknown keys are ignored, and a
    // repeated key keeps its last value.
    if (!(words >> key >> value)) continue;
    // Only "c" followed by digits alone counts, and indices outside 1 to 25 are dropped.
    if (key.size() > 1 && key[0] == 'c' && key.find_first_not_of("0123456789", 1) == std::string::npos) {
      const int k = std::stoi(key.substr(1));
      if (k >= 1 && k <= 25) d.coef[k] = value;
    }
    if (key == "sigma") d.lsf_sigma = value;
    if (key == "first_order") d.first_order = static_cast<int>(value);
    if (key == "orders") d.orders = static_cast<int>(value);
    if (key == "npix") d.npix1 = static_cast<int>(value);
  }
  for (int k = 1; k <= 25; ++k)
    if (!std::isfinite(d.coef[k])) throw std::runtime_error(dir + "/lamp_truth.txt: no c" + std::to_string(k));
  return d;
}

double TrueDispersion::x_of(double lambda, int m, double* slope) const {
  // m lambda(x) = sum over j, i of c[5j + i + 1] x^j m^i; Newton's method
  // from the frame's middle finds the x of lambda, where the slope is
  // taken.
  const auto value_and_slope = [&](double x, double* dlambda) {
    double v = 0.0, dv = 0.0;
    for (int j = 0; j <= 4; ++j) {
      double term = 0.0;
      // Horner's rule in m: term is the sum over i of c[5j + i + 1] m^i.
      for (int i = 4; i >= 0; --i) term = term * m + coef[5 * j + i + 1];
      v += term * std::pow(x, j);
      if (j > 0) dv += j * term * std::pow(x, j - 1);
    }
    *dlambda = dv / m;
    return v / m;
  };
  // Starts at pixel 1024 and takes up to 50 Newton steps, stopping once a step is below 1e-9
  // pixel.
  double x = 1024.0;
  for (int k = 0; k < 50; ++k) {
    const double dx = (value_and_slope(x, slope) - lambda) / *slope;
    x -= dx;
    if (std::fabs(dx) < 1e-9) break;
  }
  // A final evaluation leaves the slope at the returned x rather than at the previous iterate.
  value_and_slope(x, slope);
  return x;
}

double TrueDispersion::at(double lambda, int m) const {
  double slope;
  x_of(lambda, m, &slope);
  return std::fabs(slope);
}

int TrueDispersion::order_of(double lambda) const {
  // The order whose x of lambda lies nearest the frame's middle (1024.5 for npix1 = 2048) wins. On
  // a tie, the lower order is kept.
  const double middle = 0.5 * (npix1 + 1.0);
  int best = first_order;
  double nearest = INFINITY, slope;
  for (int m = first_order; m < first_order + orders; ++m) {
    const double distance = std::fabs(x_of(lambda, m, &slope) - middle);
    if (distance < nearest) nearest = distance, best = m;
  }
  return best;
}

std::vector<LineCentre> line_centres(const Spectrum& s, const TrueDispersion& d) {
  if (s.variance.empty()) throw std::runtime_error(s.name + ": line centres need the variance");
  std::vector<LineCentre> out;
  for (int r = 0; r < s.rows; ++r) {
    const int o = r / s.rows_per_order;
    for (const flux_sample::AbsorptionLine& a : flux_sample::object_lines()) {
      // Lines wider than 0.1 and lines within 1 of a sky line are not measured.
      if (a.sigma > 0.1 || near_sky_line(a.lambda)) continue;  // the wide lines and the sky's
      const double lambda = a.lambda * s.stretch;  // where s shows it
      const double lo = s.wstart[o], hi = s.wstart[o] + (s.nptot[o] - 1) * s.step;
      // The line must lie more than 1 inside both ends of the order.
      if (lambda < lo + 1.0 || lambda > hi - 1.0) continue;
      // The frame's ORDER number is used when known; otherwise the order is found from the line's
      // wavelength.
      const int m = s.order[o] != 0 ? s.order[o] : d.order_of(a.lambda);
      // Dispersion is wavelength per pixel, scaled to s's wavelengths. lsf_sigma, in pixels, is
      // turned into wavelength with it.
      const double dispersion = d.at(a.lambda, m) * s.stretch, lsf = d.lsf_sigma * dispersion;
      // The observed width adds the stretched intrinsic width and the instrument's width in
      // quadrature.
      const double sigma_obs = std::sqrt(a.sigma * a.sigma * s.stretch * s.stretch + lsf * lsf);
      double centre;
      if (!fit_line(s, r, lambda, sigma_obs, &centre)) continue;
      LineCentre c;
      // The order stays 0 when the frame has no ORDER, even though m came from order_of.
      c.order = s.order[o];
      c.lambda = a.lambda;
      c.centre = centre;
      c.pixels = (centre - lambda) / dispersion;
      // Example: an offset of 0.01 at 5000 gives 299792.458 * 0.01 / 5000, about 0.60 km/s.
      c.kms = kLightSpeed * (centre - lambda) / lambda;
      out.push_back(c);
    }
  }
  return out;
}

CentreFigures centre_figures(const std::vector<LineCentre>& c) {
  std::vector<double> px, kms, size;
  for (const LineCentre& l : c) {
    px.push_back(l.pixels);
    kms.push_back(l.kms);
    size.push_back(std::fabs(l.pixels));
  }
  CentreFigures f;
  f.lines = static_cast<int>(c.size());
  f.median = quantile(px, 0.5);
  f.median_kms = quantile(kms, 0.5);
  f.scatter = robust_scatter(px);
  // The 95th percentile is taken over absolute offsets, while the median and scatter use signed
  // ones.
  f.p95 = quantile(size, 0.95);
  return f;
}

Report chain_report(const std::string& dir, const std::string& object, const std::string& object_2d,
                    const std::string& faint, const std::string& faint_sum, bool print, const std::string& merged) {
  const auto path = [&](const std::string& n) { return dir + "/" + n; };
  // The truth is read first, so a missing lamp_truth.txt throws before any frame is read or any
  // file written.
  const TrueDispersion d = read_true_dispersion(dir);
  const Spectrum s3 = read_spectrum(path(object), path(object + "_var"));
  const Spectrum s2 = read_spectrum(path(object_2d), path(object_2d + "_var"));
  const std::vector<LineCentre> c3 = line_centres(s3, d), c2 = line_centres(s2, d);
  Report r;
  r.flux = flux_against_truth(s3);
  r.centres_3d = centre_figures(c3);
  r.centres_2d = centre_figures(c2);
  // The faint copies are read without variance; only the scatter of their flux residuals is used.
  r.faint_optimal = relative_scatter(read_spectrum(path(faint)));
  r.faint_sum = relative_scatter(read_spectrum(path(faint_sum)));
  const Targets t;
  // Example: scatters of 0.8% (optimal) and 1.0% (sum) give a ratio of 0.8.
  const double ratio = r.faint_optimal / r.faint_sum;
  const bool flux_ok = r.flux.median <= t.flux_median && r.flux.p99 <= t.flux_p99;
  const bool centres_ok = std::fabs(r.centres_3d.median) <= t.centre_median && r.centres_3d.scatter <= t.centre_scatter &&
                          r.centres_3d.p95 <= t.centre_p95;
  // The comparison must have the power to show the tilt: the 2D solution's
  // bias must stand out beyond the 3D solution's target.
  const bool bias_shown = std::fabs(r.centres_2d.median) > t.centre_median;
  const bool faint_ok = ratio <= t.faint_ratio;
  bool merged_ok = true;
  if (!merged.empty()) {
    const Spectrum m = read_spectrum(path(merged), path(merged + "_var"));
    r.merged_flux = flux_against_truth(m);
    r.merged_centres = centre_figures(line_centres(m, d));
    // Four bins at each order end are set aside, along with one more for the resampling's reach.
    r.overlap_gain = overlap_gain(m, s3, 4);
    r.merged_stretch = m.stretch;
    merged_ok = r.merged_flux.median <= t.flux_median && r.merged_flux.p99 <= t.flux_p99 &&
                std::fabs(r.merged_centres.median_kms) <= t.merged_centre_kms && r.overlap_gain <= t.overlap_gain;
  }
  // merged_ok stays true when no merged name is given, so the merged figures then never fail the
  // report.
  r.met = flux_ok && centres_ok && bias_shown && faint_ok && merged_ok;
  // Both tables are written whether or not print is set.
  write_centres(path("line_centres.fits"), c3, c2);
  write_truth(path(object + "_true.fits"), s3);
  if (print) {
    std::printf("the chain against the truth of the raw frames\n");
    std::printf("  flux of %s, %lld bins away from the absorption lines: |calibrated/true - 1| median %s, "
                "99th percentile %s (targets %s, %s)%s\n",
                object.c_str(), r.flux.bins, percent(r.flux.median).c_str(), percent(r.flux.p99).c_str(),
                percent(t.flux_median).c_str(), percent(t.flux_p99).c_str(), flux_ok ? "" : ": MISSED");
    const auto centres = [&](const char* what, const std::string& name, const CentreFigures& f, const char* end) {
      std::printf("  line centres of %s (%s), %d narrow lines: median %+.4f px (%+.4f km/s), robust scatter %.4f px, "
                  "95%% within %.4f px%s\n",
                  name.c_str(), what, f.lines, f.median, f.median_kms, f.scatter, f.p95, end);
    };
    char targets[160];
    std::snprintf(targets, sizeof targets, " (targets %.3f, %.3f, %.3f px)%s", t.centre_median, t.centre_scatter,
                  t.centre_p95, centres_ok ? "" : ": MISSED");
    centres("coef_3D at each row's slit offset", object, r.centres_3d, targets);
    centres("coef_2D", object_2d, r.centres_2d,
            bias_shown ? ": the slit tilt's bias, which coef_3D removes" : ": no bias shown: MISSED");
    std::printf("  faint copy, robust scatter of calibrated/true - 1: %s (optimal) %s, %s (sum) %s: ratio %.3f "
                "(target %.2f)%s\n",
                faint.c_str(), percent(r.faint_optimal).c_str(), faint_sum.c_str(), percent(r.faint_sum).c_str(),
                ratio, t.faint_ratio, faint_ok ? "" : ": MISSED");
    if (!merged.empty()) {
      // A stretch other than 1 comes only from read_spectrum's BARYCENT case.
      const char* frame = r.merged_stretch != 1.0 ? "barycentric" : "as observed";
      std::printf("  merged %s (%s, BARYCORR %+.4f km/s), %lld bins away from the absorption lines: |merged/true - 1| "
                  "median %s, 99th percentile %s; where two orders overlap, its scatter %.3f of theirs; %d narrow lines at "
                  "their %s wavelengths: median %+.4f km/s, robust scatter %.4f px (targets %s, %s, %.2f, %.3f km/s)%s\n",
                  merged.c_str(), frame, (r.merged_stretch - 1.0) * kLightSpeed, r.merged_flux.bins,
                  percent(r.merged_flux.median).c_str(), percent(r.merged_flux.p99).c_str(), r.overlap_gain,
                  r.merged_centres.lines, frame, r.merged_centres.median_kms, r.merged_centres.scatter,
                  percent(t.flux_median).c_str(), percent(t.flux_p99).c_str(), t.overlap_gain,
                  t.merged_centre_kms, merged_ok ? "" : ": MISSED");
    }
    std::printf("  %s\n", r.met ? "every target met" : "TARGETS MISSED");
  }
  return r;
}

}  // namespace chain_figures
