#include "programs/common/tests/fixtures.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "env/tembrix.h"

namespace fixtures {

void write_frame(const std::string& name, const Frame& f) {
  if (f.pixels.size() != static_cast<size_t>(f.npix1) * f.npix2)
    throw std::invalid_argument("fixture frame: pixel count does not match its geometry");
  int id, unit = 0;
  SCFCRE(name.c_str(), 10, 1, 1, f.npix1 * f.npix2, &id);
  const int naxis = 2, npix[2] = {f.npix1, f.npix2};
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", f.start, 1, 2, &unit);
  SCDWRD(id, "STEP", f.step, 1, 2, &unit);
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
  SCFPUT(id, 1, f.npix1 * f.npix2, f.pixels.data());
  SCFCLO(id);
}

FrameContents read_frame(const std::string& name) {
  int id, count, unit, null;
  SCFOPN(name.c_str(), 10, 0, 1, &id);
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

void write_table(const std::string& name, const Table& t) {
  int tid;
  if (TCTINI(name.c_str(), 1, 1, 10, 1000, &tid) != 0)
    throw std::runtime_error("fixture table: cannot create " + name);
  std::vector<int> columns;
  for (const auto& label : t.labels) {
    int col;
    TCCINI(tid, 18, 1, "E18.8", "", label.c_str(), &col);
    columns.push_back(col);
  }
  for (size_t c = 0; c < t.columns.size(); ++c)
    for (size_t r = 0; r < t.columns[c].size(); ++r)
      TCEWRD(tid, static_cast<int>(r + 1), columns[c], &t.columns[c][r]);
  for (size_t r = 0; r < t.selected.size(); ++r) {
    int flag = t.selected[r] ? 1 : 0;
    TCSPUT(tid, static_cast<int>(r + 1), &flag);
  }
  TCTCLO(tid);
}

std::string write_keywords(const std::string& dir, const std::map<std::string, std::string>& keys) {
  std::string text;
  for (const auto& kv : keys) text += kv.first + " = " + kv.second + "\n";
  std::string path = dir + "/keywords.txt";
  testsupport::write_text(path, text);
  return path;
}

testsupport::ChildResult run_program(const std::string& program, const std::string& dir,
                                     const std::string& keyword_file,
                                     const std::map<std::string, std::string>& env) {
  auto all = env;
  all["TEMBRIX_KEYWORDS"] = keyword_file;
  // The programs keep their arrays until they end, as they are meant to;
  // in the sanitizer build that must not count as a leak.
  all["ASAN_OPTIONS"] = "allocator_may_return_null=1:detect_leaks=0";
  return testsupport::run_command({program}, all, dir);
}

std::string fitsverify_errors(const std::string& path) {
  const std::string tool = "/usr/bin/fitsverify";
  if (!testsupport::file_exists(tool)) return "";
  auto r = testsupport::run_command({tool, "-e", path});
  if (r.exited && r.status == 0) return "";
  return r.out + r.err;
}

float calibrated_value(float counts, float response, double extinction, float airmass, float gain,
                       double step, float exptime) {
  if (!(std::fabs(response) > 0.0f)) return 0.0f;
  float e = static_cast<float>(std::pow(10.0, static_cast<double>(airmass) * extinction / 2.5));
  float s = static_cast<float>(step);
  double numerator = static_cast<double>(e) * counts * gain;
  double denominator = static_cast<double>(s) * exptime;
  return static_cast<float>(numerator / denominator / response);
}

double float_ulp(float x) {
  float a = std::fabs(x);
  return std::nextafter(a, std::numeric_limits<float>::infinity()) - a;
}

}  // namespace fixtures
