// The generated lamp exposure (lamp.h).
#include "tools/sample/lamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "env/tembrix.h"
#include "tools/sample/deviates.h"

namespace lamp {
namespace {

using sample_random::Deviates;

// The centre of the columns 1 .. npix1 in world coordinates: 1024.5 for 2048 pixels, which falls
// between two columns.
double middle_x(const Design& d) { return 0.5 * (d.npix1 + 1); }

// The dispersion as a polynomial in u = x - xc, with xc the middle column:
//   m lambda = K + B u + C u^2 + D u^3 + E m u.
struct Dispersion {
  double K, B, C, D, E;
};

// With the defaults, m_mid = 102.5 and K = 5200 * 102.5 = 533000. B = 1.15 * 533000 / (85 * 2048)
// ≈ 3.52, which is about 0.034 angstrom per pixel in the middle order. C, D and E are small
// fractions of B, so lambda stays monotonic in x and Newton's method in true_x converges.
Dispersion dispersion_of(const Design& d) {
  Dispersion p;
  const double m_mid = d.first_order + 0.5 * (d.norders - 1);
  p.K = d.lambda_center * m_mid;
  // The lowest order spans `coverage` of its free spectral range K / m^2.
  p.B = d.coverage * p.K / (static_cast<double>(d.first_order) * d.npix1);
  p.C = -0.05 * p.B / d.npix1;
  p.D = 0.01 * p.B / (static_cast<double>(d.npix1) * d.npix1);
  p.E = 2e-4 * p.B;
  return p;
}

// The same polynomial in powers of x, as the model's coefficients.
void coefficients_of(const Dispersion& p, double xc, double* c) {
  for (int k = 1; k <= 25; ++k) c[k] = 0.0;
  c[1] = p.K - p.B * xc + p.C * xc * xc - p.D * xc * xc * xc;
  c[2] = -p.E * xc;
  c[6] = p.B - 2.0 * p.C * xc + 3.0 * p.D * xc * xc;
  c[7] = p.E;
  c[11] = p.C - 3.0 * p.D * xc;
  c[16] = p.D;
}

// This is Horner's scheme in m inside Horner's scheme in x. It yields m lambda, and the division
// by m gives lambda. c[0] is never read.
double model(const double* c, double x, double m) {
  double total = 0.0;
  for (int j = 4; j >= 0; --j) {
    double inner = 0.0;
    for (int i = 4; i >= 0; --i) inner = inner * m + c[5 * j + i + 1];
    total = total * x + inner;
  }
  return total / m;
}

// Catalogue lines, peaks and drawn positions ------------------------------

void draw_wavelengths(Sample& s, Deviates& dev) {
  const Design& d = s.design;
  const int m_low = d.first_order, m_high = d.first_order + d.norders - 1;
  // Wavelength rises with x and falls with m, so the frame's shortest wavelength is at x = 1 of
  // the highest order and its longest at x = npix1 of the lowest. The range is widened by 5
  // angstrom on each side. With the defaults the free spectral range is 5200 / 102.5 ≈ 50.7
  // angstrom, so the count is about 40 lines per 50.7 angstrom of span.
  const double lo = model(s.coef, 1.0, m_high) - 5.0, hi = model(s.coef, d.npix1, m_low) + 5.0;
  const double m_mid = d.first_order + 0.5 * (d.norders - 1);
  const double fsr = d.lambda_center / m_mid;
  const int count = static_cast<int>((hi - lo) / fsr * d.lines_per_order);
  for (int k = 0; k < count; ++k) s.catalogue.push_back(lo + (hi - lo) * dev.uniform());
  std::sort(s.catalogue.begin(), s.catalogue.end());
}

// The catalogue is the given list, or lines_per_order wavelengths per
// free spectral range drawn over the frame's wavelengths; either way each
// line gets a peak, and a few rows are left unselected as a user would.
void draw_catalogue(Sample& s, Deviates& dev, std::vector<double>& peaks) {
  const Design& d = s.design;
  if (d.wavelengths.empty())
    draw_wavelengths(s, dev);
  else
    s.catalogue = d.wavelengths;
  for (std::size_t k = 0; k < s.catalogue.size(); ++k) {
    // Rows 11, 34, 57, ... (every 23rd, zero-based) are left unselected. Peaks are log-uniform: a
    // uniform draw of 0 gives peak_min, 1 gives peak_max, and 0.5 gives their geometric mean (200
    // with the defaults). The deviates are drawn in a fixed order (wavelengths, then peaks, then
    // noise), which is what keeps a seed's sample reproducible.
    s.selected.push_back(k % 23 != 11);
    peaks.push_back(d.peak_min * std::pow(d.peak_max / d.peak_min, dev.uniform()));
  }
}

void place_lines(Sample& s, const std::vector<double>& peaks) {
  const Design& d = s.design;
  for (int k = 0; k < d.norders; ++k) {
    const int m = d.first_order + k;
    const double first = model(s.coef, 1.0, m), last = model(s.coef, d.npix1, m);
    for (std::size_t i = 0; i < s.catalogue.size(); ++i) {
      const double lambda = s.catalogue[i];
      // A line is kept only strictly inside the order's span from x = 1 to npix1. Adjacent orders
      // overlap when coverage exceeds 1, so one catalogue line can be drawn in two orders, with
      // the same peak in each.
      if (lambda <= first || lambda >= last) continue;
      const double x = true_x(s, lambda, m);
      s.drawn.push_back(Line{m, lambda, x, trace_y(d, x, m), peaks[i]});
    }
  }
}

// Per order, the brightest isolated line of each of identified_per_order
// stretches of the order, as a person would pick them.
void identify_lines(Sample& s) {
  const Design& d = s.design;
  // The order is cut into identified_per_order equal stretches, leaving 20 pixels free at each
  // end: (2048 - 40) / 7 ≈ 287 pixels with the defaults. A line counts as isolated when no other
  // line of its order lies within 12 pixels. A stretch with no isolated line adds nothing, so an
  // order may get fewer rows.
  const double margin = 20.0, isolation = 12.0;
  const int bins = d.identified_per_order;
  for (int k = 0; k < d.norders; ++k) {
    const int m = d.first_order + k;
    std::vector<const Line*> order;
    for (const Line& l : s.drawn)
      if (l.order == m) order.push_back(&l);
    const double width = (d.npix1 - 2.0 * margin) / bins;
    for (int b = 0; b < bins; ++b) {
      const Line* best = nullptr;
      for (const Line* l : order) {
        if (l->x < margin + b * width || l->x >= margin + (b + 1) * width) continue;
        bool isolated = true;
        for (const Line* o : order)
          if (o != l && std::fabs(o->x - l->x) < isolation) isolated = false;
        if (isolated && (best == nullptr || l->peak > best->peak)) best = l;
      }
      if (best != nullptr) s.identified.push_back(*best);
    }
  }
}

// The frame --------------------------------------------------------------

// The slit's light across the dispersion: flat over slit_rows, with edges
// one row wide.
double slit_profile(double offset, double rows) {
  const double half = 0.5 * rows;
  // This is the slit's box convolved with an erf edge. Its value is near 1 deep inside the slit
  // (offset 0, 13 rows: (erf 6.5 + erf 6.5) / 2 ≈ 1), 0.5 at offset ±half, and near 0 beyond.
  return 0.5 * (std::erf(offset + half) - std::erf(offset - half));
}

void render(Sample& s) {
  const Design& d = s.design;
  s.pixels.assign(static_cast<std::size_t>(d.npix1) * d.npix2, static_cast<float>(d.background));
  // Rows are taken to the slit's half height plus 2 rows, to catch the erf tails. Columns are
  // taken within 5 sigma (6 pixels) of the tilted centre. Zero-based row r and column c lie at
  // world y = r + 1 and x = c + 1.
  const double reach = 5.0 * d.sigma, half = 0.5 * d.slit_rows + 2.0;
  for (const Line& l : s.drawn) {
    const int row_lo = std::max(0, static_cast<int>(std::floor(l.y - half)) - 1);
    const int row_hi = std::min(d.npix2 - 1, static_cast<int>(std::ceil(l.y + half)) - 1);
    for (int r = row_lo; r <= row_hi; ++r) {
      // Each row's centre is moved along x by tilt times its offset from the trace. That tilt is
      // what true_x adds and true_lambda removes.
      const double offset = (r + 1) - l.y;
      const double weight = l.peak * slit_profile(offset, d.slit_rows);
      const double centre = l.x + d.tilt * offset;
      const int c_lo = std::max(0, static_cast<int>(centre - reach) - 1);
      const int c_hi = std::min(d.npix1 - 1, static_cast<int>(centre + reach));
      for (int c = c_lo; c <= c_hi; ++c) {
        const double u = ((c + 1) - centre) / d.sigma;
        s.pixels[static_cast<std::size_t>(r) * d.npix1 + c] += static_cast<float>(weight * std::exp(-0.5 * u * u));
      }
    }
  }
}

void add_noise(Sample& s, Deviates& dev) {
  // Noise takes the last deviates, so a design with noise off has the same catalogue, peaks and
  // lines as one with it on.
  sample_random::add_detector_noise(s.pixels.data(), s.pixels.size(), s.design.gain, s.design.read_noise, dev);
}

void write_frame(const Sample& s, const std::string& path) {
  const Design& d = s.design;
  int id, unit = 0;
  SCFCRE(path.c_str(), 10, 1, 1, d.npix1 * d.npix2, &id);
  const int naxis = 2, npix[2] = {d.npix1, d.npix2};
  // These descriptors give world coordinates equal to pixel numbers, as lamp.h states, so
  // positions in the line table read directly as X and YCC.
  const double start[2] = {1.0, 1.0}, step[2] = {1.0, 1.0};
  const char ident[] = "ThAr lamp (generated)";
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", start, 1, 2, &unit);
  SCDWRD(id, "STEP", step, 1, 2, &unit);
  SCDWRC(id, "IDENT", 1, ident, 1, static_cast<int>(sizeof ident - 1), &unit);
  SCFPUT(id, 1, d.npix1 * d.npix2, s.pixels.data());
  SCFCLO(id);
}

void write_line_table(const Sample& s, const std::string& path) {
  int tid, c_order, c_lambda, c_x, c_ycc;
  if (TCTINI(path.c_str(), 1, 1, 10, 1000, &tid) != 0) throw std::runtime_error("cannot create " + path);
  TCCINI(tid, 4, 1, "I4", "order", "order", &c_order);
  TCCINI(tid, 18, 1, "F10.4", "Angstroem", "lambda", &c_lambda);
  TCCINI(tid, 18, 1, "F8.2", "pxl", "X", &c_x);
  TCCINI(tid, 18, 1, "F8.2", "pxl", "YCC", &c_ycc);
  int row = 0;
  // Table rows are 1-based and follow identified, so the rows come in blocks by ascending order.
  // YCC is the trace's y at slit offset 0.
  for (const Line& l : s.identified) {
    ++row;
    TCEWRI(tid, row, c_order, &l.order);
    TCEWRD(tid, row, c_lambda, &l.lambda);
    TCEWRD(tid, row, c_x, &l.x);
    TCEWRD(tid, row, c_ycc, &l.y);
  }
  TCTCLO(tid);
}

void write_catalogue(const Sample& s, const std::string& path) {
  int tid, col;
  if (TCTINI(path.c_str(), 1, 1, 10, 1000, &tid) != 0) throw std::runtime_error("cannot create " + path);
  TCCINI(tid, 18, 1, "F10.4", "Angstroem", ":WAVE", &col);
  for (std::size_t k = 0; k < s.catalogue.size(); ++k) {
    // Each catalogue row carries its selection flag from selected: 1 selected, 0 not.
    const int row = static_cast<int>(k + 1), flag = s.selected[k] ? 1 : 0;
    TCEWRD(tid, row, col, &s.catalogue[k]);
    TCSPUT(tid, row, &flag);
  }
  TCTCLO(tid);
}

}  // namespace

double trace_y(const Design& d, double x, int m) {
  // The default spacing is 2048 / 37 ≈ 55.4 rows. Order 85 then lies at about 55.4 rows and order
  // 120 at 36 * 55.4 ≈ 1993 rows. At column 1, u ≈ -0.999, so the trace rises almost the full
  // trace_bend there.
  const double spacing = d.order_spacing > 0.0 ? d.order_spacing : d.npix2 / (d.norders + 1.0);
  const double u = (x - middle_x(d)) / middle_x(d);
  return spacing * (m - d.first_order + 1) + d.trace_bend * u * u;
}

double true_lambda(const Sample& s, double x, double m, double offset) {
  // A point at slit offset s is moved back by tilt * s onto the offset-0 solution.
  return model(s.coef, x - s.design.tilt * offset, m);
}

double true_x(const Sample& s, double lambda, double m, double offset) {
  // Newton's method on the smooth, monotonic dispersion.
  const Dispersion p = dispersion_of(s.design);
  // The first guess inverts only the linear term. The slope is a one-pixel central difference, and
  // the loop stops after 30 steps or once a step is below 1e-10 pixel. The tilt is added after
  // convergence, mirroring true_lambda.
  double x = middle_x(s.design) + (m * lambda - p.K) / p.B;
  for (int k = 0; k < 30; ++k) {
    const double f = model(s.coef, x, m) - lambda;
    const double slope = (model(s.coef, x + 0.5, m) - model(s.coef, x - 0.5, m));
    const double dx = f / slope;
    x -= dx;
    if (std::fabs(dx) < 1e-10) break;
  }
  return x + s.design.tilt * offset;
}

Sample make(const Design& design) {
  // Equal neighbours are refused as well. The reported line number counts from 1.
  for (std::size_t k = 1; k < design.wavelengths.size(); ++k)
    if (!(design.wavelengths[k] > design.wavelengths[k - 1]))
      throw std::invalid_argument("lamp::make: the line list is not strictly ascending at line " +
                                  std::to_string(k + 1));
  Sample s;
  s.design = design;
  // The coefficients must exist before the catalogue is drawn, because draw_wavelengths and
  // place_lines evaluate model. coefficients_of fills only slots 1..25, so slot 0 is set here.
  coefficients_of(dispersion_of(design), middle_x(design), s.coef);
  s.coef[0] = 0.0;
  Deviates dev(design.seed);
  std::vector<double> peaks;
  draw_catalogue(s, dev, peaks);
  place_lines(s, peaks);
  identify_lines(s);
  render(s);
  if (design.noise) add_noise(s, dev);
  return s;
}

std::string keyword_text(const Sample& s, const Names& n) {
  const Design& d = s.design;
  const Dispersion p = dispersion_of(d);
  const double m_mid = d.first_order + 0.5 * (d.norders - 1);
  // Two pixels' worth of wavelength in the middle order.
  const double tol = 2.0 * p.B / m_mid;
  // The usable area reaches a frame's far edge from its centre.
  const int half = std::max(d.npix1, d.npix2) / 2;
  char text[1024];
  // snprintf cuts the text to the 1024-byte buffer, so very long names shorten the file.
  std::snprintf(text, sizeof text,
                "IN_W = %s\nIN_T = %s\nIN_C = %s\nOUT_T = %s\n"
                "INPUTI = 1, 2, -4, 4, 0, 3, 7, 0   # half-height, slit step, first, last, -, passes, radius\n"
                "INPUTR = %g, %g, 5                 # read noise (e-), gain (e-/count), threshold\n"
                "INPUTD = 0\nDEBUG = 1\n"
                "START = 1, 1\nSTEP = 1, 1\nNPIX = %d, %d\nNORDER = %d\n"
                "CENTER = -9999, -9999, %d, 0, 0\nTOL = %.4f\n",
                n.frame.c_str(), n.lines.c_str(), n.catalogue.c_str(), n.output.c_str(), d.read_noise,
                d.gain, d.npix1, d.npix2, d.norders, half, tol);
  return text;
}

void write_truth(const Sample& s, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  const Design& d = s.design;
  std::fprintf(f, "# The truth the lamp sample was drawn from.\n"
                  "# m lambda(x, m) = sum c[5 j + i + 1] x^j m^i at slit offset 0;\n"
                  "# at offset s (rows) a line lies tilt * s further along x.\n");
  // %.17g prints each double with enough digits to read back the same value.
  std::fprintf(f, "tilt %.17g\nsigma %.17g\nslit_rows %.17g\nfirst_order %d\norders %d\nnpix %d %d\n", d.tilt,
               d.sigma, d.slit_rows, d.first_order, d.norders, d.npix1, d.npix2);
  for (int k = 1; k <= 25; ++k) std::fprintf(f, "c%d %.17g\n", k, s.coef[k]);
  std::fclose(f);
}

void write_inputs(const Sample& s, const std::string& dir, const Names& n) {
  // The three tables get ".fits" appended, while the truth and keyword names are used as given.
  // The keyword text names the tables without the extension.
  write_truth(s, dir + "/" + n.truth);
  write_frame(s, dir + "/" + n.frame + ".fits");
  write_line_table(s, dir + "/" + n.lines + ".fits");
  write_catalogue(s, dir + "/" + n.catalogue + ".fits");
  const std::string path = dir + "/" + n.keywords;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fputs(keyword_text(s, n).c_str(), f);
  std::fclose(f);
}

}  // namespace lamp
