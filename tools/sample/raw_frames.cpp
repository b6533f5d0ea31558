// Raw frames of the lamp's spectrograph (raw_frames.h).
#include "tools/sample/raw_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "env/inspect.h"
#include "numkit/spline/spline.h"
#include "programs/fluxgain/star_flux.h"
#include "tools/sample/deviates.h"
#include "tools/sample/sample_data.h"

namespace raw_sample {
namespace {

using sample_random::Deviates;

const double kStep = 0.04;        // A: the flux sample's step, which lays out the true response
// Each step of this grid is one Simpson interval with a midpoint sample, so order_light evaluates
// a spectrum every half step, at 0.125 pixel.
const double kLightStep = 0.25;   // pixels: the grid of an order's light
// A pixel at slit offset s collects light from x - 1/2 - tilt * s onward, so the light must be
// known past both outer edges of the frame's columns; beyond the grid, cumulative extrapolates
// with the end interval's cubic.
const double kLightMargin = 3.0;  // pixels beyond the frame's columns that the grid covers

// The standard normal distribution through erfc, so a far lower tail keeps its precision;
// normal_cdf(0) is 0.5.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// A tabulated curve read as the natural cubic spline through it, as the
// flux programs read the star's flux and the extinction.
struct Spline {
  // The unused element 0 lets dspline and dsplint index from 1 to n, with n = x.size() - 1 being
  // the count of tabulated points.
  std::vector<double> x, y, y2;  // one-based: element 0 unused

