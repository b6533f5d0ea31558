// tembrix spectrum export end to end: an order frame and its variance
// written through the environment, the export read back with CFITSIO
// itself (column by column, with units and header cards), and its
// refusals.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

// What CFITSIO reads of the exported file.
struct Exported {
  int status = 0;
  long rows = 0;
  int columns = 0;
  std::vector<int> order, nelem;
  std::vector<double> wavelength;
  std::vector<float> flux, error;
  std::string units[6], object, bunit, extname;
  double exptime = 0.0;
  long repeat = 0;
};

Exported read_export(const std::string& path) {
  Exported e;
  fitsfile* f = nullptr;
  int& st = e.status;
  fits_open_file(&f, path.c_str(), READONLY, &st);
  char text[FLEN_VALUE];
  fits_read_key(f, TSTRING, "OBJECT", text, nullptr, &st);
  e.object = text;
  fits_read_key(f, TSTRING, "BUNIT", text, nullptr, &st);
  e.bunit = text;
  fits_read_key(f, TDOUBLE, "EXPTIME", &e.exptime, nullptr, &st);
  int type;
  fits_movabs_hdu(f, 2, &type, &st);
  fits_read_key(f, TSTRING, "EXTNAME", text, nullptr, &st);
  e.extname = text;
  fits_get_num_rows(f, &e.rows, &st);
  fits_get_num_cols(f, &e.columns, &st);
  for (int c = 3; c <= e.columns; ++c) {
    char key[16];
    std::snprintf(key, sizeof key, "TUNIT%d", c);
    fits_read_key(f, TSTRING, key, text, nullptr, &st);
    e.units[c] = text;
  }
  long width;
  int typecode;
  fits_get_coltype(f, 3, &typecode, &e.repeat, &width, &st);
  if (st != 0) return e;
  const long n = e.rows * e.repeat;
  e.order.resize(e.rows);
  e.nelem.resize(e.rows);
  e.wavelength.resize(n);
  e.flux.resize(n);
  fits_read_col(f, TINT, 1, 1, 1, e.rows, nullptr, e.order.data(), nullptr, &st);
  fits_read_col(f, TINT, 2, 1, 1, e.rows, nullptr, e.nelem.data(), nullptr, &st);
  fits_read_col(f, TDOUBLE, 3, 1, 1, n, nullptr, e.wavelength.data(), nullptr, &st);
  fits_read_col(f, TFLOAT, 4, 1, 1, n, nullptr, e.flux.data(), nullptr, &st);
  if (e.columns == 5) {
    e.error.resize(n);
    fits_read_col(f, TFLOAT, 5, 1, 1, n, nullptr, e.error.data(), nullptr, &st);
  }
  fits_close_file(f, &st);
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
  ASSERT_EQ(e.status, 0);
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
      {{"plain", "-o", "x"}, "tembrix: spectrum export: plain.fits: no descriptor WSTART: not an echelle order frame"},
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
