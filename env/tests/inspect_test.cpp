// The inspection calls: whole tables written and read back (also through
// the programs' element calls), their refusals and frame descriptions.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "env/tests/fits_plain.h"
#include "env/tests/foreign_files.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using tembrix::ColumnType;
using tembrix::TableColumn;
using tembrix::TableContents;
using testsupport::TempDir;

const double kNaN = std::nan("");

using envtest::line_table;

TEST(WholeTables, WrittenTableReadsBackAsWritten) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::write_table(dir.file("lines"), line_table());
  TableContents back = tembrix::read_table(dir.file("lines"));
  EXPECT_EQ(back.file, dir.file("lines.fits"));
  EXPECT_EQ(back.rows, 3);
  ASSERT_EQ(back.columns.size(), 4u);
  const TableColumn &order = back.columns[0], &x = back.columns[1], &lambda = back.columns[2],
                    &ion = back.columns[3];
  EXPECT_EQ(order.label, "order");
  EXPECT_EQ(order.type, ColumnType::Int);
  EXPECT_EQ(order.unit, "order");
  EXPECT_EQ(order.format, "I4");
  EXPECT_EQ(order.fits_form, "1J");
  EXPECT_EQ(order.numbers[0], 101);
  EXPECT_EQ(order.numbers[2], -7);
  EXPECT_EQ(order.nulls, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(std::isnan(order.numbers[1]));
  EXPECT_EQ(x.label, "X");  // the leading ':' is not part of the label
  EXPECT_EQ(x.type, ColumnType::Float);
  EXPECT_EQ(x.numbers[0], static_cast<double>(1.0f / 3.0f));  // stored as the nearest float
  EXPECT_EQ(x.numbers[1], 2.5);
  EXPECT_EQ(x.nulls, (std::vector<bool>{false, false, true}));  // NaN is the null
  EXPECT_EQ(lambda.type, ColumnType::Double);
  EXPECT_EQ(lambda.numbers[0], 4000.125);
  EXPECT_EQ(lambda.numbers[2], -1e-300);
  EXPECT_EQ(lambda.nulls, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(ion.type, ColumnType::Text);
  EXPECT_EQ(ion.fits_form, "8A");  // as wide as the longest text
  EXPECT_EQ(ion.format, "A10");
  // Leading blanks and quotes stay; trailing blanks are not significant in FITS.
  EXPECT_EQ(ion.texts, (std::vector<std::string>{"Th I", "", "  it's"}));
  EXPECT_EQ(back.selected, (std::vector<bool>{true, false, true}));
}

TEST(WholeTables, VariableLengthTextsAndOtherToolsTypes) {
  TempDir dir;
  envtest::write_variable_table(dir.file("v.fits"));
  TableContents t = tembrix::read_table(dir.file("v.fits"));
  ASSERT_EQ(t.columns.size(), 5u);
  EXPECT_EQ(t.columns[0].type, ColumnType::Text);  // 1PA: one string per row, of its own length
  EXPECT_EQ(t.columns[0].texts, (std::vector<std::string>{"short", "a longer name", ""}));
  EXPECT_EQ(t.columns[1].type, ColumnType::Other);  // numbers of varying count: not single numbers
  EXPECT_EQ(t.columns[1].fits_form, "1PJ(3)");
  EXPECT_EQ(t.columns[2].type, ColumnType::Other);
  EXPECT_EQ(t.columns[3].type, ColumnType::Double);  // unsigned 32-bit through TZERO
  EXPECT_EQ(t.columns[3].numbers, (std::vector<double>{1, 3000000000.0, 4294967295.0}));
  EXPECT_EQ(t.columns[4].type, ColumnType::Int);  // bytes
  EXPECT_EQ(t.columns[4].numbers, (std::vector<double>{0, 1, 255}));
  EXPECT_EQ(t.selected, (std::vector<bool>{true, true, true}));
}

TEST(WholeTables, ProgramsSeeWhatWasWritten) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::write_table(dir.file("lines"), line_table());
  int tid = 0, ncol = 0, nrow = 0, col = 0, null = 0, i = 0, sel = 0;
  float f = 0;
  double d = 0;
  TCTOPN(dir.file("lines").c_str(), 0, &tid);
  TCIGET(tid, &ncol, &nrow, nullptr, nullptr, nullptr);
  EXPECT_EQ(ncol, 4);
  EXPECT_EQ(nrow, 3);
  TCERDI(tid, 2, 1, &i, &null);
  EXPECT_EQ(null, 1);
  EXPECT_EQ(i, INT_MIN);
  TCCSER(tid, ":x", &col);
  TCERDR(tid, 1, col, &f, &null);
  EXPECT_EQ(f, 1.0f / 3.0f);
  TCERDD(tid, 3, 3, &d, &null);
  EXPECT_EQ(d, -1e-300);
  TCSGET(tid, 2, &sel);
  EXPECT_EQ(sel, 0);
  TCTCLO(tid);
}

