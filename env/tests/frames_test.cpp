// Frames and descriptors: round trips through the environment and through
// plain CFITSIO, the bulk copy, atomic output, and the fatal paths.
#include <gtest/gtest.h>

#include <csignal>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "env/tests/fits_plain.h"
#include "env/tests/foreign_files.h"
#include "numkit/core/arrays.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using envtest::PlainFits;
using envtest::write_foreign_frame;
using testsupport::TempDir;

// Compares the bit patterns, so -0.0 differs from 0.0 and a NaN matches itself, neither of which
// == gives.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fifteen pixels that a careless conversion would change: signed zero, a
// subnormal, the extremes, an infinity and a NaN.
std::vector<float> awkward_pixels() {
  // FLT_MIN / 4 is subnormal. The 15 values fill a 5 x 3 frame row by row.
  return {0.0f,    -0.0f,  1.5f,     FLT_MIN / 4, -FLT_MAX, FLT_MAX, 3.25e-7f, 123456.789f,
          -1.0f,   1e-30f, 7.0f,     std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::quiet_NaN(), 0.1f, 42.0f};
}

// Writes the 5 x 3 frame of the round-trip tests.
void write_reference_frame(const std::string& name) {
  int out = 0, unit = 0;
  // The last size argument is the pixel count, 15 here. NPIX below must multiply out to it, or the
  // close is fatal (see "shape does not match size").
  SCFCRE(name.c_str(), 10, 1, 1, 15, &out);
  int naxis = 2, npix[2] = {5, 3}, nptot[3] = {5, 4, 3};
  double start[2] = {4000.25, 1.0}, step[2] = {0.05, 1.0}, wstart[3] = {4000.25, 4100.125, 4200.0625};
  // Elements 3 and 4 are fractional, which is what makes the integer read of LHCUTS fail in the
  // fatal cases.
  float lhcuts[4] = {0.0f, 0.0f, -1.5f, 2.5e3f};
  SCDWRI(out, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(out, "NPIX", npix, 1, 2, &unit);
  SCDWRD(out, "START", start, 1, 2, &unit);
  SCDWRD(out, "STEP", step, 1, 2, &unit);
  SCDWRC(out, "IDENT", 1, "test frame", 1, 10, &unit);
  SCDWRD(out, "WSTART", wstart, 1, 3, &unit);
  SCDWRI(out, "NPTOT", nptot, 1, 3, &unit);
  SCDWRR(out, "LHCUTS", lhcuts, 1, 4, &unit);
  // 26 characters: "FLUX" padded to a 16-character field, then "WAVELENGTH".
  SCDWRC(out, "CUNIT", 1, "FLUX            WAVELENGTH", 1, 26, &unit);
  std::vector<float> pixels = awkward_pixels();
  // Pixel numbers are 1-based, so the three rows start at pixels 1, 6 and 11.
  for (int row = 0; row < 3; ++row) SCFPUT(out, row * 5 + 1, 5, &pixels[row * 5]);
  SCFCLO(out);
}

TEST(Frames, RoundTripThroughTheEnvironment) {
  TempDir dir;
  SCSPRO("envtest");
  write_reference_frame(dir.file("out"));
  SCSEPI();
  // The name given without extension is stored as out.fits, and no temporary file is left after
  // the run ends.
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"out.fits"});

  int in = 0, n = 0, unit = 0, null = 0;
  // The frame is opened by the same extensionless name, which finds out.fits.
  SCFOPN(dir.file("out").c_str(), 10, 0, 1, &in);
  int naxis = 0, npix[2], nptot[3];
  double start[2], step[2], wstart[3];
  float lhcuts[4];
  // 72 characters plus the terminator.
  char ident[73], cunit[73];
  SCDRDI(in, "NAXIS", 1, 1, &n, &naxis, &unit, &null);
  SCDRDI(in, "NPIX", 1, 2, &n, npix, &unit, &null);
  SCDRDD(in, "START", 1, 2, &n, start, &unit, &null);
  SCDRDD(in, "STEP", 1, 2, &n, step, &unit, &null);
  SCDRDC(in, "IDENT", 1, 1, 72, &n, ident, &unit, &null);
  SCDRDD(in, "WSTART", 1, 3, &n, wstart, &unit, &null);
  SCDRDI(in, "NPTOT", 1, 3, &n, nptot, &unit, &null);
  SCDRDR(in, "LHCUTS", 1, 4, &n, lhcuts, &unit, &null);
  SCDRDC(in, "CUNIT", 1, 1, 72, &n, cunit, &unit, &null);
  EXPECT_EQ(naxis, 2);
  EXPECT_EQ(npix[0], 5);
  EXPECT_EQ(npix[1], 3);
  EXPECT_EQ(start[0], 4000.25);
  EXPECT_EQ(start[1], 1.0);
  EXPECT_EQ(step[0], 0.05);
  EXPECT_EQ(step[1], 1.0);
  EXPECT_STREQ(ident, "test frame");
  EXPECT_EQ(wstart[0], 4000.25);
  EXPECT_EQ(wstart[1], 4100.125);
  EXPECT_EQ(wstart[2], 4200.0625);
  EXPECT_EQ(nptot[0], 5);
  EXPECT_EQ(nptot[1], 4);
  EXPECT_EQ(nptot[2], 3);
  EXPECT_EQ(lhcuts[2], -1.5f);
  EXPECT_EQ(lhcuts[3], 2.5e3f);
  EXPECT_STREQ(cunit, "FLUX            WAVELENGTH");
  // The 99 fill shows any pixel the read failed to deliver.
  std::vector<float> expected = awkward_pixels(), got(15, 99.0f);
  int actsize = 0;
  SCFGET(in, 1, 15, &actsize, got.data());
  EXPECT_EQ(actsize, 15);
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(same_bits(got[i], expected[i])) << "pixel " << i;
  SCFCLO(in);
}

