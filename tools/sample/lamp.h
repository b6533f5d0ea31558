// A generated calibration-lamp exposure of an echelle spectrograph, with the
// truth it was drawn from: for arcsolve's tests, its benchmark and the
// sample.
//
// The frame: orders along curved traces, each line a Gaussian across the
// dispersion direction over a slit image several rows high, shifted along
// x by a small tilt per row of slit, on a flat background, with photon and
// read noise.  World coordinates are pixel numbers: START = 1, STEP = 1 on
// both axes, so the zero-based column c lies at x = c + 1.
//
// The dispersion is a solution of the echelle model arcsolve fits,
//   m * lambda(x, m) = sum over j, i of c[5 j + i + 1] x^j m^i,
// with only terms that the fit may use, so that a perfect measurement
// recovers it exactly.  At slit offset s (rows) a line of wavelength lambda
// lies at x(lambda) + tilt * s.
#pragma once

#include <string>
#include <vector>

namespace lamp {

struct Design {
  int npix1 = 2048, npix2 = 2048;
  int first_order = 85;          // the order at the bottom; numbers grow upward
  int norders = 36;
  double lambda_center = 5200.0; // angstrom at the middle of the middle order
  double coverage = 1.15;        // an order's span over its free spectral range, lowest order
  double order_spacing = 0.0;    // rows between traces; 0: npix2 / (norders + 1)
  double trace_bend = 12.0;      // rows a trace rises from its middle to its ends
  double slit_rows = 13.0;       // height of the slit image
  double tilt = 0.04;            // pixels along x per row along the slit
  double sigma = 1.2;            // line width in pixels
  double background = 20.0;      // counts
  double gain = 2.0;             // electrons per count
  double read_noise = 4.0;       // electrons
  int lines_per_order = 40;      // catalogue lines per free spectral range (drawn list)
  int identified_per_order = 7;  // lines of the line table per order
  double peak_min = 40.0, peak_max = 4000.0;  // line peaks, counts, log-uniform
  unsigned long seed = 20261216;
  bool noise = true;
  // A lamp's own line list, ascending wavelengths: the catalogue is the
  // whole list and the frame shows every line of it that falls into an
  // order.  Empty: the catalogue is drawn at random, lines_per_order per
  // free spectral range over the frame's wavelengths.
  std::vector<double> wavelengths;
};

struct Line {
  int order;
  double lambda;
  double x, y;  // on the trace, at slit offset 0
  double peak;
};

struct Sample {
  Design design;
  std::vector<float> pixels;         // npix1 * npix2, row after row
  double coef[26];                   // the true solution, coef[1..25]
  std::vector<double> catalogue;     // ascending wavelengths
  std::vector<bool> selected;        // per catalogue row
  std::vector<Line> identified;      // the line table's rows, order blocks
  std::vector<Line> drawn;           // every line in the frame
};

// Draws the sample; the same design gives the same sample bit for bit.
// A given line list that is not strictly ascending is refused with
// std::invalid_argument.
Sample make(const Design& design);

// The true wavelength at (x, m) on slit offset s (rows).
double true_lambda(const Sample& sample, double x, double m, double s = 0.0);
// The true x of wavelength lambda in order m at slit offset s.
double true_x(const Sample& sample, double lambda, double m, double s = 0.0);
// The y of order m's trace at x.
double trace_y(const Design& design, double x, int m);

// Writes the lamp frame (name + ".fits"), the line table (order, lambda,
// X, YCC), the catalogue (:WAVE with its selection), an arcsolve keyword
// file and the truth into dir.  The truth is text, one "name values" line
// each: tilt, sigma, slit_rows, first_order, orders, npix (x and y), and
// c1 .. c25, the true solution in the form of coef_2D.
struct Names {
  std::string frame = "lamp", lines = "lines", catalogue = "thar", output = "lines_out",
              keywords = "arcsolve.keys", truth = "lamp_truth.txt";
};
void write_inputs(const Sample& sample, const std::string& dir, const Names& names = Names());

// The keyword file's text for a run on the sample.
std::string keyword_text(const Sample& sample, const Names& names);

}  // namespace lamp
