// The bridges end to end through the tembrix command: text tables in and
// out, row selection, standard-star files and IRAF multispec images, with
// their refusals (one line, status 2, nothing written).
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
#include "testsupport/child.h"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;
using tembrix::ColumnType;
using tembrix::TableContents;

// Runs the built tembrix binary with the given arguments inside the test folder, which is both the
// working directory and TMPDIR. Relative names such as "thar.dat" therefore resolve in that
// folder. Every run gets the same two environment entries, so no test depends on the caller's
// setting of TEMBRIX_KEYWORDS.
ChildResult tembrix_in(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{envtest::bin_dir() + "/tembrix"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_command(argv, {{"TMPDIR", dir.path()}, {"TEMBRIX_KEYWORDS", ""}}, dir.path());
}

// Checks a refusal: status 2, exactly the line expected, and the folder
// as it was.
void expect_refused(const TempDir& dir, const std::vector<std::string>& args, const std::string& line) {
  // The folder's listing is taken before the run so that, compared after it, any file a refusal
  // created or removed shows up as a difference.
  std::vector<std::string> before = testsupport::list_dir(dir.path());
  ChildResult r = tembrix_in(dir, args);
  EXPECT_TRUE(r.exited);
  // Streaming r.err into the failure message shows what the command actually printed when the
  // status is wrong.
  EXPECT_EQ(r.status, 2) << r.err;
  // Exact equality: the refusal must be this one line with its newline and nothing else on
  // standard error.
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_EQ(testsupport::list_dir(dir.path()), before);
}

// Success means a normal exit with status 0 and silent standard error; callers compare standard
// output themselves where it matters.
void expect_ok(const ChildResult& r) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// ---- text tables ----------------------------------------------------------------

TEST(TableImport, ALineListAndAStarFileBecomeTables) {
  TempDir dir;
  // The leading "# units" comment line supplies the unit that the single column must carry.
  testsupport::write_text(dir.file("thar.dat"), "# units Angstroms\n3184.9486\n3188.2339\n");
  // The -o name has no extension; the command adds ".fits", as the reported name shows, and
  // read_table is given the bare name.
  ChildResult r = tembrix_in(dir, {"table", "import", "thar.dat", "--columns", "WAVE", "-o", "thar"});
  expect_ok(r);
  EXPECT_EQ(r.out, "thar.fits: 1 column (WAVE), 2 rows\n");
  TableContents t = tembrix::read_table(dir.file("thar"));
  ASSERT_EQ(t.columns.size(), 1u);
  EXPECT_EQ(t.columns[0].label, "WAVE");
  // Numbers read from text become Double columns.
  EXPECT_EQ(t.columns[0].type, ColumnType::Double);
  EXPECT_EQ(t.columns[0].unit, "Angstroms");
  EXPECT_EQ(t.columns[0].numbers, (std::vector<double>{3184.9486, 3188.2339}));

  // A CSV with a header row: its labels name the columns, and the empty flux cell on the last row
  // must come back as a null rather than a zero.
  testsupport::write_text(dir.file("star.csv"), "lambda,flux\n3220,1.5e3\n3280,\n");
  // --units gives one comma-separated unit per column, in column order; the second unit holds
  // spaces and is kept whole.
  expect_ok(tembrix_in(dir, {"table", "import", "star.csv", "--units", "Angstroem,1e-16 erg cm-2 s-1 A-1", "-o",
                             "star.fits"}));
  t = tembrix::read_table(dir.file("star.fits"));
  EXPECT_EQ(t.columns[1].unit, "1e-16 erg cm-2 s-1 A-1");
  // Only row 2, whose flux cell was empty, is null.
  EXPECT_EQ(t.columns[1].nulls, (std::vector<bool>{false, true}));
}

TEST(TableImport, RefusesWhatItCannotRepresentAndWritesNothing) {
  TempDir dir;
  testsupport::write_text(dir.file("bad.dat"), "# star\n3220 10.06\n3280 10.1x\n");
  expect_refused(dir, {"table", "import", "bad.dat", "-o", "bad"},
                 "tembrix: table import: bad.dat: line 3: column col2: \"10.1x\" is not a number");
  // A missing input reports the system's error text.
  expect_refused(dir, {"table", "import", "none.dat", "-o", "x"},
                 "tembrix: table import: none.dat: cannot read: No such file or directory");
  // Without -o the command refuses, naming what it needs.
  expect_refused(dir, {"table", "import", "bad.dat"}, "tembrix: table import: give one text file and -o TABLE");
  // An option close to a real one is still refused, not guessed at.
  expect_refused(dir, {"table", "import", "bad.dat", "-o", "x", "--colums", "a"},
                 "tembrix: table import: unknown option --colums; tembrix --help lists the options");
  // A directory given as input fails like an unreadable file.
  expect_refused(dir, {"table", "import", ".", "-o", "x"}, "tembrix: table import: .: cannot read: Is a directory");
}

// What a table cannot keep as written is refused at import, not lost or
// changed on the way: an infinity (read back as a null), a label that the
// table would change, more columns than FITS has.
TEST(TableImport, RefusesWhatTheTableWouldNotKeep) {
  struct {
    const char* name;
    std::string text;
    const char* line;
  } cases[] = {
      {"Infinity", "x\n1\ninf\n",
       "tembrix: table import: t.dat: line 3: column x: inf: a table keeps no infinities (it reads them back as nulls)"},
      {"DoubleColon", "::,b\n1,2\n",
       "tembrix: table import: t.dat: line 1: column 1: the label \"::\" has a ':' after the one that may lead a label"},
      {"ThousandColumns", std::string(999, ',') + "\n",
       "tembrix: table import: t.dat: line 1: more than 999 cells; a FITS table has at most 999 columns"},
  };
  // A fresh folder for each case keeps one case's files out of the next case's before-and-after
  // listing.
  for (const auto& c : cases) {
    TempDir dir;
    testsupport::write_text(dir.file("t.dat"), c.text);
    expect_refused(dir, {"table", "import", "t.dat", "-o", "t"}, c.line);
  }
}

// An IRAF line list with a label after some wavelengths.
TEST(TableImport, ALineListWithLabels) {
  TempDir dir;
  // The second row has two blanks before "Ar I", and the third row has no label at all.
  testsupport::write_text(dir.file("ar.dat"), "# units Angstroms\n4158.590 ArI\n4200.674  Ar I\n4259.362\n");
  ChildResult r = tembrix_in(dir, {"table", "import", "ar.dat", "--columns", "WAVE,ion", "-o", "ar"});
  expect_ok(r);
  // The second label from --columns names the text column.
  EXPECT_EQ(r.out, "ar.fits: 2 columns (WAVE, ion), 3 rows\n");
  TableContents t = tembrix::read_table(dir.file("ar"));
  // 4158.590 reads back as 4158.59, the same double.
  EXPECT_EQ(t.columns[0].numbers, (std::vector<double>{4158.59, 4200.674, 4259.362}));
  EXPECT_EQ(t.columns[0].unit, "Angstroms");
  // The label keeps its inner blank ("Ar I"), so everything after the wavelength and the blanks
  // that follow it is one label. A row without a label gets "".
  EXPECT_EQ(t.columns[1].texts, (std::vector<std::string>{"ArI", "Ar I", ""}));
}

// Table to text to table: every value back, Int and Float columns as the
// doubles they hold.
TEST(TableExport, RoundTripThroughTextKeepsEveryValue) {
  TempDir dir;
  TableContents t;
  t.rows = 3;
  // Each value probes full precision: 4000.1 + 1e-12 needs every digit, 1/3 has no short decimal
  // form, and 2.5e-300 is near the bottom of the double range. The "F10.3" display format must not
  // cut the exported digits.
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, {4000.1 + 1e-12, 1.0 / 3.0, 2.5e-300},
                                             "Angstroem", "F10.3"));
  // A Float column stores single precision, so the round trip is checked against the float-rounded
  // values.
  t.columns.push_back(tembrix::number_column("flux", ColumnType::Float, {0.1f, -3.5f, 1e30f}));
  t.columns.back().nulls = {false, true, false};
  // 2147483647 is the largest 32-bit int.
  t.columns.push_back(tembrix::number_column("order", ColumnType::Int, {101, -5, 2147483647}));
  // The texts hold a comma and double quotes, which the CSV writer must quote and escape.
  t.columns.push_back(tembrix::text_column("ion", {"Th I", "Ar, II", "\"x\""}));
  // Only rows 1 and 3 are selected; the full export still writes all three rows.
  t.selected = {true, false, true};
  tembrix::write_table(dir.file("in"), t);
  expect_ok(tembrix_in(dir, {"table", "export", "in", "-o", "in.csv"}));
  expect_ok(tembrix_in(dir, {"table", "import", "in.csv", "-o", "back"}));
  TableContents back = tembrix::read_table(dir.file("back"));
  ASSERT_EQ(back.rows, 3);
  ASSERT_EQ(back.columns.size(), 4u);
  // Only the three number columns are compared in this loop; the text column is compared after it.
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(back.columns[c].label, t.columns[c].label);
    EXPECT_EQ(back.columns[c].unit, t.columns[c].unit);
    for (std::size_t r = 0; r < 3; ++r) {
      // An empty nulls vector means the column has no nulls.
      bool null = !t.columns[c].nulls.empty() && t.columns[c].nulls[r];
      EXPECT_EQ(back.columns[c].nulls[r], null);
      // For the Float column the expected value is the double rounded to float. For example 0.1
      // becomes 0.10000000149011612, which the text carries in full.
      double expected = c == 1 ? static_cast<float>(t.columns[c].numbers[r]) : t.columns[c].numbers[r];
      // A null cell's number holds nothing to compare.
      if (!null) {
        EXPECT_EQ(back.columns[c].numbers[r], expected) << c << " " << r;
      }
    }
  }
  EXPECT_EQ(back.columns[3].texts, t.columns[3].texts);
  // The selection travels as a last column _SELECT.
  EXPECT_EQ(back.selected, t.selected);
  // The header row of the CSV ends with the _SELECT column.
  EXPECT_NE(testsupport::read_text(dir.file("in.csv")).find("lambda,flux,order,ion,_SELECT\n"), std::string::npos);

  // Only the selected rows, on standard output.
  ChildResult r = tembrix_in(dir, {"table", "export", "in", "--selected"});
  // --selected writes only rows 1 and 3, with no _SELECT column, and without -o the text goes to
  // standard output.
  expect_ok(r);
  // The units line has one entry per column, empty where a column has none. A text's quotes are
  // doubled inside quotes, so "x" becomes """x""". 1e30f prints as the double it holds.
  EXPECT_EQ(r.out,
            "# units Angstroem,,,\nlambda,flux,order,ion\n4000.100000000001,0.10000000149011612,101,\"Th I\"\n"
            "2.5e-300,1.0000000150474662e+30,2147483647,\"\"\"x\"\"\"\n");
}