// float pixels give BITPIX -32. START and STEP become CRVAL and CDELT with CRPIX 1, and IDENT
// becomes OBJECT.
TEST(Frames, LayoutSeenByPlainCfitsio) {
  TempDir dir;
  SCSPRO("envtest");
  write_reference_frame(dir.file("out"));
  SCSEPI();
  PlainFits p = PlainFits::open(dir.file("out.fits"));
  EXPECT_EQ(p.key_long("BITPIX"), -32);
  EXPECT_EQ(p.key_long("NAXIS"), 2);
  EXPECT_EQ(p.key_long("NAXIS1"), 5);
  EXPECT_EQ(p.key_long("NAXIS2"), 3);
  EXPECT_EQ(p.key_double("CRPIX1"), 1.0);
  EXPECT_EQ(p.key_double("CRPIX2"), 1.0);
  EXPECT_EQ(p.key_double("CRVAL1"), 4000.25);
  EXPECT_EQ(p.key_double("CDELT1"), 0.05);
  EXPECT_EQ(p.key_double("CDELT2"), 1.0);
  EXPECT_EQ(p.key_text("OBJECT"), "test frame");
  std::vector<float> pixels(15);
  int anynul = 0;
  float nulval = 0;
  fits_read_img(p.f, TFLOAT, 1, 15, &nulval, pixels.data(), &anynul, &p.status);
  p.ok();
  std::vector<float> expected = awkward_pixels();
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(same_bits(pixels[i], expected[i])) << "pixel " << i;

  // Four rows only: NAXIS, NPIX, START, STEP and IDENT live in header cards. The rest appear here
  // in write order.
  p.move_to("DESCR");
  ASSERT_EQ(p.rows(), 4);
  int name = p.column("NAME"), type = p.column("TYPE"), ival = p.column("IVAL"), rval = p.column("RVAL"),
      dval = p.column("DVAL"), cval = p.column("CVAL");
  const char* names[] = {"WSTART", "NPTOT", "LHCUTS", "CUNIT"};
  const char* types[] = {"D", "I", "R", "C"};
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(p.cell_text(name, row), names[row - 1]);
    EXPECT_EQ(p.cell_text(type, row), types[row - 1]);
  }
  EXPECT_EQ(p.cells(dval, 1, p.cell_length(dval, 1)), (std::vector<double>{4000.25, 4100.125, 4200.0625}));
  // Row 1 is a double descriptor, so its integer cell is empty.
  EXPECT_EQ(p.cell_length(ival, 1), 0);
  EXPECT_EQ(p.cells(ival, 2, p.cell_length(ival, 2)), (std::vector<double>{5, 4, 3}));
  EXPECT_EQ(p.cells(rval, 3, p.cell_length(rval, 3)), (std::vector<double>{0, 0, -1.5, 2500}));
  EXPECT_EQ(p.cell_text(cval, 4), "FLUX            WAVELENGTH");
}

