// tembrix spectrum export end to end: an order frame and its variance
// written through the environment, the export read back byte by byte here
// (column by column, with units and header cards), and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tests/env_test_util.h"
#include "programs/common/tests/kit.h"
#include "testsupport/child.h"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

ChildResult export_in(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{envtest::bin_dir() + "/tembrix", "spectrum", "export"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_command(argv, {{"TMPDIR", dir.path()}, {"TEMBRIX_KEYWORDS", ""}}, dir.path());
}

// Two orders of 6 pixels, the second of 4 valid; 3 rows per order when
// rows_per_order is 3.
kit::Frame order_frame(int rows_per_order = 1) {
  kit::Frame f;
  f.npix1 = 6;
  f.npix2 = 2 * rows_per_order;
  f.start[0] = 5000.0;
  f.step[0] = 0.05;
  f.wstart = {5000.0, 5000.2};
  f.nptot = {6, 4};
  for (int r = 0; r < f.npix2; ++r)
    for (int j = 0; j < 6; ++j) f.pixels.push_back(100.0f * (r + 1) + j);
  f.ident = "HD 140283";
  f.cunit = "COUNTS ANGSTROM ORDER";
  f.extra_double["EXPTIME"] = 1800.0;
  return f;
}

// The exported file read here byte by byte, as FITS lays it out: blocks of
// 2880 bytes, headers of 80-character cards up to END, the table's rows
// big-endian (ORDER 1J, NELEM 1J, WAVELENGTH nD, FLUX nE, ERROR nE).
struct Exported {
  bool ok = false;
  long rows = 0;
  int columns = 0;
  std::vector<int> order, nelem;
  std::vector<double> wavelength;
  std::vector<float> flux, error;
  std::string units[6], object, bunit, extname;
  double exptime = 0.0;
  long repeat = 0;
};

using Header = std::map<std::string, std::string>;

// The cards of the header that starts at byte at; at moves past it.
Header read_header(const std::string& bytes, std::size_t* at) {
  Header h;
  for (; *at + 80 <= bytes.size(); *at += 80) {
    const std::string card = bytes.substr(*at, 80);
    std::string key = card.substr(0, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    if (key == "END") {
      *at += 80;
      break;
    }
    if (card.compare(8, 2, "= ") != 0) continue;
    std::string value = card.substr(10);
    if (value.find('\'') != std::string::npos) {
      const std::size_t q = value.find('\''), e = value.find('\'', q + 1);
      value = value.substr(q + 1, e - q - 1);
      value.erase(value.find_last_not_of(' ') + 1);
    } else {
      value = value.substr(0, value.find('/'));
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of(' ') + 1);
    }
    h[key] = value;
  }
  *at = (*at + 2879) / 2880 * 2880;
  return h;
}

template <typename T>
T big_endian(const std::string& bytes, std::size_t at) {
  unsigned char b[sizeof(T)];
  for (std::size_t k = 0; k < sizeof(T); ++k) b[k] = static_cast<unsigned char>(bytes[at + sizeof(T) - 1 - k]);
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

Exported read_export(const std::string& path) {
  Exported e;
  const std::string bytes = testsupport::read_text(path);
  if (bytes.size() % 2880 != 0) return e;
  std::size_t at = 0;
  Header primary = read_header(bytes, &at);
  e.object = primary["OBJECT"];
  e.bunit = primary["BUNIT"];
  e.exptime = std::atof(primary["EXPTIME"].c_str());
  Header table = read_header(bytes, &at);
  if (table["XTENSION"] != "BINTABLE") return e;
  e.extname = table["EXTNAME"];
  e.rows = std::atol(table["NAXIS2"].c_str());
  e.columns = std::atoi(table["TFIELDS"].c_str());
  for (int c = 3; c <= e.columns; ++c) e.units[c] = table["TUNIT" + std::to_string(c)];
  e.repeat = std::atol(table["TFORM3"].c_str());
  const std::size_t row_bytes = std::atol(table["NAXIS1"].c_str());
  for (long r = 0; r < e.rows; ++r) {
    std::size_t p = at + r * row_bytes;
    e.order.push_back(big_endian<std::int32_t>(bytes, p));
    e.nelem.push_back(big_endian<std::int32_t>(bytes, p + 4));
    p += 8;
    for (long j = 0; j < e.repeat; ++j, p += 8) e.wavelength.push_back(big_endian<double>(bytes, p));
    for (long j = 0; j < e.repeat; ++j, p += 4) e.flux.push_back(big_endian<float>(bytes, p));
    if (e.columns == 5)
      for (long j = 0; j < e.repeat; ++j, p += 4) e.error.push_back(big_endian<float>(bytes, p));
  }
  e.ok = at + e.rows * row_bytes <= bytes.size();
  return e;
}

TEST(SpectrumExport, OneRowPerOrderWithWavelengthFluxAndError) {
  TempDir dir;
  kit::Frame f = order_frame(), v = order_frame();
  for (float& p : v.pixels) p = 4.0f;
  v.pixels[2] = 0.0f;   // order 1, bin 2: a measurement of variance 0 (pixel 102): kept
  f.pixels[6 + 1] = 0.0f;
  v.pixels[6 + 1] = 0.0f;  // order 2, bin 1: no measurement
  kit::write_frame(dir.file("obj.fits"), f);
  kit::write_frame(dir.file("obj_var.fits"), v);
  ChildResult r = export_in(dir, {"obj", "--variance", "obj_var", "-o", "obj_spec"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "obj_spec.fits: 2 orders of up to 6 bins, FLUX in ct (from the first word of CUNIT, COUNTS), "
                   "ERROR from obj_var\n");
  EXPECT_EQ(kit::fitsverify_errors(dir.file("obj_spec.fits")), "");
  const Exported e = read_export(dir.file("obj_spec.fits"));
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.extname, "SPECTRUM");
  EXPECT_EQ(e.object, "HD 140283");
  EXPECT_EQ(e.bunit, "ct");
  EXPECT_EQ(e.exptime, 1800.0);
  ASSERT_EQ(e.rows, 2);
  ASSERT_EQ(e.columns, 5);
  ASSERT_EQ(e.repeat, 6);
  EXPECT_EQ(e.units[3], "Angstrom");
  EXPECT_EQ(e.units[4], "ct");
  EXPECT_EQ(e.units[5], "ct");
  // Without ORDER descriptors the rows are numbered.
  EXPECT_EQ(e.order, (std::vector<int>{1, 2}));
  EXPECT_EQ(e.nelem, (std::vector<int>{6, 4}));
  for (int o = 0; o < 2; ++o)
    for (int j = 0; j < 6; ++j) {
      const int p = 6 * o + j;
      EXPECT_EQ(e.wavelength[p], j * 0.05 + f.wstart[o]) << p;
      const bool empty = j >= f.nptot[o] || p == 7;
      if (empty) {
        EXPECT_TRUE(std::isnan(e.flux[p])) << p;
        EXPECT_TRUE(std::isnan(e.error[p])) << p;
      } else {
        EXPECT_EQ(e.flux[p], f.pixels[p]) << p;
        EXPECT_EQ(e.error[p], p == 2 ? 0.0f : 2.0f) << p;
      }
    }
}

TEST(SpectrumExport, OrdersAndUnitsFromTheFrame) {
  // A frame of three rows per order with its ORDER per row: each row its
  // order's wavelengths; --unit names the unit of a calibrated frame
  // whose CUNIT still says COUNTS; without --variance no ERROR column.
  TempDir dir;
  kit::Frame f = order_frame(3);
  f.cunit = "ERG/CM2/S/ANGSTROM ANGSTROM ORDER";
  kit::write_frame(dir.file("rows.fits"), f);
  ChildResult r = export_in(dir, {"rows", "-o", "rows_spec.fits"});
  ASSERT_EQ(r.status, 0) << r.err;
  Exported e = read_export(dir.file("rows_spec.fits"));
  ASSERT_EQ(e.rows, 6);
  EXPECT_EQ(e.columns, 4);
  EXPECT_EQ(e.units[4], "erg cm-2 s-1 Angstrom-1");
  EXPECT_EQ(e.nelem, (std::vector<int>{6, 6, 6, 4, 4, 4}));
  EXPECT_EQ(e.wavelength[3 * 6], f.wstart[1]);
  ChildResult u = export_in(dir, {"rows", "--unit", "erg/(s cm2 Angstrom)", "-o", "rows_spec.fits"});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(read_export(dir.file("rows_spec.fits")).units[4], "erg/(s cm2 Angstrom)");
}

// A one-dimensional spectrum as merge writes it: 5 bins from 5000 A,
// CTYPE1 on the axis, BUNIT as a header card (the CUNIT descriptor of an
// order frame would say COUNTS).
void write_spectrum(const std::string& path, const std::string& ctype, const std::vector<float>& pixels) {
  tembrix::FrameDescription fd;
  fd.npix = {static_cast<long long>(pixels.size())};
  fd.start = {5000.0};
  fd.step = {ctype == "WAVE-LOG" ? 5000.0 * 2.0 / 299792.458 : 0.04};
  tembrix::FrameDescriptor ident, cunit;
  ident.name = "IDENT";
  ident.type = 'C';
  ident.text = "merged";
  cunit.name = "CUNIT";
  cunit.type = 'C';
  cunit.text = "COUNTS ANGSTROM ORDER";
  fd.descriptors = {ident, cunit};
  fd.header_cards = {"BUNIT   = 'erg cm-2 s-1 Angstrom-1'", "CTYPE1  = '" + ctype + "'", "SPECSYS = 'BARYCENT'"};
  tembrix::write_frame(path, fd, pixels);
}

TEST(SpectrumExport, OneMergedSpectrumOnALinearOrLogarithmicAxis) {
  // One row of order 0, every bin valid but where value and variance are
  // both 0; the wavelengths of the frame's axis: START + j STEP, or
  // START exp(j STEP / START) on a WAVE-LOG axis (2 km/s bins).  The unit
  // from the BUNIT card before CUNIT's first word; SPECSYS travels.
  for (const std::string ctype : {"WAVE", "WAVE-LOG"}) {
    TempDir dir;
    write_spectrum(dir.file("merged.fits"), ctype, {1.0f, 2.0f, 0.0f, 4.0f, 5.0f});
    write_spectrum(dir.file("merged_var.fits"), ctype, {1.0f, 4.0f, 0.0f, 16.0f, 25.0f});
    ChildResult r = export_in(dir, {"merged", "--variance", "merged_var", "-o", "merged_spec"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "merged_spec.fits: 1 spectrum of 5 bins" + std::string(ctype == "WAVE-LOG" ? " (WAVE-LOG)" : "") +
                         ", FLUX in erg cm-2 s-1 Angstrom-1 (from BUNIT), ERROR from merged_var\n");
    EXPECT_EQ(kit::fitsverify_errors(dir.file("merged_spec.fits")), "");
    const Exported e = read_export(dir.file("merged_spec.fits"));
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.order, std::vector<int>{0});
    EXPECT_EQ(e.nelem, std::vector<int>{5});
    EXPECT_EQ(e.bunit, "erg cm-2 s-1 Angstrom-1");
    const double step = ctype == "WAVE-LOG" ? 5000.0 * 2.0 / 299792.458 : 0.04;
    for (int j = 0; j < 5; ++j) {
      const double lambda = ctype == "WAVE-LOG" ? 5000.0 * std::exp(j * step / 5000.0) : 5000.0 + j * step;
      EXPECT_NEAR(e.wavelength[j], lambda, 1e-9) << ctype << " " << j;
      if (j == 2) {
        EXPECT_TRUE(std::isnan(e.flux[j]));
      } else {
        EXPECT_EQ(e.flux[j], j + 1.0f);
        EXPECT_EQ(e.error[j], j + 1.0f);
      }
    }
    const std::string primary = testsupport::read_text(dir.file("merged_spec.fits")).substr(0, 2880);
    EXPECT_NE(primary.find("SPECSYS = 'BARYCENT'"), std::string::npos);
  }
}

TEST(SpectrumExport, Refusals) {
  TempDir dir;
  kit::Frame f = order_frame();
  kit::write_frame(dir.file("obj.fits"), f);
  kit::Frame unknown = order_frame();
  unknown.cunit = "ADU";
  kit::write_frame(dir.file("adu.fits"), unknown);
  kit::Frame plain = order_frame();
  plain.wstart.clear();
  plain.nptot.clear();
  kit::write_frame(dir.file("plain.fits"), plain);
  kit::Frame small = order_frame(3);
  kit::write_frame(dir.file("small.fits"), small);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"obj"}, "tembrix: spectrum export: give one frame and -o FILE"},
      {{"plain", "-o", "x"},
       "tembrix: spectrum export: plain.fits: no descriptor WSTART: not an echelle order frame (nor one spectrum "
       "with CTYPE1 'WAVE' or 'WAVE-LOG')"},
      {{"adu", "-o", "x"},
       "tembrix: spectrum export: adu.fits: its unit cannot be told from BUNIT or CUNIT; give --unit"},
      {{"obj", "--variance", "small", "-o", "x"}, "tembrix: spectrum export: small.fits: another size than obj.fits"},
      {{"obj", "-o", "obj"}, "tembrix: spectrum export: obj.fits is the frame itself"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> before = testsupport::list_dir(dir.path());
    ChildResult r = export_in(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(testsupport::list_dir(dir.path()), before) << c.line;
  }
}

}  // namespace