// ---- row selection ----------------------------------------------------------------

TEST(TableSelect, SetsTheSelectionAndKeepsTheRest) {
  TempDir dir;
  TableContents t;
  t.rows = 4;
  // The unit is set here so the test can check that select leaves it alone.
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, {4000, 4500, 5000, 5500}, "Angstroem"));
  t.columns.push_back(tembrix::text_column("ion", {"a", "b", "c", "d"}));
  tembrix::write_table(dir.file("lines"), t);
  // The expression is given in two arguments that form one expression. 4000 fails "> 4000" and
  // 5000 fails "not == 5000", which leaves rows 2 and 4.
  ChildResult r = tembrix_in(dir, {"table", "select", "lines", "lambda > 4000 and", "not lambda == 5000"});
  expect_ok(r);
  EXPECT_EQ(r.out, "lines.fits: 2 of 4 rows selected\n");
  // select rewrites the table in place under its own name.
  TableContents back = tembrix::read_table(dir.file("lines"));
  EXPECT_EQ(back.selected, (std::vector<bool>{false, true, false, true}));
  // Only the selection changes: texts and units come back as written.
  EXPECT_EQ(back.columns[1].texts, t.columns[1].texts);
  EXPECT_EQ(back.columns[0].unit, "Angstroem");

  // "all" selects every row and clears the earlier selection.
  expect_ok(tembrix_in(dir, {"table", "select", "lines", "all"}));
  EXPECT_EQ(tembrix::read_table(dir.file("lines")).selected, std::vector<bool>(4, true));
}