// T traces as follows: "abc" fills 1-3, "XY" at 5-6 leaves 4 blank, and "B" overwrites 2, giving
// "aBc XY" with 6 characters.
TEST(Frames, DescriptorWritesExtendAndWiden) {
  TempDir dir;
  SCSPRO("envtest");
  int out = 0, unit = 0, n = 0, null = 0;
  SCFCRE(dir.file("d").c_str(), 10, 1, 1, 4, &out);
  double x[2] = {1.0, 2.0}, x4 = 9.0;
  SCDWRD(out, "X", x, 1, 2, &unit);
  SCDWRD(out, "X", &x4, 4, 1, &unit);  // element 3 is filled with 0
  int y = 1;
  float y2 = 2.5f;
  SCDWRI(out, "Y", &y, 1, 1, &unit);
  SCDWRR(out, "Y", &y2, 2, 1, &unit);  // an int descriptor given a float becomes a float one
  float z = 0.1f;
  double z2 = 0.1;
  SCDWRR(out, "Z", &z, 1, 1, &unit);
  SCDWRD(out, "Z", &z2, 2, 1, &unit);  // widened to double: the float 0.1 stays the float's value
  SCDWRC(out, "T", 1, "abc", 1, 3, &unit);
  SCDWRC(out, "T", 1, "XY", 5, 2, &unit);  // a gap of one blank
  SCDWRC(out, "T", 1, "B", 2, 1, &unit);
  SCFCLO(out);
  SCSEPI();

  int in = 0;
  SCFOPN(dir.file("d").c_str(), 10, 0, 1, &in);
  double xs[4], ys[2], zs[2];
  char t[16];
  SCDRDD(in, "X", 1, 4, &n, xs, &unit, &null);
  SCDRDD(in, "Y", 1, 2, &n, ys, &unit, &null);
  SCDRDD(in, "Z", 1, 2, &n, zs, &unit, &null);
  SCDRDC(in, "T", 1, 1, 15, &n, t, &unit, &null);
  // Element 3 was never written and reads 0.
  EXPECT_EQ(std::vector<double>(xs, xs + 4), (std::vector<double>{1, 2, 0, 9}));
  EXPECT_EQ(ys[0], 1.0);
  EXPECT_EQ(ys[1], 2.5);
  // The first element keeps the float 0.1 widened, which is not equal to the double 0.1.
  EXPECT_EQ(zs[0], static_cast<double>(0.1f));
  EXPECT_EQ(zs[1], 0.1);
  EXPECT_STREQ(t, "aBc XY");
  EXPECT_EQ(n, 6);
  SCDRDC(in, "T", 1, 3, 2, &n, t, &unit, &null);  // at most 2 characters from the third
  // Two characters from position 3: the 'c' and the gap's blank.
  EXPECT_STREQ(t, "c ");
  PlainFits p = PlainFits::open(dir.file("d.fits"));
  p.move_to("DESCR");
  // DESCR rows follow first-write order (X, Y, Z, T). Y's row now says R and Z's says D.
  EXPECT_EQ(p.cell_text(p.column("TYPE"), 2), "R");
  EXPECT_EQ(p.cell_text(p.column("TYPE"), 3), "D");
  SCFCLO(in);
}

// With no NPIX written, the frame takes one axis of the creation size, 7.
TEST(Frames, WithoutNpixStaysOneDimensional) {
  TempDir dir;
  SCSPRO("envtest");
  int out = 0, in = 0, n = 0, unit = 0, null = 0;
  SCFCRE(dir.file("line").c_str(), 10, 1, 1, 7, &out);
  float v[7] = {1, 2, 3, 4, 5, 6, 7};
  SCFPUT(out, 1, 7, v);
  SCFCLO(out);
  SCFOPN(dir.file("line").c_str(), 10, 0, 1, &in);
  int naxis = 0, npix = 0;
  double start = 0, step = 0;
  SCDRDI(in, "NAXIS", 1, 1, &n, &naxis, &unit, &null);
  SCDRDI(in, "NPIX", 1, 1, &n, &npix, &unit, &null);
  // Nothing written: the FITS defaults, pixel numbers from 1.
  SCDRDD(in, "START", 1, 1, &n, &start, &unit, &null);
  SCDRDD(in, "STEP", 1, 1, &n, &step, &unit, &null);
  EXPECT_EQ(naxis, 1);
  EXPECT_EQ(npix, 7);
  EXPECT_EQ(start, 1.0);
  EXPECT_EQ(step, 1.0);
  // A read reaching past the end delivers what is there.
  float got[5] = {0, 0, 0, 0, 0};
  int actsize = 0;
  // Starting at pixel 5 only pixels 5, 6 and 7 exist. got[3] and got[4] keep their zeros.
  SCFGET(in, 5, 5, &actsize, got);
  EXPECT_EQ(actsize, 3);
  EXPECT_EQ(got[0], 5.0f);
  EXPECT_EQ(got[2], 7.0f);
  EXPECT_EQ(got[3], 0.0f);
  SCFCLO(in);
  SCSEPI();
}

