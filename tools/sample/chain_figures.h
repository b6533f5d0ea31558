// The figures of the whole chain on the sample's raw frames against the
// truth they were drawn from: the calibrated object's flux away from its
// absorption lines, the centres of its narrow lines with each solution,
// and the scatter of the faint copy by each extraction.  The demo prints
// them (tembrix_sample chain) and the chain's test holds them to their
// targets.
#pragma once

#include <string>
#include <vector>

namespace chain_figures {

// A rebinned or calibrated echelle order frame read whole: rows of npix
// bins, row r of order r / rows_per_order; bin j of order o centred on
// wstart[o] + j step.  merge's spectrum on a constant step reads as one
// order (number 0) of every bin; when merge moved it to the barycentre
// (SPECSYS = 'BARYCENT'), stretch is 1 + BARYCORR / c, by which its
// wavelengths exceed the observed ones and its densities fall short of
// them.
struct Spectrum {
  std::string name;
  int npix = 0, rows = 0, rows_per_order = 1;
  double step = 0.0, stretch = 1.0;
  std::vector<double> wstart;
  std::vector<int> nptot, order;  // per order; order the ORDER of each order's first row (0 without)
  std::vector<float> values, variance;  // rows * npix; variance empty when not given
};

// Reads name (and its variance frame, when variance is not empty).
Spectrum read_spectrum(const std::string& name, const std::string& variance = "");

// Whether lambda lies away from every absorption line of the object: where
// the intrinsic line takes less than a thousandth of the continuum,
// widened by margin (A) for the line-spread function and the bin.
bool away_from_lines(double lambda, double margin = 0.3);

// |calibrated / true - 1| over the bins that hold a measurement, away from
// the absorption lines: the true flux is the object's own (erg cm-2 s-1
// A-1) at the bin's centre (at its observed wavelength, for a spectrum
// moved to the barycentre).
struct FluxFigures {
  long long bins = 0;
  double median = 0.0, p99 = 0.0;
};
FluxFigures flux_against_truth(const Spectrum& s);

// The robust scatter (1.4826 times the median absolute deviation about the
// median) of calibrated / true - 1 over the same bins.
double relative_scatter(const Spectrum& s);

// Where two orders overlap, the robust scatter of merged / true - 1 over
// that of the orders' own bins there (calibrated / true - 1, both orders
// pooled): about 1 / sqrt(2) when the merge weighs two orders of like
// noise, 1 when it takes one of them.  An order's kept bins: those from
// edge on at either end (merge's TRIM(1)).
double overlap_gain(const Spectrum& merged, const Spectrum& orders, int edge);

// The dispersion of the sample's true solution (lamp_truth.txt in dir,
// c1..c25 of m lambda = sum c x^j m^i, and sigma): angstrom per pixel of
// order m at lambda.
struct TrueDispersion {
  double coef[26];
  double lsf_sigma = 0.0;  // the line-spread function's sigma, pixels (the lamp's line width)
  int first_order = 0, orders = 0, npix1 = 0;
  double at(double lambda, int m) const;
  // The order that shows lambda nearest the frame's middle column.
  int order_of(double lambda) const;
  // The x of lambda in order m, and the slope of lambda there.
  double x_of(double lambda, int m, double* slope) const;
};
TrueDispersion read_true_dispersion(const std::string& dir);

// One narrow absorption line measured in one order: its true wavelength,
// the fitted centre, and the difference in pixels and km/s.
struct LineCentre {
  int order = 0;
  double lambda = 0.0, centre = 0.0, pixels = 0.0, kms = 0.0;
};

// The centres of the object's narrow lines in s (a calibrated frame with
// its variance): per line and order that shows it, the continuum fitted as
// a straight line beside the line, the depth below it fitted with a
// Gaussian.  Lines within 1 A of a sky line, near an order's ends or over
// bins without a measurement, and fits that fail, are left out.  In a
// merged spectrum (order 0) each line is measured once, against its
// wavelength times s.stretch, and counted in pixels of the order that
// shows it nearest the frame's middle.
std::vector<LineCentre> line_centres(const Spectrum& s, const TrueDispersion& d);

struct CentreFigures {
  int lines = 0;
  double median = 0.0, median_kms = 0.0, scatter = 0.0, p95 = 0.0;  // pixels; p95 of |difference|
};
CentreFigures centre_figures(const std::vector<LineCentre>& c);

// The targets the chain must meet.
struct Targets {
  double flux_median = 0.006, flux_p99 = 0.025;
  double centre_median = 0.015, centre_scatter = 0.03, centre_p95 = 0.08;  // pixels
  double faint_ratio = 0.85;
  // The merged spectrum: the orders' flux targets; its lines at their
  // barycentric wavelengths within 0.03 km/s (0.015 pixel) in the median;
  // where orders overlap, at most 0.8 of their scatter.
  double merged_centre_kms = 0.03, overlap_gain = 0.8;
};

// The whole report on the sample folder dir: the calibrated object with
// the 3D and the 2D solution, the faint copy by optimal extraction and by
// the plain sum, and, when merged is not empty, merge's spectrum of the
// object (names of frames in dir, each with NAME_var beside it).
// Prints the report's lines, writes the line centres of both solutions as
// the table dir/line_centres.fits (ORDER, LAMBDA, DPX_3D, DPX_2D, DKMS_3D,
// DKMS_2D; NaN where a solution's fit failed) and the object's true flux
// on its grid as dir/OBJECT_true.fits (NaN within reach of an absorption
// line and where the object holds no measurement), and returns the
// figures and whether every target is met.
struct Report {
  FluxFigures flux;
  CentreFigures centres_3d, centres_2d;
  double faint_optimal = 0.0, faint_sum = 0.0;
  FluxFigures merged_flux;
  CentreFigures merged_centres;
  double overlap_gain = 0.0, merged_stretch = 1.0;
  bool met = false;
};
Report chain_report(const std::string& dir, const std::string& object, const std::string& object_2d,
                    const std::string& faint, const std::string& faint_sum, bool print,
                    const std::string& merged = "");

}  // namespace chain_figures