TEST(TableSelect, ErrorsNameThePositionAndLeaveTheTable) {
  TempDir dir;
  TableContents t;
  t.rows = 1;
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, {4000}));
  tembrix::write_table(dir.file("lines"), t);
  // The table's bytes before the refusals; after all four, the file must be byte for byte the
  // same.
  std::string before = testsupport::read_text(dir.file("lines.fits"));
  // Positions count characters from 1 in the expression. The unknown label starts at 1, and the
  // nearest existing label is offered.
  expect_refused(dir, {"table", "select", "lines", "lamda > 3"},
                 "tembrix: table select: position 1: no column lamda in lines.fits; did you mean lambda?");
  // In "lambda >> 3" the second '>' is character 9: six letters, a blank at 7 and the first '>' at
  // 8.
  expect_refused(dir, {"table", "select", "lines", "lambda >> 3"},
                 "tembrix: table select: position 9: expected a number or a column label, found '>'");
  // A table without an expression is refused.
  expect_refused(dir, {"table", "select", "lines"},
                 "tembrix: table select: give a table and an expression (all selects every row)");
  // The output name is checked against the input file, and refused when it is the same file.
  expect_refused(dir, {"table", "export", "lines", "-o", "lines.fits"},
                 "tembrix: table export: lines.fits is the table itself; name another file");
  EXPECT_EQ(testsupport::read_text(dir.file("lines.fits")), before);
}

// ---- standard stars ---------------------------------------------------------------

TEST(StdStar, AbMagnitudesBecomeFluxGainsStarTable) {
  TempDir dir;
  // Wavelength, AB magnitude, bandwidth, as IRAF's onedstds files.
  testsupport::write_text(dir.file("feige34.dat"), "# Feige 34\n5460.\t11.13\t40.0\n5500.\t0.00\t40.0\n");
  ChildResult r = tembrix_in(dir, {"stdstar", "feige34.dat", "-o", "feige34"});
  expect_ok(r);
  // The summary gives the count and the first and last wavelengths.
  EXPECT_EQ(r.out, "feige34.fits: 2 wavelengths from 5460 to 5500 A\n");
  TableContents t = tembrix::read_table(dir.file("feige34"));
  // Four columns: lambda and the derived flux, then the magnitude and the bandwidth as given.
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_EQ(t.columns[0].label, "lambda");
  EXPECT_EQ(t.columns[1].label, "flux");
  EXPECT_EQ(t.columns[1].unit, "1e-16 erg cm-2 s-1 A-1");
  EXPECT_EQ(t.columns[0].numbers, (std::vector<double>{5460, 5500}));
  // f = 10^(-0.4 (m + 48.6)) c / lambda^2 / 1e-16, worked out in 30-digit
  // decimal arithmetic; pow and three roundings: a few units in the last
  // place.
  EXPECT_NEAR(t.columns[1].numbers[0] / 1289.54178018966060195454, 1.0, 1e-14);
  // Magnitude 0 at 5500 A is the AB zero point, about 3.6e7 in the same units.
  EXPECT_NEAR(t.columns[1].numbers[1] / 35982830.5736817541710390, 1.0, 1e-14);
  EXPECT_EQ(t.columns[2].numbers, (std::vector<double>{11.13, 0.0}));
  EXPECT_EQ(t.columns[3].numbers, (std::vector<double>{40, 40}));
}