TEST(Frames, UnwrittenPixelsAreZero) {
  TempDir dir;
  SCSPRO("envtest");
  int out = 0, in = 0;
  SCFCRE(dir.file("sparse").c_str(), 10, 1, 1, 6, &out);
  float two = 2.0f;
  SCFPUT(out, 4, 1, &two);
  SCFCLO(out);
  SCFOPN(dir.file("sparse").c_str(), 10, 0, 1, &in);
  float got[6];
  int actsize = 0;
  SCFGET(in, 1, 6, &actsize, got);
  EXPECT_EQ(std::vector<float>(got, got + 6), (std::vector<float>{0, 0, 0, 2, 0, 0}));
  SCFCLO(in);
  SCSEPI();
}

// IDENT comes from the OBJECT card, and CUNIT from the padded CVAL cell. The lowercase "extra"
// finds EXTRA, whose row has the type "d".
TEST(Frames, ForeignFrameReadsExactly) {
  TempDir dir;
  write_foreign_frame(dir.file("foreign.fits"));
  SCSPRO("envtest");
  int in = 0, n = 0, unit = 0, null = 0;
  SCFOPN(dir.file("foreign.fits").c_str(), 10, 0, 1, &in);
  int npix[2], nptot[2];
  double start[2], step[2], wstart[2], extra;
  float lhcuts[4], pixels[8];
  char ident[80], cunit[80];
  SCDRDI(in, "NPIX", 1, 2, &n, npix, &unit, &null);
  SCDRDD(in, "START", 1, 2, &n, start, &unit, &null);
  SCDRDD(in, "STEP", 1, 2, &n, step, &unit, &null);
  SCDRDC(in, "IDENT", 1, 1, 72, &n, ident, &unit, &null);
  SCDRDR(in, "LHCUTS", 1, 4, &n, lhcuts, &unit, &null);
  SCDRDC(in, "CUNIT", 1, 1, 72, &n, cunit, &unit, &null);
  SCDRDD(in, "WSTART", 1, 2, &n, wstart, &unit, &null);
  SCDRDI(in, "NPTOT", 1, 2, &n, nptot, &unit, &null);
  SCDRDD(in, "extra", 1, 1, &n, &extra, &unit, &null);
  EXPECT_EQ(npix[0], 4);
  EXPECT_EQ(npix[1], 2);
  EXPECT_EQ(start[0], 5000.0);
  EXPECT_EQ(start[1], 9.5);  // 10 + (1 - 2) * 0.5: pixel 1 lies one step before the reference pixel
  EXPECT_EQ(step[0], 0.125);
  EXPECT_EQ(step[1], 0.5);
  EXPECT_STREQ(ident, "HD 60753");
  EXPECT_EQ(std::vector<float>(lhcuts, lhcuts + 4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_STREQ(cunit, "FLUX");
  EXPECT_EQ(wstart[1], 5100.0);
  EXPECT_EQ(nptot[1], 3);
  EXPECT_EQ(extra, 42.0);
  int actsize = 0;
  SCFGET(in, 1, 8, &actsize, pixels);
  // 100 + 0.5 * raw; the BLANK pixel is not a number.
  EXPECT_EQ(pixels[0], 100.0f);
  EXPECT_EQ(pixels[1], 101.0f);
  // raw[3] equals BLANK.
  EXPECT_TRUE(std::isnan(pixels[3]));
  EXPECT_EQ(pixels[7], 106.0f);
  SCFCLO(in);
}

// The programs' closing sequence: the geometry and wavelength descriptors
// one by one, LHCUTS zeroed, then the bulk copy.
void copy_like_the_programs(int in, int out, bool bulk) {
  // Mode 4 copies one named descriptor, in this order. Mode 3 with an empty name copies in bulk.
  const char* names[] = {"NAXIS", "NPIX", "START", "STEP", "IDENT", "CUNIT", "LHCUTS", "WSTART", "NPTOT"};
  for (const char* name : names) SCDCOP(in, out, 4, name);
  float zeros[2] = {0.0f, 0.0f};
  int unit = 0;
  // Only elements 1 and 2 are overwritten. The copied elements 3 and 4 stay.
  SCDWRR(out, "LHCUTS", zeros, 1, 2, &unit);
  // The bulk copy comes last, and the test below checks that it leaves the zeros written above.
  if (bulk) SCDCOP(in, out, 3, "");
}

TEST(Frames, BulkCopyKeepsWrittenValuesAndCarriesMetadata) {
  TempDir dir;
  write_foreign_frame(dir.file("in.fits"));
  SCSPRO("envtest");
  int in = 0, out = 0, n = 0, unit = 0, null = 0;
  SCFOPN(dir.file("in").c_str(), 10, 0, 1, &in);
  // Eight pixels, matching the copied NPIX of 4 x 2.
  SCFCRE(dir.file("out").c_str(), 10, 1, 1, 8, &out);
  std::vector<float> row(8, 1.0f);
  SCFPUT(out, 1, 8, row.data());
  copy_like_the_programs(in, out, true);
  SCFCLO(out);
  SCFCLO(in);
  SCSEPI();

  SCFOPN(dir.file("out").c_str(), 10, 0, 1, &out);
  float lhcuts[4];
  double extra = 0, start[2];
  SCDRDR(out, "LHCUTS", 1, 4, &n, lhcuts, &unit, &null);
  SCDRDD(out, "EXTRA", 1, 1, &n, &extra, &unit, &null);
  SCDRDD(out, "START", 1, 2, &n, start, &unit, &null);
  EXPECT_EQ(std::vector<float>(lhcuts, lhcuts + 4), (std::vector<float>{0, 0, 3, 4}));
  EXPECT_EQ(extra, 42.0);
  EXPECT_EQ(start[1], 9.5);
  SCFCLO(out);

  PlainFits p = PlainFits::open(dir.file("out.fits"));
  EXPECT_EQ(p.key_text("DATE-OBS"), "2004-01-05T03:04:05");
  EXPECT_EQ(p.key_double("EXPTIME"), 1200.5);
  EXPECT_EQ(p.key_text("CTYPE1"), "WAVE");
  EXPECT_EQ(p.key_text("NOTES"),
            "a long remark that does not fit on one card and continues on the next one, as long strings do");
  EXPECT_EQ(p.key_double("CRPIX2"), 1.0);  // the layout's own reference pixel, START carries the shift
  EXPECT_EQ(p.key_double("CRVAL2"), 9.5);
  // The output is float without scaling, so the input's BZERO and BLANK do not carry over.
  EXPECT_EQ(p.key_long("BITPIX"), -32);
  EXPECT_FALSE(p.has_key("BZERO"));
  EXPECT_FALSE(p.has_key("BLANK"));
  char card[FLEN_CARD];
  int history = 0, nkeys = 0, more = 0;
  fits_get_hdrspace(p.f, &nkeys, &more, &p.status);
  // Exactly one HISTORY card means the bulk copy did not add a second one.
  for (int i = 1; i <= nkeys; ++i) {
    fits_read_record(p.f, i, card, &p.status);
    if (std::strncmp(card, "HISTORY flat-fielded", 20) == 0) ++history;
  }
  EXPECT_EQ(history, 1);
}

TEST(Frames, CopyOneByOneWithoutBulkLeavesMetadataBehind) {
  TempDir dir;
  write_foreign_frame(dir.file("in.fits"));
  SCSPRO("envtest");
  int in = 0, out = 0;
  SCFOPN(dir.file("in").c_str(), 10, 0, 1, &in);
  SCFCRE(dir.file("out").c_str(), 10, 1, 1, 8, &out);
  SCDCOP(in, out, 4, "NO_SUCH");  // the source lacks it: nothing happens
  copy_like_the_programs(in, out, false);
  SCFCLO(out);
  SCFCLO(in);
  SCSEPI();
  PlainFits p = PlainFits::open(dir.file("out.fits"));
  // Without the bulk copy, header metadata such as DATE-OBS stays behind. OBJECT still arrives
  // through IDENT.
  EXPECT_FALSE(p.has_key("DATE-OBS"));
  EXPECT_EQ(p.key_text("OBJECT"), "HD 60753");
  p.move_to("DESCR");
  EXPECT_EQ(p.rows(), 4);  // CUNIT, LHCUTS, WSTART, NPTOT
}

// The input has only NPIX. Copying each absent descriptor does nothing, and LHCUTS is still
// written as zeros.
TEST(Frames, InputWithoutOptionalDescriptorsCopies) {
  TempDir dir;
  SCSPRO("envtest");
  int bare = 0, in = 0, out = 0, n = 0, unit = 0, null = 0;
  SCFCRE(dir.file("bare").c_str(), 10, 1, 1, 6, &bare);
  int npix[2] = {3, 2};
  SCDWRI(bare, "NPIX", npix, 1, 2, &unit);
  SCFCLO(bare);
  SCFOPN(dir.file("bare").c_str(), 10, 0, 1, &in);
  SCFCRE(dir.file("out").c_str(), 10, 1, 1, 6, &out);
  copy_like_the_programs(in, out, true);
  SCFCLO(out);
  SCFCLO(in);
  SCFOPN(dir.file("out").c_str(), 10, 0, 1, &out);
  int got[2];
  float lhcuts[2];
  SCDRDI(out, "NPIX", 1, 2, &n, got, &unit, &null);
  SCDRDR(out, "LHCUTS", 1, 2, &n, lhcuts, &unit, &null);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(lhcuts[1], 0.0f);
  SCFCLO(out);
  SCSEPI();
}

TEST(Frames, OutputNamedLikeItsInput) {
  TempDir dir;
  SCSPRO("envtest");
  write_reference_frame(dir.file("star"));
  int in = 0, out = 0, actsize = 0;
  SCFOPN(dir.file("star").c_str(), 10, 0, 1, &in);
  // The output has the input's own file name while the input is still open. After the run only
  // star.fits exists, holding the new pixels.
  SCFCRE(dir.file("star.fits").c_str(), 10, 1, 1, 15, &out);
  float row[5];
  for (int r = 0; r < 3; ++r) {
    SCFGET(in, r * 5 + 1, 5, &actsize, row);
    for (float& v : row) v = 2.0f * v + 1.0f;
    SCFPUT(out, r * 5 + 1, 5, row);
  }
  copy_like_the_programs(in, out, true);
  SCFCLO(out);
  SCFCLO(in);
  SCSEPI();
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"star.fits"});
  SCFOPN(dir.file("star").c_str(), 10, 0, 1, &in);
  float got[15];
  SCFGET(in, 1, 15, &actsize, got);
  std::vector<float> original = awkward_pixels();
  for (int i = 0; i < 15; ++i) {
    float expected = 2.0f * original[i] + 1.0f;
    // 2 * NaN + 1 is still NaN but its bits may differ, hence the isnan alternative.
    EXPECT_TRUE(same_bits(got[i], expected) || (std::isnan(got[i]) && std::isnan(expected))) << i;
  }
  SCFCLO(in);
}