TEST(WholeTables, FilesPassFitsverify) {
  if (!envtest::fitsverify_available()) GTEST_SKIP() << "fitsverify is not installed";
  TempDir dir;
  envtest::outside_a_run();
  tembrix::write_table(dir.file("lines"), line_table());
  TableContents empty;
  empty.columns.push_back(tembrix::text_column("name", {}));
  empty.columns.push_back(tembrix::number_column("n", ColumnType::Int, {}));
  tembrix::write_table(dir.file("empty"), empty);
  TableContents texts;
  texts.rows = 2;
  texts.columns.push_back(tembrix::text_column("a", {"", ""}));  // one blank character wide
  texts.columns.push_back(tembrix::text_column("b", {"x", std::string(200, 'y')}, "", "A200"));
  tembrix::write_table(dir.file("texts"), texts);
  for (const char* name : {"lines.fits", "empty.fits", "texts.fits"})
    EXPECT_EQ(envtest::fitsverify_errors(dir.file(name)), "") << name;
  EXPECT_EQ(tembrix::read_table(dir.file("texts")).columns[1].texts[1], std::string(200, 'y'));
}

TEST(WholeTables, OutputOfARunWaitsForSCSEPI) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    tembrix::write_table(dir.file("lines"), line_table());
    std::printf("%s\n", testsupport::file_exists(dir.file("lines.fits")) ? "early" : "waiting");
    SCSEPI();
    std::printf("%s\n", testsupport::file_exists(dir.file("lines.fits")) ? "there" : "missing");
  });
  EXPECT_EQ(r.out, "waiting\nthere\n") << r.err;
}

// ---- refusals -------------------------------------------------------------------

struct WriteCase {
  const char* title;
  void (*spoil)(TableContents& t);
  const char* message;  // after "envtest: DIR/t.fits: "
};