// Each case is a standard-star text with its refusal. They cover descending wavelengths, four
// columns, INDEF read as a missing value, a zero wavelength, a single row, magnitudes outside -30
// to 40, and an infinity.
TEST(StdStar, RefusesWhatFluxGainCannotUse) {
  TempDir dir;
  struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"5500 10\n5460 10\n",
       "tembrix: stdstar: s.dat: line 2: wavelength 5460 does not follow 5500 in ascending order, as fluxgain needs"},
      {"5460 10 1 2\n5500 10 1 2\n",
       "tembrix: stdstar: s.dat: 4 columns; a standard-star file has 2 or 3 (wavelength, AB magnitude, bandwidth)"},
      {"5460 INDEF\n5500 10\n", "tembrix: stdstar: s.dat: line 1: no value in column col2"},
      {"0 10\n5500 10\n", "tembrix: stdstar: s.dat: line 1: wavelength 0 is not above 0"},
      {"5460 10\n", "tembrix: stdstar: s.dat: 1 rows; fluxgain needs at least 2"},
      // Magnitudes no star has: placeholders and slips whose flux would
      // be 0 or huge.
      {"5460 10\n5500 500\n", "tembrix: stdstar: s.dat: line 2: AB magnitude 500 lies outside -30 to 40, where stars are"},
      {"5460 -31\n5500 10\n", "tembrix: stdstar: s.dat: line 1: AB magnitude -31 lies outside -30 to 40, where stars are"},
      {"5460 inf\n5500 10\n",
       "tembrix: stdstar: s.dat: line 1: column col2: inf: a table keeps no infinities (it reads them back as nulls)"},
  };
  // Each case gets its own folder, so the listing check sees only that case's files.
  for (const auto& c : cases) {
    TempDir d;
    testsupport::write_text(d.file("s.dat"), c.text);
    expect_refused(d, {"stdstar", "s.dat", "-o", "star"}, c.line);
  }
}

// ---- multispec ------------------------------------------------------------------

// A FITS image written byte by byte, as another tool would: 80-character
// cards, 2880-byte blocks, big-endian single floats.
std::string integer_card(const std::string& key, long long v) {
  // Builds a fixed-format integer card: the key padded to 8 characters, then "= ", then the value
  // right-aligned in 20 characters, ending at column 30. For example NAXIS1 = 40 gives "NAXIS1  =
  // " followed by 18 blanks and "40". Keys must be at most 8 characters and values at most 20.
  std::string text = std::to_string(v);
  return key + std::string(8 - key.size(), ' ') + "= " + std::string(20 - text.size(), ' ') + text;
}

// Writes a primary header and single-float data without the library under test, so the import
// reads a file it did not write.
void write_plain_image(const std::string& path, const std::vector<std::string>& extra_cards,
                       const std::vector<long long>& axes, const std::vector<float>& pixels) {
  // BITPIX -32 declares IEEE single-precision floats.
  std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  =                  -32",
                                    integer_card("NAXIS", static_cast<long long>(axes.size()))};
  // axes[0] becomes NAXIS1, the axis that varies fastest in the pixel order.
  for (std::size_t i = 0; i < axes.size(); ++i) cards.push_back(integer_card("NAXIS" + std::to_string(i + 1), axes[i]));
  // The extra cards follow the mandatory ones, and END closes the header.
  cards.insert(cards.end(), extra_cards.begin(), extra_cards.end());
  cards.push_back("END");
  std::string bytes;
  // Each card is padded with blanks to 80 characters, so no card may be longer than 80.
  for (const std::string& c : cards) bytes += c + std::string(80 - c.size(), ' ');
  // Blanks pad the header to a whole 2880-byte block; the outer % 2880 adds nothing when it
  // already fills one. Six cards, for example, are 480 bytes and get 2400 blanks.
  bytes.append((2880 - bytes.size() % 2880) % 2880, ' ');
  for (float p : pixels) {
    std::uint32_t u;
    // Copying the float's bits into a 32-bit integer and writing the high byte first gives
    // big-endian order on any host.
    std::memcpy(&u, &p, 4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((u >> shift) & 0xFF);
  }
  // The data block is padded with zero bytes rather than blanks.
  bytes.append((2880 - bytes.size() % 2880) % 2880, '\0');
  testsupport::write_text(path, bytes);
}

// An IRAF echelle spectrum of three orders of 40 pixels; WAT2_001 ends on
// the blank between two numbers of spec2.
const char kWat2[] =
    "wtype=multispec spec1 = \"1 101 0 4000.5 0.05 40 0 10 20\" spec2 = \"2 102 0 4090.25 0.05 38 0 30.25 40.75\" "
    "spec3 = \"3 103 0 4180.5 0.05 40 0 50 60\"";

