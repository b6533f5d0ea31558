// Test fixtures for the flux programs: small echelle frames and tables
// written through the environment, keyword files, and a way to run a
// program on them in a child process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testsupport/child.h"

namespace fixtures {

// An echelle order frame: rows of npix1 pixels, row-major pixels.
struct Frame {
  int npix1 = 0;
  int npix2 = 0;
  std::vector<float> pixels;          // npix1 * npix2 values
  double start[2] = {0.0, 1.0};
  double step[2] = {1.0, 1.0};
  std::vector<double> wstart;         // per order
  std::vector<int> nptot;             // per order
  std::vector<float> lhcuts;          // empty: not written
  std::string ident;                  // empty: not written
  std::string cunit;                  // empty: not written
  std::map<std::string, double> extra_double;  // further descriptors
};

void write_frame(const std::string& name, const Frame& frame);

// Reads back what the programs write: pixels and the descriptors tests ask
// about.
struct FrameContents {
  int npix1 = 0;
  int npix2 = 0;
  std::vector<float> pixels;
};
FrameContents read_frame(const std::string& name);
std::vector<double> read_double_descriptor(const std::string& frame, const std::string& descr);
std::vector<float> read_float_descriptor(const std::string& frame, const std::string& descr);
std::vector<int> read_int_descriptor(const std::string& frame, const std::string& descr);

// A table of double columns; selected[i] false marks an unselected row
// (empty: all selected).
struct Table {
  std::vector<std::string> labels;
  std::vector<std::vector<double>> columns;  // one vector per label
  std::vector<bool> selected;
};
void write_table(const std::string& name, const Table& table);

// Writes a keyword file "NAME = value" per entry and returns its path.
std::string write_keywords(const std::string& dir, const std::map<std::string, std::string>& keys);

// Runs a program binary in dir with TEMBRIX_KEYWORDS set to keyword_file.
testsupport::ChildResult run_program(const std::string& program, const std::string& dir,
                                     const std::string& keyword_file,
                                     const std::map<std::string, std::string>& env = {});

// Runs fitsverify on a file; returns its report when it finds errors, an
// empty string when the file is clean (or fitsverify is not installed).
std::string fitsverify_errors(const std::string& path);

// The calibrated value of one pixel, computed here from the calibration
// formula in the order and precision the programs must follow:
// ((e * counts) * gain) / (step * exptime) / response, e = 10^(X k / 2.5)
// rounded to float, step rounded to float, the rest in double; 0 where the
// response is zero or not a number.
float calibrated_value(float counts, float response, double extinction, float airmass, float gain,
                       double step, float exptime);

// Unit in the last place of a float, for tolerances stated in ulps.
double float_ulp(float x);

}  // namespace fixtures