const WriteCase kWriteCases[] = {
    {"too few numbers", [](TableContents& t) { t.columns[2].numbers.pop_back(); },
     "column lambda: numbers has 2 entries for 3 rows"},
    {"nulls of another length", [](TableContents& t) { t.columns[0].nulls.push_back(false); },
     "column order: nulls has 4 entries for 3 rows"},
    {"too many texts", [](TableContents& t) { t.columns[3].texts.push_back("x"); },
     "column ion: texts has 4 entries for 3 rows"},
    {"selection of another length", [](TableContents& t) { t.selected.pop_back(); },
     "selected has 2 entries for 3 rows"},
    {"negative row count", [](TableContents& t) { t.rows = -1; }, "rows is -1, not a row count from 0 to 2147483647"},
    {"label taken", [](TableContents& t) { t.columns[2].label = "ORDER"; }, "column ORDER exists already"},
    {"label reserved", [](TableContents& t) { t.columns[2].label = "_select"; },
     "the label _SELECT is reserved for the selection"},
    {"no label", [](TableContents& t) { t.columns[2].label = " : "; }, "a new column needs a label"},
    // The message shows the tab escaped, as every fatal line shows control characters.
    {"label with a tab", [](TableContents& t) { t.columns[2].label = "a\tb"; },
     "the label a\\tb holds the character code 9, which FITS does not allow"},
    {"fraction in an int column", [](TableContents& t) { t.columns[0].numbers[2] = 2.5; },
     "column order, row 3: 2.500000 is not an integer above -2147483648 up to 2147483647"},
    {"int null value as a number", [](TableContents& t) { t.columns[0].numbers[0] = INT_MIN; },
     "column order, row 1: -2147483648.000000 is not an integer above -2147483648 up to 2147483647"},
    {"text beyond ASCII", [](TableContents& t) { t.columns[3].texts[1] = "\xc3\xa9"; },
     "column ion, row 2: the character code 195 is not allowed in a FITS string"},
    {"number format for text", [](TableContents& t) { t.columns[3].format = "F8.2"; },
     "column ion: display format F8.2 does not suit a text column"},
    {"text format for numbers", [](TableContents& t) { t.columns[2].format = "A8"; },
     "column lambda: display format A8 does not suit a double column"},
    {"integer format for floats", [](TableContents& t) { t.columns[1].format = "I4.2"; },
     "column X: display format I4.2 does not suit a float column"},
    {"other kind of column", [](TableContents& t) { t.columns[1].type = ColumnType::Other; },
     "column :X: only Int, Float, Double and Text columns can be written"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

class WholeTableRefusals : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WholeTableRefusals, OneLineAndNothingWritten) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    SCSEPI();
    TableContents t = line_table();
    GetParam().spoil(t);
    tembrix::write_table(dir.file("t"), t);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "envtest: " + dir.file("t.fits") + ": " + GetParam().message + "\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeTableRefusals, ::testing::ValuesIn(kWriteCases), testsupport::ParamName());

// ---- frames and kinds --------------------------------------------------------------

TEST(FrameDescription, GeometryDescriptorsAndCards) {
  TempDir dir;
  {
    envtest::PlainFits p = envtest::PlainFits::create(dir.file("star.fits"));
    long naxes[2] = {3, 2};
    double crval1 = 4000.5, cdelt1 = 0.25, exptime = 1200.5;
    fits_create_img(p.f, FLOAT_IMG, 2, naxes, &p.status);
    fits_write_key(p.f, TDOUBLE, "CRVAL1", &crval1, nullptr, &p.status);
    fits_write_key(p.f, TDOUBLE, "CDELT1", &cdelt1, nullptr, &p.status);
    fits_write_key(p.f, TSTRING, "OBJECT", const_cast<char*>("HD 60753"), nullptr, &p.status);
    fits_write_key(p.f, TDOUBLE, "EXPTIME", &exptime, "seconds", &p.status);
    fits_write_history(p.f, "flat-fielded", &p.status);
    p.ok();
  }
  envtest::outside_a_run();
  tembrix::FrameDescription d = tembrix::describe_frame(dir.file("star"));
  EXPECT_EQ(d.file, dir.file("star.fits"));
  EXPECT_EQ(d.bitpix, -32);
  EXPECT_EQ(d.pixels, 6);
  EXPECT_EQ(d.npix, (std::vector<long long>{3, 2}));
  // No CRPIX: the FITS default 0 puts pixel 1 one step after CRVAL.
  EXPECT_EQ(d.start, (std::vector<double>{4000.75, 1.0}));
  EXPECT_EQ(d.step, (std::vector<double>{0.25, 1.0}));
  std::vector<std::string> names;
  for (const tembrix::FrameDescriptor& e : d.descriptors) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"NAXIS", "NPIX", "START", "STEP", "IDENT"}));
  EXPECT_EQ(d.descriptors[4].type, 'C');
  EXPECT_EQ(d.descriptors[4].text, "HD 60753");
  ASSERT_EQ(d.header_cards.size(), 2u);
  EXPECT_EQ(d.header_cards[0], "EXPTIME =               1200.5 / seconds");
  EXPECT_EQ(d.header_cards[1], "HISTORY flat-fielded");
}

TEST(FileKinds, FrameTableOrNeither) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::write_table(dir.file("lines"), line_table());
  int id = 0;
  SCFCRE(dir.file("flux").c_str(), 10, 1, 1, 4, &id);
  SCFCLO(id);
  EXPECT_EQ(tembrix::kind_of(dir.file("lines")), tembrix::FileKind::Table);
  EXPECT_EQ(tembrix::kind_of(dir.file("flux")), tembrix::FileKind::Frame);
  {
    envtest::PlainFits p = envtest::PlainFits::create(dir.file("bare.fits"));
    fits_create_img(p.f, BYTE_IMG, 0, nullptr, &p.status);
    p.ok();
  }
  testsupport::ChildResult r = testsupport::run_in_child([&] { tembrix::kind_of(dir.file("bare")); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "envtest: " + dir.file("bare.fits") +
                ": neither a frame (no pixels) nor a table (no binary table in the first extension)\n");
}

// ---- whole frames -----------------------------------------------------------------

// A frame of 3 x 2 pixels with descriptors of every type and two cards,
// the second long enough to need CONTINUE records.
tembrix::FrameDescription small_frame() {
  tembrix::FrameDescription f;
  f.npix = {3, 2};
  f.start = {4000.5, 1};
  f.step = {0.25, 1};
  f.descriptors = {{"IDENT", 'C', {}, "a star"},
                   {"WSTART", 'D', {4000.5, 4100.1 + 1e-12}, ""},
                   {"NPTOT", 'I', {3, 2}, ""},
                   {"LHCUTS", 'R', {0.1, 2.5}, ""},
                   {"NPIX", 'I', {99}, ""}};  // not written: the geometry is npix
  f.header_cards = {"EXPTIME =               1200.5 / s", "SIMPLE  =                    T",
                    "HISTORY taken on a clear night"};
  return f;
}