  Spline(const std::vector<double>& xs, const std::vector<double>& ys) : x(1, 0.0), y(1, 0.0) {
    x.insert(x.end(), xs.begin(), xs.end());
    y.insert(y.end(), ys.begin(), ys.end());
    y2.assign(x.size(), 0.0);
    // The second derivatives y2 are computed once here, so at() only evaluates; xs must not be
    // shorter than ys, or the points would not pair up.
    dspline(x.data(), y.data(), static_cast<int>(x.size()) - 1, 1e30, 1e30, y2.data());
  }
  double at(double v) const {
    double out;
    dsplint(x.data(), y.data(), y2.data(), static_cast<int>(x.size()) - 1, v, &out);
    return out;
  }
};

// The light of one source along one order at slit offset 0: c[k], counts
// per unit x at x0 + k h, and q[k], their integral from x0.
struct OrderLight {
  // q[0] is 0 and q, c have one entry per grid node x0 + k h, so both always have the same length
  // n.
  double x0 = 0.0, h = kLightStep;
  std::vector<double> q, c;
};

// The integral of the light from x0 to x: the cubic Hermite through the
// integral with the light as its slope.
double cumulative(const OrderLight& l, double x) {
  // Needs at least two nodes, since k is clamped to 0 .. n-2 and reads q[k + 1].
  const int n = static_cast<int>(l.q.size());
  // t counts steps from x0; after the clamp, its fraction within interval k is used, or a value
  // below 0 or above 1 when x lies outside the grid.
  double t = (x - l.x0) / l.h;
  const int k = std::min(std::max(static_cast<int>(std::floor(t)), 0), n - 2);
  t -= k;
  const double u = 1.0 - t;
  // The Hermite basis at fraction t. For x = x0 + 2.5 h: k = 2, t = u = 0.5, and the result is 0.5
  // q[2] + 0.125 h c[2] + 0.5 q[3] - 0.125 h c[3], the integral's midpoint nudged by the slopes at
  // both ends.
  return (1.0 + 2.0 * t) * u * u * l.q[k] + t * u * u * l.h * l.c[k] + t * t * (3.0 - 2.0 * t) * l.q[k + 1] -
         t * t * u * l.h * l.c[k + 1];
}

// The counts in [a, b], signed: a > b gives a negative value.
double light_between(const OrderLight& l, double a, double b) { return cumulative(l, b) - cumulative(l, a); }

// A source's counts per angstrom at lambda, given the width (sigma, A) of
// the line-spread function there.
using Spectrum = std::function<double(double lambda, double lsf_sigma)>;

// The light of a spectrum along order m: Simpson's rule over each step of
// a grid that reaches kLightMargin beyond the frame's columns.
OrderLight order_light(const lamp::Sample& lamp, int m, const Spectrum& counts_per_angstrom) {
  const lamp::Design& d = lamp.design;
  OrderLight l;
  // The first node lies kLightMargin left of column 1's left edge at 0.5.
  l.x0 = 0.5 - kLightMargin;
  // Enough nodes to cover npix1 + 2 margins: for npix1 = 2048, (2048 + 6) / 0.25 = 8216 steps, so
  // 8217 nodes from -2.5 to 2051.5.
  const int n = static_cast<int>(std::ceil((d.npix1 + 2.0 * kLightMargin) / l.h)) + 1;
  const int points = 2 * n - 1;  // the grid and its midpoints
  const double half = 0.5 * l.h;
  std::vector<double> lambda(points), light(points);
  // Wavelength at every node and every midpoint, through the lamp's true dispersion for order m.
  for (int j = 0; j < points; ++j) lambda[j] = lamp::true_lambda(lamp, l.x0 + j * half, m);
  for (int j = 0; j < points; ++j) {
    const int a = std::max(j - 1, 0), b = std::min(j + 1, points - 1);
    // The dispersion |d lambda / dx| in A per pixel by a central difference over two half steps,
    // or a one-sided difference over one half step at either end of the samples.
    const double dispersion = std::fabs((lambda[b] - lambda[a]) / ((b - a) * half));
    // Counts per A times A per pixel gives counts per pixel along x; the lamp's sigma times the
    // dispersion gives the line-spread width in A, as Spectrum takes it.
    light[j] = counts_per_angstrom(lambda[j], d.sigma * dispersion) * dispersion;
  }
  l.q.assign(n, 0.0);
  l.c.assign(n, 0.0);
  for (int k = 0; k < n; ++k) {
    // Even samples are the nodes: c keeps the light there as the slope of q.
    l.c[k] = light[2 * k];
    // Simpson's rule over node, midpoint and node adds each step's integral to the running total,
    // so q[k] is the light from x0 to x0 + k h.
    if (k > 0) l.q[k] = l.q[k - 1] + l.h / 6.0 * (light[2 * k - 2] + 4.0 * light[2 * k - 1] + light[2 * k]);
  }
  return l;
}

// Both arrays scale together, so the Hermite interpolation in cumulative stays consistent with its
// slopes.
void scale_light(OrderLight& l, double factor) {
  for (double& v : l.q) v *= factor;
  for (double& v : l.c) v *= factor;
}

// A Gaussian absorption line seen through the line-spread function: the
// same equivalent width over sigma^2 + lsf^2.
double absorption(double lambda, const flux_sample::AbsorptionLine& a, double lsf) {
  const double s2 = a.sigma * a.sigma + lsf * lsf;
  // Blurring a Gaussian line with the line-spread function widens it to sqrt(s2) and lowers its
  // depth by sigma / sqrt(s2), keeping depth * sigma, the equivalent width, fixed: with sigma =
  // lsf, the depth falls by 1/sqrt(2).
  const double depth = a.depth * a.sigma / std::sqrt(s2);
  return 1.0 - depth * std::exp(-0.5 * (lambda - a.lambda) * (lambda - a.lambda) / s2);
}

// The object's flux as the spectrograph sees it, lines sorted by
// wavelength and looked up within reach.
double observed_object_flux(double lambda, double lsf, const std::vector<flux_sample::AbsorptionLine>& sorted) {
  // Lines farther than reach from lambda are left out, their factor being within rounding of 1.
  const double reach = 14.0;  // A: 8 sigma of the widest line
  // Requires sorted ascending by lambda: lower_bound finds the first line at or beyond lambda -
  // reach, and the loop stops at the first beyond lambda + reach.
  auto first = std::lower_bound(sorted.begin(), sorted.end(), lambda - reach,
                                [](const flux_sample::AbsorptionLine& a, double l) { return a.lambda < l; });
  double f = flux_sample::object_continuum(lambda);
  // Each line within reach multiplies the continuum by its own absorption factor, so overlapping
  // lines deepen each other.
  for (auto it = first; it != sorted.end() && it->lambda <= lambda + reach; ++it) f *= absorption(lambda, *it, lsf);
  return f;
}

double sky_flux(const Design& d, double lambda, double lsf) {
  // The sky's continuum, plus each emission line as a Gaussian of area s.flux and width lsf in A,
  // which must be above zero.
  double f = d.sky_level;
  for (const SkyLine& s : sky_lines())
    f += s.flux / (std::sqrt(2.0 * 3.14159265358979323846) * lsf) *
         std::exp(-0.5 * (lambda - s.lambda) * (lambda - s.lambda) / (lsf * lsf));
  return f;
}

// The scattered light's shape over the frame, at u = x / npix1 and
// v = y / npix2: a broad halo off the centre on a floor that rises upward.
// The halo is a product of its x and y parts, each a Gaussian of 0.35.
double halo_part(double t, double centre) { return std::exp(-(t - centre) * (t - centre) / (2.0 * 0.35 * 0.35)); }
// From a floor of 0.4 at the bottom edge far from the halo, up to 1.2 at the halo's centre on the
// top row.
double scattered_shape(double halo_u, double halo_v, double v) { return 0.4 + 0.6 * halo_u * halo_v + 0.2 * v; }

// What the frame shows and how it was taken.
struct Exposure {
  const char* name;
  const char* ident;
  const char* kind;
  double exptime, airmass;
  // Whether the source is a point source, seen through point_profile at offset and sigma;
  // otherwise it fills the slit.
  bool point;
  double offset, sigma;
  // ra null marks a frame without pointing, for which header_cards leaves out air mass and
  // coordinates.
  const char *date, *ra, *dec;
};

// which 0, 1, 2 pick flat, star and object; every other value gives the faint copy, whose exposure
// time is the object's times faint_factor, so its counts shrink by that factor.
Exposure exposure_of(const Design& d, int which) {
  switch (which) {
    case 0:
      return {"flat", "flat field (halogen lamp)", "flat", d.flat_exptime, 0.0, false, 0.0, 0.0,
              "2024-03-14T01:12:40.000", nullptr, nullptr};
    case 1:
      return {"star_raw", "Feige 34", "standard", d.star_exptime, d.star_airmass, true, d.star_offset, d.star_sigma,
              "2024-03-14T03:05:12.000", "10:39:36.74", "+43:06:09.3"};
    case 2:
      return {"object_raw", "object", "object", d.object_exptime, d.object_airmass, true, d.object_offset,
              d.object_sigma, "2024-03-14T04:20:05.000", "11:04:52.10", "+38:12:44.0"};
    default:
      return {"faint_raw", "object (faint copy)", "object", d.object_exptime * d.faint_factor, d.object_airmass, true,
              d.object_offset, d.object_sigma, "2024-03-14T05:31:47.000", "11:04:52.10", "+38:12:44.0"};
  }
}

// Header cards ------------------------------------------------------------

std::string card(const char* key, const std::string& value, const char* comment) {
  char text[96];
  // Key left-justified in 8 columns, value right-justified in 20, then the comment; snprintf stops
  // at the buffer's end.
  std::snprintf(text, sizeof text, "%-8s= %20s / %s", key, value.c_str(), comment);
  // Header cards are 80 characters; longer text is cut there.
  return std::string(text).substr(0, 80);
}

std::string real_card(const char* key, double value, const char* comment) {
  char number[32];
  std::snprintf(number, sizeof number, "%.10G", value);
  std::string v = number;
  // A value printed without a point or an exponent gets ".0", so it reads as a real: 2120 becomes
  // "2120.0", while 0.001 and 1E+20 stay as printed.
  if (v.find_first_of(".E") == std::string::npos) v += ".0";
  return card(key, v, comment);
}

std::string text_card(const char* key, const std::string& value, const char* comment) {
  char quoted[80];
  // Quoted and padded to at least 8 characters inside the quotes: "flat" becomes 'flat    '.
  std::snprintf(quoted, sizeof quoted, "'%-8s'", value.c_str());
  char text[96];
  std::snprintf(text, sizeof text, "%-8s= %-20s / %s", key, quoted, comment);
  return std::string(text).substr(0, 80);
}

std::vector<std::string> header_cards(const lamp::Design& ld, const Exposure& x) {
  std::vector<std::string> cards = {
      text_card("IMAGETYP", x.kind, "kind of exposure"),
      text_card("DATE-OBS", x.date, "UTC at the start of the exposure"),
      real_card("EXPTIME", x.exptime, "exposure time (s)")};
  // Only exposures with pointing carry air mass, coordinates, equinox and frame; the flat lacks
  // them.
  if (x.ra != nullptr) {
    cards.push_back(real_card("AIRMASS", x.airmass, "air mass at mid-exposure"));
    cards.push_back(text_card("RA", x.ra, "right ascension (h:m:s)"));
    cards.push_back(text_card("DEC", x.dec, "declination (d:m:s)"));
    cards.push_back(real_card("EQUINOX", 2000.0, "equinox of RA and DEC"));
    cards.push_back(text_card("RADESYS", "ICRS", "reference frame of RA and DEC"));
  }
  cards.push_back(text_card("OBSERVAT", "KPNO", "site"));
  cards.push_back(real_card("SITELAT", 31.9633, "site latitude (deg)"));
  cards.push_back(real_card("SITELONG", -111.6003, "site longitude, east positive (deg)"));
  cards.push_back(real_card("SITEELEV", 2120.0, "site elevation (m)"));
  cards.push_back(text_card("INSTRUME", "generated echelle", "tembrix_sample"));
  cards.push_back(real_card("GAIN", ld.gain, "electrons per count"));
  cards.push_back(real_card("RDNOISE", ld.read_noise, "read noise (electrons)"));
  return cards;
}

// The frame --------------------------------------------------------------

// The point source's share of the light in the row at offset s: its
// Gaussian at offset s0 over the part of the row inside the slit, over
// the whole slit's share.
double point_profile(double s, double s0, double sigma, double half) {
  // The row spans s - 1/2 to s + 1/2, clipped to the slit; a row wholly outside the slit gets
  // nothing.
  const double lo = std::max(s - 0.5, -half), hi = std::min(s + 0.5, half);
  if (hi <= lo) return 0.0;
  // The Gaussian's mass inside the slit, so the shares of all rows inside it sum to 1 even when
  // the seeing spills past the edges.
  const double total = normal_cdf((half - s0) / sigma) - normal_cdf((-half - s0) / sigma);
  return (normal_cdf((hi - s0) / sigma) - normal_cdf((lo - s0) / sigma)) / total;
}

// The light of a source filling the slit over the row at offset s: the
// lamp's slit profile (edges blurred by a Gaussian of sigma 1/sqrt(2)),
// integrated over the row, whose integral of erf is
//   K(x) = x (1 + erf(x)) / 2 + exp(-x^2) / (2 sqrt(pi)).
double slit_row_light(double s, double rows) {
  // K is the integral of (1 + erf(x)) / 2, whose derivative cancels the other terms' to leave
  // exactly that.
  const auto k = [](double x) { return 0.5 * x * (1.0 + std::erf(x)) + std::exp(-x * x) / (2.0 * std::sqrt(3.14159265358979323846)); };
  const double half = 0.5 * rows;
  // The profile (erf(y + half) - erf(y - half)) / 2 integrated over the row: about 1 for a row
  // deep inside the slit, about 0 a few rows outside it.
  return k(s + 0.5 + half) - k(s - 0.5 + half) - (k(s + 0.5 - half) - k(s - 0.5 - half));
}

// Adds one source of light along order m to the frame: its slit profile
// (point source or filling the slit) times the light each pixel collects.
// For a point source, the counts summed over each column go into truth
// (npix1 values) when truth is not null.
void render_order(const lamp::Design& d, int m, const OrderLight& light, const Exposure* point,
                  std::vector<float>& pixels, float* truth) {
  // The slit-filling profile's blurred edges reach past the slit, so the rows searched extend 3
  // rows beyond each edge.
  const double half = 0.5 * d.slit_rows, reach = half + 3.0;
  for (int c = 0; c < d.npix1; ++c) {
    const double x = c + 1.0, yc = lamp::trace_y(d, x, m);
    // r is a zero-based row index, row number r + 1. For yc = 100.3 and reach = 8, rows run from
    // index 91 (row 92) to index 108 (row 109), clamped to the frame.
    const int r_lo = std::max(0, static_cast<int>(std::floor(yc - reach)) - 1);
    const int r_hi = std::min(d.npix2 - 1, static_cast<int>(std::ceil(yc + reach)) - 1);
    double column = 0.0;
    for (int r = r_lo; r <= r_hi; ++r) {
      // Row centre minus trace: the slit offset s used by both profiles and the tilt.
      const double s = (r + 1.0) - yc;
      const double share = point != nullptr ? point_profile(s, point->offset, point->sigma, half)
                                            : slit_row_light(s, d.slit_rows);
      if (share == 0.0) continue;
      // The pixel's left edge, moved back by tilt * s so a wavelength lands tilt * s further along
      // x in this row.
      const double a = x - 0.5 - d.tilt * s;
      const double value = share * light_between(light, a, a + 1.0);
      pixels[static_cast<std::size_t>(r) * d.npix1 + c] += static_cast<float>(value);
      // Sums only rows inside the frame, so truth for an order cut by the frame's edge misses the
      // cut rows.
      column += value;
    }
    // Written, not added, for every column, so truth holds just this source's light.
    if (truth != nullptr) truth[c] = static_cast<float>(column);
  }
}

void add_scattered_light(const lamp::Design& d, double level, std::vector<float>& pixels) {
  std::vector<double> halo_u(d.npix1);
  // The halo's x part depends only on the column, so it is computed once per column, not once per
  // pixel.
  for (int c = 0; c < d.npix1; ++c) halo_u[c] = halo_part((c + 1.0) / d.npix1, 0.55);
  for (int r = 0; r < d.npix2; ++r) {
    const double v = (r + 1.0) / d.npix2, halo_v = halo_part(v, 0.45);
    for (int c = 0; c < d.npix1; ++c)
      pixels[static_cast<std::size_t>(r) * d.npix1 + c] += static_cast<float>(level * scattered_shape(halo_u[c], halo_v, v));
  }
}

// Hits of one to four pixels along a random direction, each leaving
// 300 to 20000 counts (log-uniform).
std::vector<Cosmic> draw_cosmics(const lamp::Design& d, int count, Deviates& dev) {
  std::vector<Cosmic> hits;
  const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  for (int k = 0; k < count; ++k) {
    // The start is a pixel number 1..npix1 and 1..npix2 in world coordinates.
    int x = 1 + static_cast<int>(dev.uniform() * d.npix1), y = 1 + static_cast<int>(dev.uniform() * d.npix2);
    // Length 1 to 4 and one of the eight neighbouring directions from dx, dy.
    const int length = 1 + static_cast<int>(4.0 * dev.uniform()), dir = static_cast<int>(8.0 * dev.uniform());
    for (int p = 0; p < length; ++p, x += dx[dir], y += dy[dir]) {
      // Each pixel draws its own log-uniform counts: 300 at a deviate of 0, 20000 at 1, about 2449
      // at 0.5.
      const double counts = 300.0 * std::pow(20000.0 / 300.0, dev.uniform());
      // Pixels off the frame are dropped while the track keeps stepping, so a hit may list fewer
      // pixels than its length; two hits may list the same pixel.
      if (x >= 1 && x <= d.npix1 && y >= 1 && y <= d.npix2) hits.push_back(Cosmic{x, y, counts});
    }
  }
  return hits;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The upper median of an even count: {1, 2, 3, 4} gives 3; empty gives 0.
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

const std::vector<SkyLine>& sky_lines() {
  // Mercury street lights, [O I] and sodium, per row of the slit.
  static const std::vector<SkyLine> lines = {{4358.34, 0.3}, {5460.75, 0.4}, {5577.34, 1.0},
                                             {5769.60, 0.2}, {5790.66, 0.2}, {5889.95, 0.5},
                                             {5895.92, 0.4}, {6300.30, 0.8}, {6363.78, 0.3}};
  // Built once per process and shared by sky_flux and truth_text.
  return lines;
}

double lamp_colour(const Design& design, double lambda) {
  // Planck's law in wavelength, c2 = hc/k in A K.
  const double c2 = 1.438776877e8;
  // Planck's law in wavelength with lambda in A; expm1 keeps precision where c2 / (lambda T) is
  // small.
  const auto planck = [&](double l) { return std::pow(l, -5.0) / std::expm1(c2 / (l * design.lamp_temperature)); };
  // Normalised so 5500 A gives exactly 1.
  return planck(lambda) / planck(5500.0);
}

Frame make_frame(const lamp::Sample& lamp, const flux_sample::Sources& sources, const Design& design, int which) {
  const lamp::Design& d = lamp.design;
  const Exposure x = exposure_of(design, which);
  // Every order whose slit touches the frame: one beyond the lamp's at
  // either end.
  const int m_first = d.first_order - 1, rendered = d.norders + 2;
  // g holds the true response of the rendered orders, indexed by o as true_response takes it.
  const flux_sample::Orders g = flux_sample::orders_of(lamp, kStep, m_first, rendered);
  const Spline star(sources.star_lambda, sources.star_flux), extinction(sources.extinction_lambda, sources.extinction);
  std::vector<flux_sample::AbsorptionLine> lines = flux_sample::object_lines();
  // observed_object_flux requires its lines sorted by wavelength.
  std::sort(lines.begin(), lines.end(),
            [](const flux_sample::AbsorptionLine& a, const flux_sample::AbsorptionLine& b) { return a.lambda < b.lambda; });

  Frame f;
  f.name = x.name;
  f.ident = x.ident;
  f.kind = x.kind;
  f.exptime = x.exptime;
  f.airmass = x.airmass;
  f.cards = header_cards(d, x);
  if (x.point) {
    f.offset = x.offset;
    f.sigma = x.sigma;
    // Only point sources keep truth, one row of npix1 per lamp order; make_frame leaves it empty
    // otherwise, which write relies on.
    f.truth.assign(static_cast<std::size_t>(d.norders) * d.npix1, 0.0f);
  }
  f.pixels.assign(static_cast<std::size_t>(d.npix1) * d.npix2, 0.0f);

  // counts per A from a flux in 1e-16 units
  const double per_flux = x.exptime * kStarFluxUnit / d.gain;
  // sky is filled only for point-source frames with the sky on, then with one entry per rendered
  // order, matching source.
  std::vector<OrderLight> source(rendered), sky;
  for (int o = 0; o < rendered; ++o) {
    const int m = m_first + o;
    Spectrum spectrum;
    if (which == 0) {
      // Each lambda captures o by value and the rest by reference; they are only called inside
      // order_light, while all of it is still alive.
      spectrum = [&, o](double l, double) { return flux_sample::true_response(g, o, l) * lamp_colour(design, l); };
    } else if (which == 1) {
      spectrum = [&, o](double l, double) {
        return flux_sample::true_response(g, o, l) * per_flux * star.at(l) /
               std::pow(10.0, x.airmass * extinction.at(l) / 2.5);
      };
    } else {
      // Only the object's spectrum uses the line-spread width, to blur its absorption lines; this
      // branch serves the faint copy too, through its smaller per_flux.
      spectrum = [&, o](double l, double lsf) {
        return flux_sample::true_response(g, o, l) * per_flux * observed_object_flux(l, lsf, lines) /
               std::pow(10.0, x.airmass * extinction.at(l) / 2.5);
      };
    }
    source[o] = order_light(lamp, m, spectrum);
    if (x.point && design.sky)
      sky.push_back(order_light(lamp, m, [&, o](double l, double lsf) {
        return flux_sample::true_response(g, o, l) * per_flux * sky_flux(design, l, lsf);
      }));
  }

  // The typical peak of a pixel, which scales the scattered light (and,
  // for the flat, the lamp: flat_level at the faintest order's peak).
  std::vector<double> peaks;
  // Peaks of the lamp orders only, as counts per pixel along x at the light grid's nodes.
  for (int o = 1; o <= d.norders; ++o) peaks.push_back(*std::max_element(source[o].c.begin(), source[o].c.end()));
  double typical;
  if (which == 0) {
    // The faintest order's peak becomes flat_level: with a smallest peak of 2000 and flat_level
    // 5000, every order, the edge ones included, is scaled by 2.5.
    const double scale = design.flat_level / *std::min_element(peaks.begin(), peaks.end());
    for (OrderLight& l : source) scale_light(l, scale);
    typical = scale * median_of(peaks);
  } else {
    // A point source's peak per pixel is about its column total times the Gaussian's peak, 1 /
    // (sqrt(2 pi) sigma): with sigma 1.1, the median peak over about 2.757.
    typical = median_of(peaks) / (std::sqrt(2.0 * 3.14159265358979323846) * x.sigma);
  }

  for (int o = 0; o < rendered; ++o) {
    const int m = m_first + o;
    // Edge orders get no truth row; lamp order o goes to row o - 1.
    float* truth = x.point && o >= 1 && o <= d.norders ? &f.truth[static_cast<std::size_t>(o - 1) * d.npix1] : nullptr;
    render_order(d, m, source[o], x.point ? &x : nullptr, f.pixels, truth);
    // The sky fills the slit, so it renders with the slit's profile.
    if (!sky.empty()) render_order(d, m, sky[o], nullptr, f.pixels, nullptr);
  }
  // Scattered light is added before the sensitivity pattern, so the pattern multiplies it along
  // with the orders.
  add_scattered_light(d, design.scattered * typical, f.pixels);
  if (design.sensitivity > 0.0) {
    // The same pattern in every frame, drawn from detector_seed rather than this frame's seed.
    const std::vector<float> pattern = sensitivity_pattern(d, design);
    for (std::size_t p = 0; p < f.pixels.size(); ++p) f.pixels[p] *= pattern[p];
  }

  // Each frame has its own stream; the cosmic rays draw from it after the noise, so their pixels
  // change when noise is turned off.
  Deviates dev(design.seed + static_cast<unsigned long>(which));
  if (design.noise) sample_random::add_detector_noise(f.pixels.data(), f.pixels.size(), d.gain, d.read_noise, dev);
  // The bias is added after the noise, so it carries no photon noise.
  if (design.bias_level != 0.0)
    for (float& p : f.pixels) p = static_cast<float>(p + design.bias_level);
  const double area = static_cast<double>(d.npix1) * d.npix2 / (2048.0 * 2048.0);
  // Hits per hour on a 2048 x 2048 frame, scaled by exposure and area: 1500 per hour gives 500 in
  // 1200 s and 8 in 20 s; 1.5 rounds to 2.
  const int count = static_cast<int>(std::lround(design.cosmics_per_hour * x.exptime / 3600.0 * area));
  f.cosmics = draw_cosmics(d, count, dev);
  for (const Cosmic& h : f.cosmics)
    f.pixels[static_cast<std::size_t>(h.y - 1) * d.npix1 + (h.x - 1)] += static_cast<float>(h.counts);
  return f;
}

std::vector<float> sensitivity_pattern(const lamp::Design& d, const Design& design) {
  std::vector<float> pattern(static_cast<std::size_t>(d.npix1) * d.npix2, 1.0f);
  // A sensitivity of 0, below 0 or NaN leaves every pixel at 1 without drawing deviates.
  if (!(design.sensitivity > 0.0)) return pattern;
  // A fresh stream from detector_seed gives the same pattern on every call, pixel by pixel in
  // row-major order.
  Deviates dev(design.detector_seed);
  for (float& p : pattern) p = static_cast<float>(1.0 + design.sensitivity * dev.normal());
  return pattern;
}

Frame make_bias(const lamp::Design& d, const Design& design, int k) {
  Frame f;
  f.name = "bias_" + std::to_string(k);
  f.ident = "bias " + std::to_string(k);
  f.kind = "bias";
  f.cards = {text_card("IMAGETYP", "bias", "kind of exposure"),
             text_card("DATE-OBS", "2024-03-14T00:" + std::to_string(10 + k) + ":00.000",
                       "UTC at the start of the exposure"),
             real_card("EXPTIME", 0.0, "exposure time (s)"), real_card("GAIN", d.gain, "electrons per count"),
             real_card("RDNOISE", d.read_noise, "read noise (electrons)")};
  f.pixels.assign(static_cast<std::size_t>(d.npix1) * d.npix2, 0.0f);
  // Each bias gets its own stream, offset from detector_seed so it differs from the sensitivity
  // pattern's.
  Deviates dev(design.detector_seed + 1000 + static_cast<unsigned long>(k));
  if (design.noise) sample_random::add_detector_noise(f.pixels.data(), f.pixels.size(), d.gain, d.read_noise, dev);
  // The level is added even when it is 0, leaving only the read noise.
  for (float& p : f.pixels) p = static_cast<float>(p + design.bias_level);
  return f;
}

Frame make_flat(const lamp::Sample& lamp, const flux_sample::Sources& sources, const Design& design, int k) {
  Design own = design;
  // Each flat k gets its own seed, so its noise differs from the other flats'.
  own.seed = design.seed + 100 * static_cast<unsigned long>(k);
  own.cosmics_per_hour = 0.0;  // a short exposure: combine removes the few it would have
  Frame f = make_frame(lamp, sources, own, 0);
  f.name = "flat_" + std::to_string(k);
  f.ident = "flat field " + std::to_string(k) + " (halogen lamp)";
  return f;
}

namespace {

// Declared here because write_calibrations calls it, ahead of its definition in a later block of
// the same unnamed namespace.
void write_list(const std::string& path, const std::vector<std::string>& names);

}  // namespace

std::vector<std::string> write_calibrations(const lamp::Sample& lamp, const flux_sample::Sources& sources,
                                            const Design& design, const std::string& dir, int nbias, int nflat) {
  std::vector<std::string> biases, flats;
  for (int k = 1; k <= nbias; ++k) {
    const Frame f = make_bias(lamp.design, design, k);
    // Written as soon as it is made, so only one frame's pixels are held at a time.
    write_frame(lamp.design, f, dir + "/" + f.name + ".fits");
    biases.push_back(f.name);
  }
  for (int k = 1; k <= nflat; ++k) {
    const Frame f = make_flat(lamp, sources, design, k);
    write_frame(lamp.design, f, dir + "/" + f.name + ".fits");
    flats.push_back(f.name);
  }
  // Each list holds the frames' names without .fits, one per line.
  write_list(dir + "/biases.list", biases);
  write_list(dir + "/flats.list", flats);
  std::vector<std::string> names = biases;
  names.insert(names.end(), flats.begin(), flats.end());
  names.push_back("biases.list");
  names.push_back("flats.list");
  // The biases' names, then the flats', then the two lists.
  return names;
}

namespace {

tembrix::FrameDescriptor descriptor(const std::string& name, char type, const std::vector<double>& numbers,
                                    const std::string& text = "") {
  tembrix::FrameDescriptor fd;
  fd.name = name;
  fd.type = type;
  fd.numbers = numbers;
  fd.text = text;
  return fd;
}

}  // namespace

void write_frame(const lamp::Design& d, const Frame& f, const std::string& path) {
  tembrix::FrameDescription fd;
  fd.npix = {d.npix1, d.npix2};
  // Start and step of 1 make world coordinates equal pixel numbers, as the cosmic-ray positions
  // and the traces use them.
  fd.start = {1.0, 1.0};
  fd.step = {1.0, 1.0};
  // The frame's IDENT as a text descriptor; the header cards follow it.
  fd.descriptors.push_back(descriptor("IDENT", 'C', {}, f.ident));
  fd.header_cards = f.cards;
  tembrix::write_frame(path, fd, f.pixels);
}

const lamp::Sample& sample_lamp() {
  // Built on first call only; the lamp's design is taken with noise off.
  static const lamp::Sample lamp = [] {
    lamp::Design d;
    d.noise = false;
    return lamp::make(d);
  }();
  return lamp;
}

const flux_sample::Sources& sample_sources() {
  // Read once per process from the sample's data folder, on first call.
  static const flux_sample::Sources s = flux_sample::read_sources(sample_data::folder());
  return s;
}

namespace {

void write_truth_files(const lamp::Design& d, const Frame& f, const std::string& dir) {
  tembrix::FrameDescription fd;
  // One image row per lamp order, first_order upward, as make_frame fills truth.
  fd.npix = {d.npix1, d.norders};
  fd.start = {1.0, 1.0};
  fd.step = {1.0, 1.0};
  // The seeing's FWHM, 2 sqrt(2 ln 2) sigma, about 2.355 sigma: sigma 1.1 gives about 2.59.
  std::vector<double> orders, offsets(d.norders, f.offset), fwhm(d.norders, 2.0 * std::sqrt(2.0 * std::log(2.0)) * f.sigma);
  for (int o = 0; o < d.norders; ++o) orders.push_back(d.first_order + o);
  fd.descriptors = {descriptor("IDENT", 'C', {}, f.ident + ": true counts summed over the slit"),
                    descriptor("ORDER", 'I', orders), descriptor("SLITOFF", 'D', offsets),
                    descriptor("FWHM", 'D', fwhm)};
  tembrix::write_frame(dir + "/" + f.name + "_true.fits", fd, f.truth);

  std::vector<double> xs, ys, counts;
  for (const Cosmic& h : f.cosmics) {
    xs.push_back(h.x);
    ys.push_back(h.y);
    counts.push_back(h.counts);
  }
  tembrix::TableContents t;
  // One table row per listed cosmic pixel, repeated pixels included.
  t.rows = static_cast<long long>(f.cosmics.size());
  t.columns = {tembrix::number_column("X", tembrix::ColumnType::Int, xs, "pxl", "I6"),
               tembrix::number_column("Y", tembrix::ColumnType::Int, ys, "pxl", "I6"),
               tembrix::number_column("COUNTS", tembrix::ColumnType::Double, counts, "counts", "F10.1")};
  tembrix::write_table(dir + "/" + f.name + "_cosmics.fits", t);
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  // Throws if the file cannot be opened, so callers never go on without it.
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  std::fputs(text.c_str(), out);
  std::fclose(out);
}

void write_list(const std::string& path, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  write_text(path, text);
}

std::string truth_text(const lamp::Sample& lamp, const Design& design, const std::vector<Frame>& frames) {
  const lamp::Design& d = lamp.design;
  std::string t;
  char line[256];
  // Formats one piece into a 256-byte buffer, cut there if longer, then appends it.
  const auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    t += line;
  };
  t += "# The truth the raw frames were drawn from (tools/sample/raw_frames.h).\n"
       "# Traces: y(x, m) = trace_spacing (m - first_order + 1) + trace_bend ((x - xc) / xc)^2,\n"
       "# xc = (npix1 + 1) / 2, world coordinates = pixel numbers; the slit runs from y - slit_rows / 2\n"
       "# to y + slit_rows / 2.  At slit offset s a wavelength lies tilt * s further along x.\n";
  // An order_spacing of 0 or below means the default: npix2 spread over norders + 1 gaps, e.g.
  // 2048 / 16 = 128 rows.
  const double spacing = d.order_spacing > 0.0 ? d.order_spacing : d.npix2 / (d.norders + 1.0);
  // %.17g prints doubles with enough digits to read back the same value.
  add("trace_spacing %.17g\ntrace_bend %.17g\nslit_rows %.17g\ntilt %.17g\nlsf_sigma %.17g\n", spacing, d.trace_bend,
      d.slit_rows, d.tilt, d.sigma);
  add("first_order %d\norders %d\nnpix %d %d\ngain %.17g\nread_noise %.17g\n", d.first_order, d.norders, d.npix1,
      d.npix2, d.gain, d.read_noise);
  add("flat_level %.17g\nlamp_temperature %.17g\nsky_level %.17g\nscattered %.17g\n", design.flat_level,
      design.lamp_temperature, design.sky_level, design.scattered);
  // The detector's lines appear only when the design sets a bias or a sensitivity.
  if (design.bias_level != 0.0 || design.sensitivity > 0.0)
    add("# The detector: its bias level (counts) and the rms of its pixels' sensitivity.\nbias_level %.17g\n"
        "sensitivity %.17g\n", design.bias_level, design.sensitivity);
  t += "# Per frame: exposure time (s), air mass, slit offset (rows), seeing sigma (rows), cosmic-ray pixels.\n";
  for (const Frame& f : frames)
    add("frame %s %.17g %.17g %.17g %.17g %zu\n", f.name.c_str(), f.exptime, f.airmass, f.offset, f.sigma,
        f.cosmics.size());
  t += "# The object's absorption lines: wavelength (A), depth, sigma (A), before the line-spread function.\n";
  for (const flux_sample::AbsorptionLine& a : flux_sample::object_lines())
    add("line %.6f %.6f %.6f\n", a.lambda, a.depth, a.sigma);
  t += "# Sky emission lines: wavelength (A), flux per row (1e-16 erg cm-2 s-1).\n";
  for (const SkyLine& s : sky_lines()) add("sky_line %.2f %.3f\n", s.lambda, s.flux);
  return t;
}

}  // namespace

std::vector<std::string> write(const lamp::Sample& lamp, const flux_sample::Sources& sources, const Design& design,
                               const std::string& dir) {
  const lamp::Design& d = lamp.design;
  std::vector<Frame> summaries;
  std::vector<std::string> names;
  for (int which = 0; which < kFrames; ++which) {
    // Each frame is built and written before the next, so one frame's pixels are held at a time.
    Frame f = make_frame(lamp, sources, design, which);
    write_frame(d, f, dir + "/" + f.name + ".fits");
    names.push_back(f.name);
    // Only point sources have truth, and so truth and cosmic files.
    if (!f.truth.empty()) {
      write_truth_files(d, f, dir);
      names.push_back(f.name + "_true");
      names.push_back(f.name + "_cosmics");
    }
    // Kept for the text truth without their pixels.
    f.pixels.clear();
    // clear keeps the capacity; shrink_to_fit asks to release the pixels' memory before the frame
    // is kept.
    f.pixels.shrink_to_fit();
    f.truth.clear();
    summaries.push_back(f);
  }
  write_text(dir + "/raw_truth.txt", truth_text(lamp, design, summaries));
  char keys[512];
  std::snprintf(keys, sizeof keys,
                "IN_F = flat\nOUT_T = orders\nORDER1 = %d       # the lowest order crossing the middle column\n"
                "ORDER_STEP = 1     # order numbers grow upward\n",
                d.first_order);
  write_text(dir + "/ordertrace.keys", keys);
  // The same buffer is reused; the text of the first keyword file has already been written out.
  std::snprintf(keys, sizeof keys,
                "IN_S = object_raw\nIN_O = orders\nOUT_S = object_ext\nOUT_V = object_ext_var\n"
                "GAIN = %g          # electrons per count\nRON = %g           # read noise, electrons\n",
                d.gain, d.read_noise);
  write_text(dir + "/extract.keys", keys);
  names.push_back("raw_truth.txt");
  names.push_back("ordertrace.keys");
  names.push_back("extract.keys");
  return names;
}

}  // namespace raw_sample