TEST(Frames, NothingAppearsBeforeClose) {
  TempDir dir;
  SCSPRO("envtest");
  int out = 0;
  SCFCRE(dir.file("late").c_str(), 10, 1, 1, 4, &out);
  float v[4] = {1, 2, 3, 4};
  SCFPUT(out, 1, 4, v);
  // The output file is still absent after its pixels are written.
  EXPECT_FALSE(testsupport::file_exists(dir.file("late.fits")));
  SCSEPI();  // closes what is still open, as a normal close would
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"late.fits"});
}

// ---- a run that dies leaves nothing ---------------------------------------

enum class Death { ToolkitError, Eter, EnvironmentError, ReturnWithoutClose };

class DyingRun : public ::testing::TestWithParam<Death> {};

TEST_P(DyingRun, LeavesNoOutputAndNoTemporary) {
  TempDir dir;
  SCSPRO("envtest");
  write_reference_frame(dir.file("in"));
  SCSEPI();
  // The child opens an input, creates an output and a table, and writes to both before dying in
  // the way the parameter names. EnvironmentError dies on the missing descriptor, as in the fatal
  // cases. ReturnWithoutClose returns with everything still open.
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    int in = 0, out = 0, tid = 0, col = 0, unit = 0;
    SCFOPN(dir.file("in").c_str(), 10, 0, 1, &in);
    SCFCRE(dir.file("out").c_str(), 10, 1, 1, 15, &out);
    float row[5] = {1, 2, 3, 4, 5};
    SCFPUT(out, 1, 5, row);
    SCDCOP(in, out, 4, "NPIX");
    TCTINI(dir.file("table").c_str(), 1, 1, 10, 1000, &tid);
    TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
    double x = 1.5;
    TCEWRD(tid, 1, col, &x);
    switch (GetParam()) {
      case Death::ToolkitError: toolkit_error("given up");
      case Death::Eter: SCETER(9, "Exiting...");
      case Death::EnvironmentError: {
        double d = 0;
        int n = 0, null = 0;
        SCDRDD(in, "NO_SUCH", 1, 1, &n, &d, &unit, &null);
        break;
      }
      case Death::ReturnWithoutClose: break;
    }
  });
  EXPECT_TRUE(r.exited);
  // Only the input remains: no out.fits, no table file, no temporary.
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"in.fits"}) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Ways, DyingRun,
                         ::testing::Values(Death::ToolkitError, Death::Eter, Death::EnvironmentError,
                                           Death::ReturnWithoutClose),
                         testsupport::ParamName({"toolkit_error", "eter", "environment_error",
                                                 "return_without_close"}));

