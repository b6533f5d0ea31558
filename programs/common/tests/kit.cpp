/*
 * Helpers for program tests: fixture frames, tables and a keyword file are written into a folder,
 * a program is run there as a child process, and the folder's contents are compared before and
 * after. run_program writes the inputs, takes a snapshot of the folder, runs the program, then
 * takes a second one; expect_refused checks a refused run against both snapshots. Readers get
 * frames, descriptors, header cards and keyword files back. Reference arithmetic for calibrated
 * pixels and float spacing supports the value checks.
 */
#include "programs/common/tests/kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "env/inspect.h"
#include "env/tembrix.h"

namespace kit {

void write_frame(const std::string& path, const Frame& f) {
  // pixels holds a single plane of npix1 × npix2 values; that plane is written into every one of
  // the npix3 planes.
  if (f.pixels.size() != static_cast<size_t>(f.npix1) * f.npix2)
    throw std::invalid_argument("fixture frame: pixel count does not match its geometry");
  int id, unit = 0;
  const int plane = f.npix1 * f.npix2;
  SCFCRE(path.c_str(), 10, 1, 1, plane * f.npix3, &id);
  // NAXIS is 3 only for a cube, and NPIX gets naxis values, while START and STEP always get two.
  const int naxis = f.npix3 > 1 ? 3 : 2, npix[3] = {f.npix1, f.npix2, f.npix3};
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, naxis, &unit);
  SCDWRD(id, "START", f.start, 1, 2, &unit);
  SCDWRD(id, "STEP", f.step, 1, 2, &unit);
  // Each optional descriptor is written only when the fixture gives it values.
  if (!f.wstart.empty())
    SCDWRD(id, "WSTART", f.wstart.data(), 1, static_cast<int>(f.wstart.size()), &unit);
  if (!f.nptot.empty())
    SCDWRI(id, "NPTOT", f.nptot.data(), 1, static_cast<int>(f.nptot.size()), &unit);
  if (!f.lhcuts.empty())
    SCDWRR(id, "LHCUTS", f.lhcuts.data(), 1, static_cast<int>(f.lhcuts.size()), &unit);
  if (!f.ident.empty())
    SCDWRC(id, "IDENT", 1, f.ident.c_str(), 1, static_cast<int>(f.ident.size()), &unit);
  if (!f.cunit.empty())
    SCDWRC(id, "CUNIT", 1, f.cunit.c_str(), 1, static_cast<int>(f.cunit.size()), &unit);
  for (const auto& kv : f.extra_double) SCDWRD(id, kv.first.c_str(), &kv.second, 1, 1, &unit);
  // Each plane k starts at pixel k·plane + 1, counted from 1.
  for (int k = 0; k < f.npix3; ++k) SCFPUT(id, k * plane + 1, plane, f.pixels.data());
  SCFCLO(id);
}

FrameContents read_frame(const std::string& path) {
  int id, count, unit, null;
  SCFOPN(path.c_str(), 10, 0, 1, &id);
  // With the {0, 1} preset, a descriptor of one value leaves npix2 at 1. Only the first plane of a
  // cube is read.
  int npix[2] = {0, 1};
  SCDRDI(id, "NPIX", 1, 2, &count, npix, &unit, &null);
  FrameContents c;
  c.npix1 = npix[0];
  c.npix2 = npix[1];
  c.pixels.resize(static_cast<size_t>(c.npix1) * c.npix2);
  SCFGET(id, 1, c.npix1 * c.npix2, &count, c.pixels.data());
  SCFCLO(id);
  return c;
}

namespace {
template <typename T, typename Read>
std::vector<T> read_descriptor(const std::string& frame, const std::string& descr, Read read) {
  int id, count, unit, null;
  SCFOPN(frame.c_str(), 10, 0, 1, &id);
  // At most 256 values are read; the vector is then cut to the count actually read.
  std::vector<T> values(256);
  read(id, descr.c_str(), 1, static_cast<int>(values.size()), &count, values.data(), &unit, &null);
  SCFCLO(id);
  values.resize(count);
  return values;
}
}  // namespace