// Builds the header cards of a three-order IRAF echelle image. Each spec string holds aperture,
// beam, dispersion type, first wavelength, step, pixel count, redshift and aperture limits, in
// IRAF's multispec order.
std::vector<std::string> iraf_cards() {
  std::string wat2 = kWat2;
  std::vector<std::string> cards = {
      "OBJECT  = 'HD 12345'", "EXPTIME =               1200.5", "WCSDIM  =                    2",
      "CTYPE1  = 'MULTISPE'", "CTYPE2  = 'MULTISPE'", "CDELT1  =                   1.", "CD1_1   =                   1.",
      "LTM1_1  =                   1.", "WAT0_001= 'system=multispec'",
      "WAT1_001= 'wtype=multispec label=Wavelength units=angstroms'"};
  // The WAT2 text is cut into 68-character pieces, one per card.
  for (std::size_t k = 0; k * 68 < wat2.size(); ++k) {
    // Trailing blanks of each piece are dropped, so a reader has to pad each value back to 68
    // characters to keep numbers apart across a card boundary.
    std::string piece = wat2.substr(k * 68, 68);
    while (piece.back() == ' ') piece.pop_back();
    cards.push_back("WAT2_00" + std::to_string(k + 1) + "= '" + piece + "'");
  }
  return cards;
}

// Pixel i holds 0.25 i - 3 (0 gives -3, 12 gives 0, 119 gives 26.75). Every value is exact in a
// float, so pixel comparisons can use equality.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<float>(i) * 0.25f - 3.0f;
  return p;
}

// Returns the first descriptor with that name, or nullptr when the frame has none.
const tembrix::FrameDescriptor* descriptor(const tembrix::FrameDescription& f, const std::string& name) {
  for (const tembrix::FrameDescriptor& d : f.descriptors)
    if (d.name == name) return &d;
  return nullptr;
}

TEST(Multispec, AnIrafImageImportsToAnOrderFrameAndBack) {
  TempDir dir;
  // Characters 66 and 67 are "2 " and character 68 starts the next card with "1". The blank at the
  // end of WAT2_001 is trimmed, so this test depends on the reader restoring it.
  ASSERT_EQ(std::string(kWat2).substr(66, 3), "2 1");
  std::vector<float> pixels = ramp(120);
  // 40 pixels per order along NAXIS1 and 3 orders along NAXIS2.
  write_plain_image(dir.file("ec.fits"), iraf_cards(), {40, 3}, pixels);
  ChildResult r = tembrix_in(dir, {"multispec", "import", "ec.fits", "-o", "ec_frame"});
  expect_ok(r);
  // The summary takes its step and start from spec1.
  EXPECT_EQ(r.out, "ec_frame.fits: 3 orders of 40 pixels, step 0.05 A, from 4000.5 A\n");
  tembrix::FrameDescription f = tembrix::describe_frame(dir.file("ec_frame"));
  EXPECT_EQ(f.npix, (std::vector<long long>{40, 3}));
  // The second axis counts orders, so its step and start are 1.
  EXPECT_EQ(f.step, (std::vector<double>{0.05, 1}));
  EXPECT_EQ(f.start, (std::vector<double>{4000.5, 1}));
  ASSERT_NE(descriptor(f, "WSTART"), nullptr);
  // WSTART holds each spec's first wavelength.
  EXPECT_EQ(descriptor(f, "WSTART")->numbers, (std::vector<double>{4000.5, 4090.25, 4180.5}));
  EXPECT_EQ(descriptor(f, "NPTOT")->type, 'I');
  // spec2 declares 38 pixels in a 40-pixel row, and NPTOT keeps that per-order count.
  EXPECT_EQ(descriptor(f, "NPTOT")->numbers, (std::vector<double>{40, 38, 40}));
  EXPECT_EQ(descriptor(f, "BEAM")->numbers, (std::vector<double>{101, 102, 103}));
  // IRAF numbers an echelle spectrum's beams by its orders.
  ASSERT_NE(descriptor(f, "ORDER"), nullptr);
  EXPECT_EQ(descriptor(f, "ORDER")->type, 'I');
  // ORDER copies the beam numbers and is an integer descriptor.
  EXPECT_EQ(descriptor(f, "ORDER")->numbers, (std::vector<double>{101, 102, 103}));
  // The OBJECT card becomes the IDENT descriptor.
  EXPECT_EQ(descriptor(f, "IDENT")->text, "HD 12345");
  // Of the image's extra cards only EXPTIME remains. The others are taken up into descriptors or
  // replaced by the frame's own coordinates.
  EXPECT_EQ(f.header_cards, std::vector<std::string>{"EXPTIME =               1200.5"});
  // Pixels come through unchanged, row for row.
  EXPECT_EQ(tembrix::read_pixels(dir.file("ec_frame")), pixels);

  // Back to multispec, and in again: the same orders, pixels and cards.
  expect_ok(tembrix_in(dir, {"multispec", "export", "ec_frame", "-o", "ec_out.fits"}));
  // The exported image is run through the helper, and its report of errors must be empty.
  EXPECT_EQ(envtest::fitsverify_errors(dir.file("ec_out.fits")), "");
  tembrix::FrameDescription out = tembrix::describe_frame(dir.file("ec_out.fits"));
  // The exported image uses the pixel-based step 1 on both axes; wavelengths travel in the WAT2
  // specs.
  EXPECT_EQ(out.step, (std::vector<double>{1, 1}));
  EXPECT_EQ(descriptor(out, "WSTART"), nullptr);  // no program takes it for an order frame
  // Importing the export must rebuild the frame read from the first image.
  expect_ok(tembrix_in(dir, {"multispec", "import", "ec_out.fits", "-o", "again"}));
  tembrix::FrameDescription again = tembrix::describe_frame(dir.file("again"));
  // The exported image carries no ORDER descriptor; the re-imported frame gets ORDER again from
  // the beams.
  EXPECT_EQ(descriptor(out, "ORDER"), nullptr);
  // Each descriptor is compared as numbers and as text, since a descriptor holds one or the other.
  for (const char* name : {"WSTART", "NPTOT", "ORDER", "APERTURE", "BEAM", "APLOW", "APHIGH", "IDENT", "STEP", "START"}) {
    ASSERT_NE(descriptor(again, name), nullptr) << name;
    EXPECT_EQ(descriptor(again, name)->numbers, descriptor(f, name)->numbers) << name;
    EXPECT_EQ(descriptor(again, name)->text, descriptor(f, name)->text) << name;
  }
  // Cards not turned into descriptors survive both trips as well.
  EXPECT_EQ(again.header_cards, f.header_cards);
  EXPECT_EQ(tembrix::read_pixels(dir.file("again")), pixels);
}