TEST(WholeFrame, WrittenAndReadBack) {
  TempDir dir;
  const std::vector<float> pixels = {1.5f, -2.0f, kNaN, 0.0f, 1e30f, -1e-30f};
  envtest::outside_a_run();
  tembrix::write_frame(dir.file("f"), small_frame(), pixels);
  tembrix::FrameDescription d = tembrix::describe_frame(dir.file("f"));
  EXPECT_EQ(d.npix, (std::vector<long long>{3, 2}));
  EXPECT_EQ(d.start, (std::vector<double>{4000.5, 1}));
  EXPECT_EQ(d.step, (std::vector<double>{0.25, 1}));
  std::vector<std::string> names;
  for (const tembrix::FrameDescriptor& x : d.descriptors) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"NAXIS", "NPIX", "START", "STEP", "IDENT", "WSTART", "NPTOT", "LHCUTS"}));
  EXPECT_EQ(d.descriptors[4].text, "a star");
  EXPECT_EQ(d.descriptors[5].numbers, (std::vector<double>{4000.5, 4100.1 + 1e-12}));
  EXPECT_EQ(d.descriptors[7].numbers, (std::vector<double>{0.1f, 2.5f}));
  // SIMPLE describes the layout and is not taken from the cards.
  EXPECT_EQ(d.header_cards, (std::vector<std::string>{"EXPTIME =               1200.5 / s",
                                                      "HISTORY taken on a clear night"}));
  std::vector<float> back = tembrix::read_pixels(dir.file("f"));
  ASSERT_EQ(back.size(), pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    EXPECT_TRUE(back[i] == pixels[i] || (std::isnan(back[i]) && std::isnan(pixels[i]))) << i;
  EXPECT_EQ(envtest::fitsverify_errors(dir.file("f.fits")), "");
}

struct FrameWriteCase {
  const char* title;
  void (*spoil)(tembrix::FrameDescription& f, std::vector<float>& pixels);
  const char* message;  // after "envtest: DIR/f.fits: "
};

const FrameWriteCase kFrameWriteCases[] = {
    {"pixels short", [](tembrix::FrameDescription&, std::vector<float>& p) { p.pop_back(); },
     "5 pixels given for a frame of 6"},
    {"no axes", [](tembrix::FrameDescription& f, std::vector<float>&) { f.npix.clear(); },
     "npix is empty: a frame needs at least one axis"},
    {"axis of 0", [](tembrix::FrameDescription& f, std::vector<float>&) { f.npix[1] = 0; },
     "npix[1] = 0 is not a possible axis length"},
    {"step short", [](tembrix::FrameDescription& f, std::vector<float>&) { f.step.pop_back(); },
     "start and step need 2 values each, as npix has; they have 2 and 1"},
    {"type unknown", [](tembrix::FrameDescription& f, std::vector<float>&) { f.descriptors[1].type = 'X'; },
     "descriptor WSTART: type X is not I, R, D or C"},
    {"fraction in an I descriptor", [](tembrix::FrameDescription& f, std::vector<float>&) { f.descriptors[2].numbers[1] = 2.5; },
     "descriptor NPTOT: element 2 is not a 32-bit integer"},
    {"card too long", [](tembrix::FrameDescription& f, std::vector<float>&) { f.header_cards[0] += std::string(60, ' '); },
     "header card \"EXPTIME ...\" is longer than 80 characters"},
    {"card beyond ASCII", [](tembrix::FrameDescription& f, std::vector<float>&) { f.header_cards[2] += "\xc3\xa9"; },
     "header card \"HISTORY \" holds a character that is not printable ASCII"},
};

void PrintTo(const FrameWriteCase& c, std::ostream* os) { *os << c.title; }

class WholeFrameRefusals : public ::testing::TestWithParam<FrameWriteCase> {};

TEST_P(WholeFrameRefusals, OneLineAndNothingWritten) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    envtest::outside_a_run();
    tembrix::FrameDescription f = small_frame();
    std::vector<float> pixels(6, 1.0f);
    GetParam().spoil(f, pixels);
    tembrix::write_frame(dir.file("f"), f, pixels);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "envtest: " + dir.file("f.fits") + ": " + GetParam().message + "\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFrameRefusals, ::testing::ValuesIn(kFrameWriteCases), testsupport::ParamName());

}  // namespace