std::vector<double> read_double_descriptor(const std::string& frame, const std::string& descr) {
  return read_descriptor<double>(frame, descr, SCDRDD);
}
std::vector<float> read_float_descriptor(const std::string& frame, const std::string& descr) {
  return read_descriptor<float>(frame, descr, SCDRDR);
}
std::vector<int> read_int_descriptor(const std::string& frame, const std::string& descr) {
  return read_descriptor<int>(frame, descr, SCDRDI);
}

std::string header_value(const std::string& frame, const std::string& key) {
  for (const std::string& card : tembrix::describe_frame(frame).header_cards) {
    std::string name = card.substr(0, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    // A card matches when its first eight characters, with trailing blanks dropped, equal key and
    // columns 9–10 hold "= ".
    if (name != key || card.compare(8, 2, "= ") != 0) continue;
    std::string value = card.substr(10);
    const std::size_t quote = value.find('\'');
    // A quoted value yields the text between the quotes. Otherwise it yields the text before any
    // '/' comment, trimmed. For example, "EXPTIME =   30.0 / s" gives "30.0".
    if (quote != std::string::npos && value.find_first_not_of(' ') == quote) {
      value = value.substr(quote + 1, value.find('\'', quote + 1) - quote - 1);
    } else {
      value = value.substr(0, value.find('/'));
      value.erase(0, value.find_first_not_of(' '));
    }
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  }
  // An absent key yields the empty string, as an empty value does.
  return "";
}

// Returns the table so that columns can be chained; the type letter is checked only in
// write_table.
Table& Table::add(const std::string& label, const std::vector<double>& values, char type) {
  Column c;
  c.label = label;
  c.type = type;
  c.values = values;
  columns.push_back(c);
  return *this;
}

Column& Table::column(const std::string& label) {
  for (Column& c : columns)
    if (c.label == label) return c;
  throw std::invalid_argument("fixture table: no column " + label);
}

// Shares the search and the exception of the non-const overload.
const Column& Table::column(const std::string& label) const {
  return const_cast<Table*>(this)->column(label);
}

void write_table(const std::string& path, const Table& t) {
  int tid;
  if (TCTINI(path.c_str(), 1, 1, 10, 1000, &tid) != 0)
    throw std::runtime_error("fixture table: cannot create " + path);
  for (const Column& c : t.columns) {
    const int dtype = c.type == 'I' ? 4 : c.type == 'R' ? 10 : c.type == 'D' ? 18 : 0;
    // Only 'I', 'R' and 'D' are accepted. Unless the column sets a format, integers get I6 and the
    // others E18.8.
    if (dtype == 0) throw std::invalid_argument("fixture table: column type of " + c.label);
    const std::string format = !c.format.empty() ? c.format : c.type == 'I' ? "I6" : "E18.8";
    int col;
    TCCINI(tid, dtype, 1, format.c_str(), c.unit.c_str(), c.label.c_str(), &col);
    for (size_t r = 0; r < c.values.size(); ++r) {
      const int row = static_cast<int>(r + 1);
      const double v = c.values[r];
      // Integer values are truncated toward zero by the cast.
      if (c.type == 'I' && !std::isnan(v)) {
        const int i = static_cast<int>(v);
        TCEWRI(tid, row, col, &i);
      } else if (c.type == 'R' && !std::isnan(v)) {
        const float f = static_cast<float>(v);
        TCEWRR(tid, row, col, &f);
      } else {
        TCEWRD(tid, row, col, &v);  // a NaN stores a null in every type
      }
    }
  }
  // Only the rows listed in selected get a flag; rows beyond its length keep what TCTINI gave
  // them.
  for (size_t r = 0; r < t.selected.size(); ++r) {
    int flag = t.selected[r] ? 1 : 0;
    TCSPUT(tid, static_cast<int>(r + 1), &flag);
  }
  TCTCLO(tid);
}

std::string write_keywords(const std::string& dir, const std::map<std::string, std::string>& keys) {
  std::string text;
  // std::map writes the keys in sorted order, one "KEY = value" line each.
  for (const auto& kv : keys) text += kv.first + " = " + kv.second + "\n";
  std::string path = dir + "/keywords.txt";
  testsupport::write_text(path, text);
  return path;
}

std::map<std::string, std::string> read_keywords(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::istringstream in(testsupport::read_text(path));
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  for (std::string line; std::getline(in, line);) {
    // Text after '#' is dropped and the line is split at its first '='. Only spaces are trimmed;
    // lines with no '=' are skipped, and a repeated key keeps its last value.
    line = line.substr(0, line.find('#'));
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
}

namespace {

// The file of a frame or table named name, as the environment finds it.
std::string file_of(const std::string& dir, const std::string& name) {
  // A name with any dot is used as it stands; otherwise ".fits" is appended, so "order" becomes
  // dir/order.fits.
  const bool extension = name.find('.') != std::string::npos;
  return dir + "/" + (extension ? name : name + ".fits");
}

std::map<std::string, std::string> folder_contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : testsupport::list_dir(dir))
    contents[name] = testsupport::read_text(dir + "/" + name);
  return contents;
}

}  // namespace