TEST(Multispec, TheEchelleOrdersBecomeAperturesAndBeamsAndComeBack) {
  // A frame of the suite's programs (rebin's, fluxapply's) numbers its
  // rows by ORDER: the export writes them as IRAF's aperture and beam
  // numbers, the import gives them back as ORDER.
  TempDir dir;
  tembrix::FrameDescription f;
  // Ten pixels in each of two rows.
  f.npix = {10, 2};
  f.start = {6226.32, 1};
  f.step = {0.04, 1};
  // Descriptors are given as name, type, numbers and text. The second order starts at a shorter
  // wavelength than the first, which is allowed.
  f.descriptors.push_back({"WSTART", 'D', {6226.32, 6153.92}, ""});
  // The second row declares only 9 valid pixels.
  f.descriptors.push_back({"NPTOT", 'I', {10, 9}, ""});
  f.descriptors.push_back({"ORDER", 'I', {85, 86}, ""});
  // 20 pixels fill the 10 by 2 frame.
  tembrix::write_frame(dir.file("cal"), f, ramp(20));
  expect_ok(tembrix_in(dir, {"multispec", "export", "cal", "-o", "cal_ms"}));
  std::string wat2;
  // Collects the WAT2 values: substr(11) skips "WAT2_00n= '" and the last quote ends the value.
  // The pieces are joined as they are, without padding.
  for (const std::string& c : tembrix::describe_frame(dir.file("cal_ms")).header_cards)
    if (c.compare(0, 5, "WAT2_") == 0) wat2 += c.substr(11, c.rfind('\'') - 11);
  // ORDER 85 becomes both aperture and beam, dispersion type 0 is linear, and the start, step and
  // pixel count come from WSTART, STEP and NPTOT.
  EXPECT_NE(wat2.find("spec1 = \"85 85 0 6226.32 0.04 10 "), std::string::npos) << wat2;
  EXPECT_NE(wat2.find("spec2 = \"86 86 0 6153.92 0.04 9 "), std::string::npos) << wat2;
  expect_ok(tembrix_in(dir, {"multispec", "import", "cal_ms", "-o", "back"}));
  const tembrix::FrameDescription back = tembrix::describe_frame(dir.file("back"));
  ASSERT_NE(descriptor(back, "ORDER"), nullptr);
  // The import turns the beam numbers back into ORDER.
  EXPECT_EQ(descriptor(back, "ORDER")->numbers, (std::vector<double>{85, 86}));
}

// apall's extra bands (spectrum, raw spectrum, background, sigma) lie one
// after the other along NAXIS3: one of them becomes the frame.
TEST(Multispec, ABandOfAThreeDimensionalImage) {
  TempDir dir;
  // 40 x 3 x 2 = 240 pixels, two bands of 120 each.
  std::vector<float> pixels = ramp(240);
  write_plain_image(dir.file("bands.fits"), iraf_cards(), {40, 3, 2}, pixels);
  // With more than one band the command asks for --band instead of guessing one.
  expect_refused(dir, {"multispec", "import", "bands.fits", "-o", "x"},
                 "tembrix: multispec import: bands.fits holds 2 bands (NAXIS3 = 2); choose one with --band N");
  // Band numbers run from 1 to NAXIS3.
  expect_refused(dir, {"multispec", "import", "bands.fits", "--band", "3", "-o", "x"},
                 "tembrix: multispec import: --band 3: bands.fits has bands 1 to 2");
  expect_ok(tembrix_in(dir, {"multispec", "import", "bands.fits", "--band", "2", "-o", "band2"}));
  // NAXIS3 varies slowest, so band 2 begins 40 x 3 = 120 pixels in.
  EXPECT_EQ(tembrix::read_pixels(dir.file("band2")), std::vector<float>(pixels.begin() + 120, pixels.end()));
  // The chosen band keeps the two image axes.
  EXPECT_EQ(tembrix::describe_frame(dir.file("band2")).npix, (std::vector<long long>{40, 3}));
}

