// The programs' test kit: echelle frames and typed tables written through
// the environment, keyword files, a program run in a child process over a
// folder of inputs, and the checks every program's tests share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testsupport/child.h"

namespace kit {

// ---- frames ------------------------------------------------------------

// An echelle order frame: rows of npix1 pixels, row-major pixels.
struct Frame {
  int npix1 = 0;
  int npix2 = 0;
  int npix3 = 1;                      // a third axis when above 1, repeating the pixels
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

void write_frame(const std::string& path, const Frame& frame);

// What the programs write: the pixels and their geometry.
struct FrameContents {
  int npix1 = 0;
  int npix2 = 0;
  std::vector<float> pixels;
};
FrameContents read_frame(const std::string& path);
std::vector<double> read_double_descriptor(const std::string& frame, const std::string& descr);
std::vector<float> read_float_descriptor(const std::string& frame, const std::string& descr);
std::vector<int> read_int_descriptor(const std::string& frame, const std::string& descr);
// The value of the ordinary header card key of frame (a text without its
// quotes and trailing blanks, a number as written); "" when it has none.
std::string header_value(const std::string& frame, const std::string& key);

// ---- tables ------------------------------------------------------------

// One column: numbers of type 'I' (int), 'R' (float) or 'D' (double).  A
// NaN stands for a null element.  An empty format takes "E18.8" ("I6" for
// ints).
struct Column {
  std::string label;
  char type = 'D';
  std::vector<double> values;
  std::string unit;
  std::string format;
};

// selected[i] false marks an unselected row (empty: all selected).
struct Table {
  std::vector<Column> columns;
  std::vector<bool> selected;

  // Appends a column and returns the table, so that columns chain.
  Table& add(const std::string& label, const std::vector<double>& values, char type = 'D');
  // The column labelled label; throws when there is none.
  Column& column(const std::string& label);
  const Column& column(const std::string& label) const;
};
void write_table(const std::string& path, const Table& table);

// ---- runs --------------------------------------------------------------

// The inputs of a run: frames and tables by name (written as NAME.fits,
// or as NAME when it has an extension), the keywords, and variables added
// to the program's environment.
struct Inputs {
  std::map<std::string, Frame> frames;
  std::map<std::string, Table> tables;
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> env;
};

struct Result : testsupport::ChildResult {
  // The folder's files by name, with their bytes, before and after the run.
  std::map<std::string, std::string> before, files;
};

// Writes the inputs into dir (keywords as keywords.txt) and runs the
// program there with TEMBRIX_KEYWORDS naming the keyword file.
Result run_program(const std::string& program, const std::string& dir, const Inputs& inputs);

// The run refused its input: it exited with status, wrote one line on
// standard error that contains named, and left the folder as it found it
// (the same files with the same bytes, no temporary beside them).
void expect_refused(const Result& r, const std::string& named, int status = 2);

// Writes a keyword file "NAME = value" per entry as dir/keywords.txt and
// returns its path.
std::string write_keywords(const std::string& dir, const std::map<std::string, std::string>& keys);

// Reads a keyword file back as NAME -> value: comments after '#' dropped,
// blanks around both trimmed, a value's quotes kept.  Enough for the
// files the samples write, not the whole keyword grammar.
std::map<std::string, std::string> read_keywords(const std::string& path);

// Runs fitsverify on a file; returns its report when it finds errors, an
// empty string when the file is clean (or fitsverify is not installed).
std::string fitsverify_errors(const std::string& path);

// ---- values ------------------------------------------------------------

// The calibrated value of one pixel, computed here from the calibration
// formula in the order and precision the programs must follow:
// ((e * counts) * gain) / (step * exptime) / response, e = 10^(X k / 2.5)
// rounded to float, step rounded to float, the rest in double; 0 where the
// response is zero or not a number.
float calibrated_value(float counts, float response, double extinction, float airmass, float gain,
                       double step, float exptime);

// Unit in the last place of a float, for tolerances stated in ulps.
double float_ulp(float x);

}  // namespace kit