Result run_program(const std::string& program, const std::string& dir, const Inputs& inputs) {
  for (const auto& f : inputs.frames) write_frame(file_of(dir, f.first), f.second);
  for (const auto& t : inputs.tables) write_table(file_of(dir, t.first), t.second);
  const std::string keyword_file = write_keywords(dir, inputs.keys);
  Result r;
  // The first snapshot comes after the fixtures and the keyword file are written, so only the
  // program's own changes differ.
  r.before = folder_contents(dir);
  auto env = inputs.env;
  env["TEMBRIX_KEYWORDS"] = keyword_file;
  // Only the ChildResult part of r is assigned, which keeps before and files apart from the
  // child's result.
  static_cast<testsupport::ChildResult&>(r) = testsupport::run_command({program}, env, dir);
  r.files = folder_contents(dir);
  return r;
}

void expect_refused(const Result& r, const std::string& named, int status) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, status) << r.err;
  const std::string err = testsupport::without_sanitizer_notes(r.err);
  // Exactly one newline must remain in standard error once sanitizer notes are removed, i.e. the
  // single refusal line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(named), std::string::npos) << "the message does not name " << named << ": " << err;
  // Both maps are ordered, so equal name vectors mean no file was added or removed.
  std::vector<std::string> names_before, names_after;
  for (const auto& f : r.before) names_before.push_back(f.first);
  for (const auto& f : r.files) names_after.push_back(f.first);
  EXPECT_EQ(names_after, names_before) << "files were added or removed";
  for (const auto& f : r.before) {
    auto after = r.files.find(f.first);
    if (after != r.files.end()) {
      EXPECT_TRUE(after->second == f.second) << f.first << " changed";
    }
  }
}

std::string fitsverify_errors(const std::string& path) {
  const std::string tool = "/usr/bin/fitsverify";
  // Yields an empty string when the tool is absent or accepts the file; otherwise its output and
  // error text.
  if (!testsupport::file_exists(tool)) return "";
  auto r = testsupport::run_command({tool, "-e", path});
  if (r.exited && r.status == 0) return "";
  return r.out + r.err;
}

float calibrated_value(float counts, float response, double extinction, float airmass, float gain,
                       double step, float exptime) {
  // A zero or NaN response gives 0, since the comparison is false for NaN.
  if (!(std::fabs(response) > 0.0f)) return 0.0f;
  // The extinction factor and the step are rounded to float before the double-precision division.
  // Example: airmass 1, extinction 0, counts 100, gain 2, step 0.5, exptime 100 and response 4
  // give 200 / 50 / 4 = 1.
  float e = static_cast<float>(std::pow(10.0, static_cast<double>(airmass) * extinction / 2.5));
  float s = static_cast<float>(step);
  double numerator = static_cast<double>(e) * counts * gain;
  double denominator = static_cast<double>(s) * exptime;
  return static_cast<float>(numerator / denominator / response);
}

double float_ulp(float x) {
  float a = std::fabs(x);
  // Gives the gap from |x| to the next larger float, computed in float: for x = 1 it is 2^-23.
  return std::nextafter(a, std::numeric_limits<float>::infinity()) - a;
}

}  // namespace kit