TEST(Multispec, ImportRefusesWhatAnOrderFrameCannotHold) {
  TempDir dir;
  // The cards are edited in place before the file is written; spec1 lies wholly inside WAT2_001.
  std::vector<std::string> cards = iraf_cards();
  for (std::string& c : cards)
    if (c.compare(0, 8, "WAT2_001") == 0) c.replace(c.find("\"1 101 0 "), 9, "\"1 101 2 ");
  write_plain_image(dir.file("nonlinear.fits"), cards, {40, 3}, ramp(120));
  expect_refused(dir, {"multispec", "import", "nonlinear.fits", "-o", "x"},
                 "tembrix: multispec import: nonlinear.fits: spec1: non-linear dispersion (type 2); the order frame needs a linear wavelength step, and "
                     "rebinning is outside this system");
  // No wavelength step, or wavelengths below 0: the flux programs would
  // make an all-zero order of it.
  struct {
    // Replacement values for spec1 with the reason each is refused.
    const char* values;
    const char* reason;
  } orders[] = {
      {"1 101 0 4000.5 0 40 0 10 20", "step dw = 0 is not above 0; an order's wavelengths must increase from pixel to pixel"},
      {"1 101 0 -6000 0.05 40 0 10 20", "w1 = -6000 is not above 0, as every wavelength is"},
  };
  // The replacements are no longer than the 30 characters they replace, so WAT2_001 stays within
  // 80 characters.
  for (const auto& o : orders) {
    cards = iraf_cards();
    for (std::string& c : cards)
      if (c.compare(0, 8, "WAT2_001") == 0) c.replace(c.find("1 101 0 4000.5 0.05 40 0 10 20"), 30, o.values);
    // The same file name is rewritten for each case.
    write_plain_image(dir.file("steps.fits"), cards, {40, 3}, ramp(120));
    expect_refused(dir, {"multispec", "import", "steps.fits", "-o", "x"},
                   std::string("tembrix: multispec import: steps.fits: spec1: ") + o.reason);
  }
  // An image with no extra cards lacks the WAT0_001 card that marks multispec coordinates.
  write_plain_image(dir.file("plain.fits"), {}, {40, 3}, ramp(120));
  expect_refused(dir, {"multispec", "import", "plain.fits", "-o", "x"},
                 "tembrix: multispec import: plain.fits: no WAT0_001 card: not an image with IRAF's multispec world coordinates");
}

TEST(Multispec, ExportNeedsAnOrderFrameOfOneRowPerOrder) {
  TempDir dir;
  tembrix::FrameDescription f;
  // Four rows, but WSTART below gives only two values.
  f.npix = {10, 4};
  f.start = {4000, 1};
  f.step = {0.1, 1};
  f.descriptors.push_back({"WSTART", 'D', {4000, 4100}, ""});
  f.descriptors.push_back({"NPTOT", 'I', {10, 10}, ""});
  // 40 pixels fill the 10 by 4 frame.
  tembrix::write_frame(dir.file("rows"), f, std::vector<float>(40, 1.0f));
  expect_refused(dir, {"multispec", "export", "rows", "-o", "x"},
                 "tembrix: multispec export: rows.fits: WSTART has 2 values for 4 rows; only frames of one row per order can be exported");
  // Dropping WSTART, the first descriptor, leaves a frame that is not an order frame.
  f.descriptors.erase(f.descriptors.begin());
  tembrix::write_frame(dir.file("plain"), f, std::vector<float>(40, 1.0f));
  expect_refused(dir, {"multispec", "export", "plain", "-o", "x"},
                 "tembrix: multispec export: plain.fits: no descriptor WSTART: not an echelle order frame");
  // 20 by 2 still holds the 40 pixels, and WSTART now has one value per row, so only the output
  // name is refused.
  f.npix = {20, 2};
  f.descriptors.push_back({"WSTART", 'D', {4000, 4100}, ""});
  tembrix::write_frame(dir.file("ok"), f, std::vector<float>(40, 1.0f));
  expect_refused(dir, {"multispec", "export", "ok", "-o", "ok"},
                 "tembrix: multispec export: ok.fits is the frame itself; name another file");
  // What multispec import would refuse is not exported.
  f.step = {0, 1};
  // A zero wavelength step in the frame is refused before export, with the message naming STEP(1).
  tembrix::write_frame(dir.file("flat"), f, std::vector<float>(40, 1.0f));
  expect_refused(dir, {"multispec", "export", "flat", "-o", "x"},
                 "tembrix: multispec export: flat.fits: STEP(1) = 0 is not above 0; an order's wavelengths must "
                 "increase from pixel to pixel");
}