TEST(DyingRun, ATerminationSignalLeavesNoOutput) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    int out = 0;
    SCFCRE(dir.file("out").c_str(), 10, 1, 1, 15, &out);
    // Dies by signal with the output still open.
    raise(SIGTERM);
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

// ---- fatal paths ------------------------------------------------------------

struct FatalCase {
  const char* title;
  void (*body)(const std::string& dir);
  const char* message;  // after "envtest: ", DIR standing for the folder
};

// Opens the ref frame that each FrameErrors run writes first.
int open_reference(const std::string& dir) {
  int in = 0;
  SCFOPN((dir + "/ref").c_str(), 10, 0, 1, &in);
  return in;
}

const FatalCase kFatalCases[] = {
    {"missing descriptor",
     [](const std::string& d) {
       double v;
       int n, u, nl;
       SCDRDD(open_reference(d), "NO_SUCH", 1, 1, &n, &v, &u, &nl);
     },
     "DIR/ref.fits: descriptor NO_SUCH: missing"},
    {"first element past the end",
     [](const std::string& d) {
       double v[4];
       int n, u, nl;
       // WSTART holds 3 values, so element 4 is past the end.
       SCDRDD(open_reference(d), "WSTART", 4, 1, &n, v, &u, &nl);
     },
     "DIR/ref.fits: descriptor WSTART: 3 values, element 4 asked for"},
    {"characters read as numbers",
     [](const std::string& d) {
       int v, n, u, nl;
       SCDRDI(open_reference(d), "CUNIT", 1, 1, &n, &v, &u, &nl);
     },
     "DIR/ref.fits: descriptor CUNIT: holds characters, not numbers"},
    {"numbers read as characters",
     [](const std::string& d) {
       char v[8];
       int n, u, nl;
       SCDRDC(open_reference(d), "NPTOT", 1, 1, 7, &n, v, &u, &nl);
     },
     "DIR/ref.fits: descriptor NPTOT: holds numbers, not characters"},
    {"fraction read as integer",
     [](const std::string& d) {
       int v[4], n, u, nl;
       SCDRDI(open_reference(d), "LHCUTS", 1, 4, &n, v, &u, &nl);
     },
     "DIR/ref.fits: descriptor LHCUTS: element 3 is not an integer"},
    {"descriptor written to an input",
     [](const std::string& d) {
       float v = 1;
       int u;
       SCDWRR(open_reference(d), "LHCUTS", &v, 1, 1, &u);
     },
     "DIR/ref.fits: descriptor LHCUTS: cannot write: the frame is open read only"},
    {"pixels written to an input",
     [](const std::string& d) {
       float v = 1;
       SCFPUT(open_reference(d), 1, 1, &v);
     },
     "DIR/ref.fits: cannot write pixels: the frame is open read only"},
    {"pixels past the end",
     [](const std::string& d) {
       int out;
       float v[4] = {};
       SCFCRE((d + "/new").c_str(), 10, 1, 1, 6, &out);
       // Pixels 4 to 7 run past the 6 the frame was created with.
       SCFPUT(out, 4, 4, v);
     },
     "DIR/new.fits: pixels 4 to 7 are outside the frame's 6 pixels"},
    {"read outside the frame",
     [](const std::string& d) {
       float v[4];
       int n;
       SCFGET(open_reference(d), 16, 1, &n, v);
     },
     "DIR/ref.fits: pixel 16 is outside the frame's 15 pixels"},
    {"shape does not match size",
     [](const std::string& d) {
       int out, u, npix[2] = {4, 2};
       SCFCRE((d + "/new").c_str(), 10, 1, 1, 6, &out);
       // 4 x 2 = 8 against 6 pixels; the mismatch surfaces at SCFCLO.
       SCDWRI(out, "NPIX", npix, 1, 2, &u);
       SCFCLO(out);
     },
     "DIR/new.fits: NPIX 4 x 2 does not match the 6 pixels the frame was created with"},
    {"missing frame",
     [](const std::string& d) {
       int in;
       SCFOPN((d + "/absent").c_str(), 10, 0, 1, &in);
     },
     "DIR/absent.fits: cannot open: No such file or directory"},
    {"not FITS",
     [](const std::string& d) {
       testsupport::write_text(d + "/text.fits", "just some text, not FITS\n");
       int in;
       SCFOPN((d + "/text").c_str(), 10, 0, 1, &in);
     },
     "DIR/text.fits: not a FITS file"},
    {"table opened as a frame",
     [](const std::string& d) {
       int tid, col, in;
       // A file holding only a table, read back as a frame.
       TCTINI((d + "/tab").c_str(), 1, 1, 1, 1, &tid);
       TCCINI(tid, 4, 1, "I4", "", "n", &col);
       TCTCLO(tid);
       SCFOPN((d + "/tab").c_str(), 10, 0, 1, &in);
     },
     "DIR/tab.fits: not a frame: the primary HDU holds no pixels"},
    {"folder missing",
     [](const std::string& d) {
       int out;
       SCFCRE((d + "/no/such/folder/out").c_str(), 10, 1, 1, 6, &out);
     },
     "DIR/no/such/folder/out.fits: cannot create: No such file or directory"},
    {"closed frame id",
     [](const std::string& d) {
       int in = open_reference(d);
       SCFCLO(in);
       // The second close names an id that is no longer open.
       SCFCLO(in);
     },
     "frame id ID: no such open frame"},
    {"copy mode",
     [](const std::string& d) {
       int out;
       SCFCRE((d + "/new").c_str(), 10, 1, 1, 6, &out);
       SCDCOP(open_reference(d), out, 2, "NPIX");
     },
     "DIR/new.fits: descriptor copy mode 2 not supported (3 or 4)"},
};