// Every import refuses to write over its own input, as the exports do; the
// input stays as it was.
TEST(Bridges, NoImportWritesOverItsInput) {
  // All three inputs share one folder; each case compares its input's bytes before and after.
  TempDir dir;
  testsupport::write_text(dir.file("lines.dat"), "4000.5\n4010.25\n");
  testsupport::write_text(dir.file("star.dat"), "5460 10\n5500 10.5\n");
  write_plain_image(dir.file("ec.fits"), iraf_cards(), {40, 3}, ramp(120));
  struct {
    std::vector<std::string> args;
    const char* input;
    // "./star.dat" is spelled differently from the input and is still refused, so the names are
    // compared as files, not as strings. "ec" becomes ec.fits, which is the input.
    const char* line;
  } cases[] = {
      {{"table", "import", "lines.dat", "-o", "lines.dat"}, "lines.dat",
       "tembrix: table import: lines.dat is the text file itself; name another table"},
      {{"stdstar", "star.dat", "-o", "./star.dat"}, "star.dat",
       "tembrix: stdstar: ./star.dat is the standard-star file itself; name another table"},
      {{"multispec", "import", "ec.fits", "-o", "ec"}, "ec.fits",
       "tembrix: multispec import: ec.fits is the image itself; name another frame"},
  };
  for (const auto& c : cases) {
    std::string before = testsupport::read_text(dir.file(c.input));
    expect_refused(dir, c.args, c.line);
    // The input's bytes must be unchanged after the refusal.
    EXPECT_EQ(testsupport::read_text(dir.file(c.input)), before) << c.input;
  }
}

// A frame's descriptors read as a table: select and export refuse a frame
// and leave it as it was.
TEST(Bridges, TableCommandsRefuseAFrame) {
  TempDir dir;
  write_plain_image(dir.file("ec.fits"), iraf_cards(), {40, 3}, ramp(120));
  // The frame comes from a real import, so it is a frame file rather than a table file.
  expect_ok(tembrix_in(dir, {"multispec", "import", "ec.fits", "-o", "frame"}));
  std::string before = testsupport::read_text(dir.file("frame.fits"));
  // Both commands recognise the frame and refuse it; the file's bytes are compared after both.
  expect_refused(dir, {"table", "select", "frame", "all"}, "tembrix: table select: frame.fits is a frame, not a table");
  expect_refused(dir, {"table", "export", "frame"}, "tembrix: table export: frame.fits is a frame, not a table");
  EXPECT_EQ(testsupport::read_text(dir.file("frame.fits")), before);
}

// Control characters that came with the input reach the terminal as
// visible escapes; printable UTF-8 stays as it is.
TEST(Bridges, MessagesShowControlCharactersEscaped) {
  TempDir dir;
  // The first label holds a tab, which the message shows as backslash-t.
  testsupport::write_text(dir.file("tab.csv"), "a\tb,c\n1,2\n");
  TableContents t;
  t.rows = 1;
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, {4000}));
  tembrix::write_table(dir.file("lines"), t);
  struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"table", "import", "tab.csv", "-o", "x"},
       "tembrix: table import: tab.csv: line 1: label of column 1 \"a\\tb\" holds a character that is not printable "
       "ASCII"},
      {{"table", "select", "lines", "lambda \x1b[2J> 1"}, "tembrix: table select: position 8: unexpected character '\\x1b'"},
      {{"table", "select", "lines", "\"\x9b\xc3\xa9\" > 1"},
       "tembrix: table select: position 1: no column \\x9b\xc3\xa9 in lines.fits"},
      {{"table", "import", "\xc3\xa9toile\r.dat", "-o", "x"},
       "tembrix: table import: \xc3\xa9toile\\r.dat: cannot read: No such file or directory"},
  };
  // Each case runs in the same folder; no refusal may add a file to it.
  for (const auto& c : cases) expect_refused(dir, c.args, c.line);
}

// An independent reader: astropy joins the WAT2 cards of an exported image
// as IRAF's own readers do (each padded to 68) and finds the specs.
TEST(Multispec, AstropyReadsTheExportedWavelengths) {
  // The test is skipped, not failed, when python3 cannot import astropy.
  if (std::system("/usr/bin/python3 -c 'import astropy' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-astropy";
  TempDir dir;
  write_plain_image(dir.file("ec.fits"), iraf_cards(), {40, 3}, ramp(120));
  expect_ok(tembrix_in(dir, {"multispec", "import", "ec.fits", "-o", "frame"}));
  expect_ok(tembrix_in(dir, {"multispec", "export", "frame", "-o", "out.fits"}));
  // The script sorts the WAT2 keys and pads each value to 68 characters with '%-68s', so blanks
  // trimmed at card ends come back before the specN strings are matched. For each spec it prints
  // the spec number, first wavelength, step and pixel count, then CTYPE1 and NAXIS1.
  testsupport::write_text(dir.file("read.py"),
                          "import re, sys\n"
                          "from astropy.io import fits\n"
                          "h = fits.getheader(sys.argv[1])\n"
                          "wat = ''.join('%-68s' % h[k] for k in sorted(k for k in h if k.startswith('WAT2_')))\n"
                          "for n, s in re.findall(r'[a-z]+(\\d+) = \"([^\"]*)\"', wat):\n"
                          "    v = s.split()\n"
                          "    print(n, v[3], v[4], v[5], h['CTYPE1'], h['NAXIS1'])\n");
  // The script runs directly, outside tembrix_in, with only its file and the exported image as
  // arguments.
  ChildResult r = testsupport::run_command({"/usr/bin/python3", dir.file("read.py"), dir.file("out.fits")});
  EXPECT_EQ(r.status, 0) << r.err;
  // spec2 keeps its 38 valid pixels although NAXIS1 is 40 for every row.
  EXPECT_EQ(r.out,
            "1 4000.5 0.05 40 MULTISPE 40\n"
            "2 4090.25 0.05 38 MULTISPE 40\n"
            "3 4180.5 0.05 40 MULTISPE 40\n");
}

}  // namespace