class FrameErrors : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FrameErrors, OneLineAndExitTwo) {
  const FatalCase& c = GetParam();
  TempDir dir;
  SCSPRO("envtest");
  write_reference_frame(dir.file("ref"));
  SCSEPI();
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    c.body(dir.path());
    // Exits 0 if the body returns, which fails the status check below.
    std::exit(0);
  });
  std::string expected = std::string("envtest: ") + c.message + "\n";
  // ID first: the folder's random name may hold those letters.
  if (expected.find("ID") != std::string::npos) {
    // Ids count up through the run; the parent's frames came first.
    std::string err = r.err;
    std::string::size_type at = err.find("frame id ");
    ASSERT_NE(at, std::string::npos) << err;
    // 9 is the length of "frame id ". The id in the message runs from there to the next colon.
    expected.replace(expected.find("ID"), 2, err.substr(at + 9, err.find(':', at) - at - 9));
  }
  if (expected.find("DIR") != std::string::npos) expected.replace(expected.find("DIR"), 3, dir.path());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), expected);
  // Nothing half-written stays behind.
  for (const std::string& name : testsupport::list_dir(dir.path()))
    EXPECT_TRUE(name == "ref.fits" || name == "tab.fits" || name == "text.fits") << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameErrors, ::testing::ValuesIn(kFatalCases),
                         testsupport::ParamName());

// ---- every frame written passes fitsverify ---------------------------------

TEST(FrameFiles, PassFitsverify) {
  if (!envtest::fitsverify_available()) GTEST_SKIP() << "fitsverify is not installed";
  TempDir dir;
  SCSPRO("envtest");
  write_reference_frame(dir.file("ref"));
  write_foreign_frame(dir.file("foreign.fits"));
  int in = 0, out = 0, line = 0;
  SCFOPN(dir.file("foreign").c_str(), 10, 0, 1, &in);
  SCFCRE(dir.file("copied").c_str(), 10, 1, 1, 8, &out);
  copy_like_the_programs(in, out, true);
  SCFCLO(out);
  SCFCLO(in);
  // A frame created with 3 pixels and closed with none written, so its pixels are zero.
  SCFCRE(dir.file("line").c_str(), 10, 1, 1, 3, &line);
  SCFCLO(line);
  SCSEPI();
  for (const char* name : {"ref.fits", "copied.fits", "line.fits"})
    EXPECT_EQ(envtest::fitsverify_errors(dir.file(name)), "") << name;
}

}  // namespace
