// The bridges' codecs in process: AB magnitudes as fluxes, numbers as text,
// text tables, the row-selection language and IRAF's multispec cards.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridges/ab_flux.h"
#include "bridges/bridge_error.h"
#include "bridges/multispec_wcs.h"
#include "bridges/numbers.h"
#include "bridges/row_select.h"
#include "bridges/text_table.h"
#include "env/inspect.h"
#include "testsupport/param_name.h"

namespace {

using tembrix::ColumnType;
using tembrix::TableColumn;
using tembrix::TableContents;
using tembrix_bridges::BridgeError;
using tembrix_bridges::MultispecOrder;

// memcmp on the bit patterns tells -0.0 from 0.0, which == treats as equal, so round trips are
// checked to the last bit and the sign.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- numbers ------------------------------------------------------------------

// ---- AB magnitudes ------------------------------------------------------

struct AbCase {
  const char* name;
  // flux is f_lambda in units of 1e-16, the scale passed to ab_flux below.
  double ab, lambda, flux;
};

// Expected values from f_nu = 10^(-0.4 (ab + 48.6)), f_lambda = f_nu c /
// lambda^2 / 1e-16, worked out in 30-digit decimal arithmetic.  Magnitude
// 0 is 3631 Jy, 3.598e-9 erg cm-2 s-1 A-1 at 5500 A.
const AbCase kAbCases[] = {
    {"ZeroAt5500", 0.0, 5500.0, 35982830.5736817541710390},
    {"TenMagnitudesFainter", 10.0, 5500.0, 3598.28305736817541710390},
    {"TwiceTheWavelength", 0.0, 11000.0, 8995707.64342043854275975},
    {"Feige34At5460", 11.13, 5460.0, 1289.54178018966060195454},
};

class AbFlux : public ::testing::TestWithParam<AbCase> {};

// Checked as a ratio within 1e-14 because the expected fluxes span from about 1e3 to 4e7; ten
// magnitudes fainter divides the flux by 1e4 (35982830.57 to 3598.283), and twice the wavelength
// divides it by 4 (to 8995707.64).
TEST_P(AbFlux, MatchesTheDefinition) {
  const AbCase& c = GetParam();
  // pow and three roundings: a few units in the last place.
  EXPECT_NEAR(ab_flux(c.ab, c.lambda, 1e-16) / c.flux, 1.0, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Cases, AbFlux, ::testing::ValuesIn(kAbCases), testsupport::ParamName());

TEST(AbFluxInput, RefusesAWavelengthNotAboveZero) {
  // NaN is refused along with zero and a negative wavelength, so it never yields a flux.
  for (double lambda : {0.0, -5500.0, std::nan("")})
    EXPECT_THROW(ab_flux(10.0, lambda, 1e-16), tembrix_bridges::BridgeError);
}

// 1e15 lies just past the plain range, which ends below 1e15, and keeps its exponent, while
// -2.5e-4 lies inside it and is written plain; 0.1f read as a double needs 17 digits, as a float
// only one.
TEST(ShortestNumber, WritesTheFewestDigitsWithoutAnExponentForOrdinarySizes) {
  struct {
    double v;
    bool single;
    const char* text;
  } cases[] = {
      {3220.0, false, "3220"},          {0.1, false, "0.1"},           {4000.125, false, "4000.125"},
      {1e-20, false, "1e-20"},          {1e15, false, "1e+15"},        {-2.5e-4, false, "-0.00025"},
      {1.0 / 3.0, false, "0.3333333333333333"}, {0.1f, true, "0.1"}, {0.1f, false, "0.10000000149011612"},
      {std::nan(""), false, "NaN"},     {-HUGE_VAL, false, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(tembrix_bridges::shortest_number(c.v, c.single), c.text) << c.text;
}

// Every double reads back bit for bit, near powers of ten (where log10
// may be off by one) and at the ends of the range alike.
TEST(ShortestNumber, ReadsBackBitForBit) {
  // Values beside powers of ten, where floor(log10) may land a decade off, the largest and
  // smallest normal doubles, the smallest subnormal 5e-324, and -0.0, whose sign same_bits checks.
  std::vector<double> values = {0.09999999999999999, 999.9999999999999, 1e-4, std::nextafter(1e-4, 0.0),
                                std::nextafter(1e15, 0.0), DBL_MAX, DBL_MIN, 5e-324, -0.0, 6.62e-27 * 3e10};
  // Adds both neighbours of each power from 1e-5 to 1e15, covering both edges of the range written
  // without an exponent; p gathers rounding as it grows, but nextafter still gives neighbours of
  // p.
  for (double p = 1e-5; p < 1e16; p *= 10) {
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, HUGE_VAL));
  }
  for (double v : values) {
    std::string text = tembrix_bridges::shortest_number(v);
    double back = 0;
    // ASSERT stops at the first text read_decimal refuses, since comparing bits would then mean
    // nothing.
    ASSERT_TRUE(tembrix_bridges::read_decimal(text, back)) << text;
    EXPECT_TRUE(same_bits(back, v)) << text;
  }
}

TEST(ReadDecimal, TakesDecimalFormsOnly) {
  double v = 0;
  // "+.5" and "4000." show that digits on one side of the point are enough.
  for (const char* good : {"1", "-1.5", "+.5", "4000.", "1e3", "1.5E-3"}) EXPECT_TRUE(tembrix_bridges::read_decimal(good, v)) << good;
  // Refused: a sign or point without digits, an exponent without digits, hexadecimal, two points,
  // trailing letters, the words inf and nan, a leading blank, and 1e999, which overflows.
  for (const char* bad : {"", "-", ".", "e5", "1e", "0x10", "1.2.3", "5x", "inf", "nan", " 1", "1e999"})
    EXPECT_FALSE(tembrix_bridges::read_decimal(bad, v)) << bad;
  // 1e999 has the decimal form; read_decimal refuses it only because strtod overflows.
  EXPECT_TRUE(tembrix_bridges::decimal_form("1e999"));
}

// ---- text tables ----------------------------------------------------------------

TableContents parse(const std::string& text, tembrix_bridges::TextTableOptions options = {}) {
  // Every parse names its file t.txt, the prefix of every expected message below.
  return tembrix_bridges::parse_text_table(text, "t.txt", options);
}

TEST(TextTable, ReadsAnIrafLineListWithItsUnit) {
  // A bare number per line has no header, so the column takes the label col1 and its unit from the
  // # units line.
  TableContents t = parse("# units Angstroms\n3184.9486\n3188.2339\n");
  ASSERT_EQ(t.columns.size(), 1u);
  EXPECT_EQ(t.columns[0].label, "col1");
  EXPECT_EQ(t.columns[0].unit, "Angstroms");
  EXPECT_EQ(t.rows, 2);
  EXPECT_EQ(t.columns[0].numbers, (std::vector<double>{3184.9486, 3188.2339}));
}

TEST(TextTable, ReadsBlankSeparatedColumnsWithCommentsTabsAndCrLf) {
  std::vector<long long> lines;
  TableContents t = tembrix_bridges::parse_text_table(
      "\xEF\xBB\xBF# Feige 34\n\n3220.\t10.06\t1.0\r\n  3280. 10.10 1.0   # a remark\n   # only a comment\n3310e0 INDEF 1\n",
      "t.txt", {{"lambda", "mag", "width"}, {}}, &lines);
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_EQ(t.columns[0].numbers, (std::vector<double>{3220.0, 3280.0, 3310.0}));
  EXPECT_EQ(t.columns[1].label, "mag");
  EXPECT_EQ(t.columns[1].nulls, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(lines, (std::vector<long long>{3, 4, 6}));
}

TEST(TextTable, ReadsCsvWithHeaderUnitsNullsAndQuotedTexts) {
  TableContents t = parse(
      "# units Angstroem, \"erg, per A\",\nlambda, flux ,ion\n4000.5,1e-16,\"Fe II\"\n4001,,\"say \"\"hi\"\", #1\"\n");
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_EQ(t.columns[0].label, "lambda");
  EXPECT_EQ(t.columns[1].label, "flux");
  EXPECT_EQ(t.columns[0].unit, "Angstroem");
  EXPECT_EQ(t.columns[1].unit, "erg, per A");
  EXPECT_EQ(t.columns[2].unit, "");
  EXPECT_EQ(t.columns[1].type, ColumnType::Double);
  EXPECT_EQ(t.columns[1].nulls, (std::vector<bool>{false, true}));
  EXPECT_EQ(t.columns[2].type, ColumnType::Text);
  EXPECT_EQ(t.columns[2].texts, (std::vector<std::string>{"Fe II", "say \"hi\", #1"}));
}

TEST(TextTable, TextsMayBeLongerThanLabels) {
  // 200 characters, far past the 68 allowed for a label.
  TableContents t = parse("x,remark\n1,\"" + std::string(200, 'r') + "\"\n");
  EXPECT_EQ(t.columns[1].texts, std::vector<std::string>{std::string(200, 'r')});
}

TEST(TextTable, OptionsNameTheColumnsAndGiveTheirUnits) {
  // A label given in the options loses its leading ':' as one in the text would, and a unit given
  // in the options replaces the one from # units.
  TableContents t = parse("# units Angstroms\nwave\n5000\n", {{":WAVE"}, {"nm"}});
  EXPECT_EQ(t.columns[0].label, "WAVE");
  EXPECT_EQ(t.columns[0].unit, "nm");
}

// IRAF's line lists: a wavelength and, on some lines, a label of one or
// more words.
struct LabelledList {
  const char* name;
  std::string text;
  std::vector<double> wave;
  std::vector<std::string> labels;
};

// NAN in wave marks a row whose wavelength is expected to be null rather than a value.
const LabelledList kLabelledLists[] = {
    {"OneWord", "4158.590 ArI\n", {4158.59}, {"ArI"}},
    {"WordsAndBlanks", "# units Angstroms\n4158.590  Ar I\n4200.674\tAr \t II   # blend\n4259.362\n",
     {4158.59, 4200.674, 4259.362}, {"Ar I", "Ar II", ""}},
    {"FirstLineWithout", "4158.590\n4200.674 ThI\n", {4158.59, 4200.674}, {"", "ThI"}},
    {"UnderAHeader", "wave ion\n4158.59\n4200.674 Th I\n", {4158.59, 4200.674}, {"", "Th I"}},
    {"QuotedAndNot", "4158.59 \"Ar I\"\n4200.674 Ar II\n", {4158.59, 4200.674}, {"Ar I", "Ar II"}},
    {"NullWavelength", "4158.59 ArI\nINDEF \"ThI\"\n", {4158.59, NAN}, {"ArI", "ThI"}},
};

class TextTableLabels : public ::testing::TestWithParam<LabelledList> {};

TEST_P(TextTableLabels, BecomeALastTextColumn) {
  const LabelledList& c = GetParam();
  TableContents t = parse(c.text);
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[1].type, ColumnType::Text);
  EXPECT_EQ(t.columns[1].texts, c.labels);
  ASSERT_EQ(t.columns[0].numbers.size(), c.wave.size());
  for (std::size_t r = 0; r < c.wave.size(); ++r) {
    // A null wavelength is checked through nulls only; its stored number is not compared.
    EXPECT_EQ(t.columns[0].nulls[r], std::isnan(c.wave[r]));
    if (!std::isnan(c.wave[r])) {
      EXPECT_EQ(t.columns[0].numbers[r], c.wave[r]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextTableLabels, ::testing::ValuesIn(kLabelledLists), testsupport::ParamName());

// The stream reader is the reader of a whole text.
TEST(TextTable, ReadFromAStreamAsFromTheText) {
  const std::string text = "# units Angstroms\n4158.590 ArI\n4200.674\n";
  std::istringstream in(text);
  std::vector<long long> lines;
  TableContents t = tembrix_bridges::read_text_table(in, "t.txt", {{"WAVE", "ion"}, {}}, &lines);
  EXPECT_EQ(t.columns[0].label, "WAVE");
  EXPECT_EQ(t.columns[0].unit, "Angstroms");
  EXPECT_EQ(t.columns[1].texts, (std::vector<std::string>{"ArI", ""}));
  EXPECT_EQ(lines, (std::vector<long long>{2, 3}));
}

// The selection travels as a last column _SELECT, written only when some
// row is not selected.
TEST(TextTableSelection, WrittenAsALastColumnAndReadBack) {
  TableContents t;
  t.rows = 3;
  t.columns.push_back(tembrix::number_column("x", ColumnType::Double, {1, 2, 3}, "nm"));
  t.selected = {true, false, true};
  std::vector<std::string> left_out;
  // With false every row is written; the selection becomes a last column _SELECT of 1 and 0, and
  // the units line gains a trailing comma because _SELECT has no unit.
  std::string text = tembrix_bridges::format_text_table(t, false, left_out);
  EXPECT_EQ(text, "# units nm,\nx,_SELECT\n1,1\n2,0\n3,1\n");
  TableContents back = parse(text);
  EXPECT_EQ(back.selected, t.selected);
  ASSERT_EQ(back.columns.size(), 1u);
  EXPECT_EQ(back.columns[0].unit, "nm");
  t.selected = {true, true, true};
  // With every row selected, neither the _SELECT column nor the trailing comma is written.
  EXPECT_EQ(tembrix_bridges::format_text_table(t, false, left_out), "# units nm\nx\n1\n2\n3\n");
  EXPECT_TRUE(parse("x\n1\n").selected.empty());  // no column: every row selected
  // _SELECT is recognised without regard to case and in blank-separated tables too.
  EXPECT_EQ(parse("_select x\n0 1\n1 2\n").selected, (std::vector<bool>{false, true}));
}

struct BadText {
  const char* name;
  std::string text;
  std::vector<std::string> labels;
  const char* message;
};

// Worked limits: LongLabel has 69 characters against 68, QuotesCountTwice has 35 quotes counted
// twice for 70, and ColumnsBeyondFits has 999 commas, hence 1000 cells.
const BadText kBadTexts[] = {
    {"MissingCell", "1 2\n3 4\n5\n", {}, "t.txt: line 3: 1 cell where the table has 2 columns"},
    {"ExtraCell", "a,b\n1,2,3\n", {}, "t.txt: line 2: 3 cells where the table has 2 columns"},
    {"NotANumber", "1 2\n\n3 2x\n", {}, "t.txt: line 3: column col2: \"2x\" is not a number"},
    {"OutOfRange", "x\n1e999\n", {}, "t.txt: line 2: column x: 1e999 is beyond the range of doubles"},
    {"TextInNumbers", "x,y\n1,2\n\"a\",3\n", {}, "t.txt: line 3: column x: the text \"a\" in a number column"},
    {"NumberInTexts", "\"a\" 1\n2 1\n", {}, "t.txt: line 2: column col1: 2 in a text column (texts are quoted)"},
    {"OpenQuote", "x\n\"abc\n", {}, "t.txt: line 2: a quoted text is not closed"},
    {"TextAfterQuote", "x y\n\"a\"b 1\n", {}, "t.txt: line 2: text after the closing quote of \"a\""},
    {"NulByte", std::string("1\n2\0\n", 5), {}, "t.txt: line 2: contains a NUL byte"},
    {"RepeatedLabel", "Flux,flux\n1,2\n", {}, "t.txt: line 1: columns 1 and 2 are both labelled flux"},
    {"SelectionOnly", "_select\n1\n", {}, "t.txt: no columns but the selection column _SELECT"},
    {"EmptyLabel", "a,,c\n1,2,3\n", {}, "t.txt: line 1: column 2 has no label"},
    {"LabelCount", "1 2\n", {"a"}, "t.txt: 1 labels given for 2 columns"},
    {"UnitCount", "# units a,b\nx,y,z\n1,2,3\n", {}, "t.txt: line 1: # units gives 2 units for 3 columns"},
    {"Empty", "# nothing\n\n", {}, "t.txt: no columns: neither a header line nor a row of numbers"},
    {"LongLabel", std::string(69, 'x') + "\n1\n", {}, "t.txt: line 1: label of column 1 of 69 characters, at most 68 allowed"},
    {"TextNotAscii", "x,ion\n1,\"\xc3\xa9\"\n", {},
     "t.txt: line 2: column ion: the text \"\xc3\xa9\" holds a character that is not printable ASCII"},
    // A table reads infinities back as nulls: refused rather than lost.
    {"Infinity", "x\n1\ninf\n", {}, "t.txt: line 3: column x: inf: a table keeps no infinities (it reads them back as nulls)"},
    {"MinusInfinity", "x,y\n1,-Infinity\n", {},
     "t.txt: line 2: column y: -Infinity: a table keeps no infinities (it reads them back as nulls)"},
    // Labels as a table keeps them, so that they come back from an export.
    {"ColonAfterColon", "::,b\n1,2\n", {}, "t.txt: line 1: column 1: the label \"::\" has a ':' after the one that may lead a label"},
    {"ColonLabelGiven", "1 2\n", {"a", "::b"}, "--columns: column 2: the label \"::b\" has a ':' after the one that may lead a label"},
    {"BlankAtLabelEnd", "\" x\",b\n1,2\n", {},
     "t.txt: line 1: label of column 1 \" x\" has blanks at its start or end, which a table does not keep"},
    {"QuotesCountTwice", "\"" + std::string(35, '\'') + "\"\n1\n", {},
     "t.txt: line 1: label of column 1 of 70 characters (a quote counts twice), at most 68 allowed"},
    {"ColumnsBeyondFits", std::string(999, ',') + "\n", {}, "t.txt: line 1: more than 999 cells; a FITS table has at most 999 columns"},
    {"SelectionNotZeroOrOne", "x,_SELECT\n1,1\n2,2\n", {}, "t.txt: line 3: column _SELECT: 2 where the selection is 1 (selected) or 0 (not)"},
    {"SelectionNull", "x,_SELECT\n1,\n", {}, "t.txt: line 2: column _SELECT: no value where the selection is 1 (selected) or 0 (not)"},
    {"SelectionText", "x _SELECT\n1 \"yes\"\n", {},
     "t.txt: column _SELECT holds texts; the selection column holds 1 (selected) or 0 (not)"},
    // A label ends a row; it cannot stand for a cell of a middle column,
    // nor fill a number column.
    {"LabelBeforeLastColumn", "wave ion note\n4158.59 ArI\n", {}, "t.txt: line 2: 2 cells where the table has 3 columns"},
    {"LabelInNumberColumn", "4158.59 1.5\n4200.67 ArI\n", {}, "t.txt: line 2: column col2: the text \"ArI\" in a number column"},
    {"LabelWithoutNumber", "wave ion\nINDEF ArI\n", {}, "t.txt: line 2: column ion: \"ArI\" is not a number"},
    {"NumberLeftOut", "1 2\n3\n", {}, "t.txt: line 2: 1 cell where the table has 2 columns"},
    {"NumberLeftOutBeforeItsType", "wave flux\n4158.59\n4200.67 2.5\n", {}, "t.txt: line 2: 1 cell where the table has 2 columns"},
};

class TextTableRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(TextTableRefuses, NamingTheFileLineAndReason) {
  const BadText& c = GetParam();
  try {
    // The case's labels are passed as option labels, with no units.
    parse(c.text, {c.labels, {}});
    FAIL() << "not refused";
  } catch (const BridgeError& e) {
    // The whole message is compared, file and line included, so any change of wording fails here.
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextTableRefuses, ::testing::ValuesIn(kBadTexts), testsupport::ParamName());

// A table of every kind of value a column can hold goes to text and back
// with every value and every null.
TEST(TextTableRoundTrip, TableToTextToTableKeepsEveryValue) {
  // One column per kind of value: extreme doubles, a Float column, an Int column with a null,
  // texts with quotes, commas, '#', an empty text and a number's spelling, and a column labelled
  // like a number.
  TableContents t;
  t.rows = 4;
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double,
                                             {4000.125, 0.1 + 0.2, 1e-300, -DBL_MAX}, "Angstroem"));
  t.columns.push_back(tembrix::number_column("f", ColumnType::Float, {0.1f, 3.4028235e38f, 1e-45f, 0}, "a,b"));
  t.columns.push_back(tembrix::number_column("order", ColumnType::Int, {1, -2147483647, 7, 0}));
  t.columns.back().nulls = {false, false, false, true};
  t.columns.push_back(tembrix::text_column("ion", {"Fe II", "", "a \"quote\", #", "1.5"}));
  t.columns.push_back(tembrix::number_column("1e5", ColumnType::Double, {DBL_MAX, -DBL_MIN, 0, -0.0}));
  std::vector<std::string> left_out;
  std::string text = tembrix_bridges::format_text_table(t, false, left_out);
  EXPECT_TRUE(left_out.empty());
  TableContents back = parse(text);
  ASSERT_EQ(back.rows, t.rows);
  ASSERT_EQ(back.columns.size(), t.columns.size()) << text;
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    const TableColumn &in = t.columns[c], &out = back.columns[c];
    EXPECT_EQ(out.label, in.label);
    EXPECT_EQ(out.unit, in.unit);
    if (in.type == ColumnType::Text) {
      EXPECT_EQ(out.texts, in.texts);
      continue;
    }
    for (std::size_t r = 0; r < 4; ++r) {
      // An empty nulls vector stands for no nulls.
      bool null = !in.nulls.empty() && in.nulls[r];
      EXPECT_EQ(out.nulls[r], null) << in.label << " row " << r;
      // A Float column's value is expected back as the float it rounds to, widened to double.
      double expected = in.type == ColumnType::Float ? static_cast<float>(in.numbers[r]) : in.numbers[r];
      if (!null) {
        EXPECT_TRUE(same_bits(out.numbers[r], expected)) << in.label << " row " << r << "\n" << text;
      }
    }
  }
}

TEST(TextTableRoundTrip, OneColumnKeepsItsUnitAndNulls) {
  TableContents t;
  t.rows = 3;
  t.columns.push_back(tembrix::number_column("air wave", ColumnType::Double, {3184.9486, 0, 3188.2339}, "erg, A"));
  t.columns[0].nulls = {false, true, false};
  std::vector<std::string> left_out;
  std::string text = tembrix_bridges::format_text_table(t, false, left_out);
  // With one column the units line gets no trailing comma even though the unit holds a comma; the
  // label with a blank is quoted and the null is written INDEF.
  EXPECT_EQ(text, "# units erg, A\n\"air wave\"\n3184.9486\nINDEF\n3188.2339\n");
  TableContents back = parse(text);
  EXPECT_EQ(back.columns[0].label, "air wave");
  EXPECT_EQ(back.columns[0].unit, "erg, A");
  EXPECT_EQ(back.columns[0].nulls, t.columns[0].nulls);
}

TEST(TextTableRoundTrip, TextToTableToTextGivesTheTextBack) {
  // The text is in the form format_text_table writes: shortest numbers such as 3220, empty cells
  // for nulls and an empty quoted text.
  const std::string text = "# units Angstroem,,\nlambda,flux,ion\n3220,9933.652411783767,\"Th I\"\n3280.5,,\"\"\n";
  std::vector<std::string> left_out;
  EXPECT_EQ(tembrix_bridges::format_text_table(parse(text), false, left_out), text);
}

TEST(TextTableExport, SelectedRowsOnlyAndOtherColumnsLeftOut) {
  TableContents t;
  t.rows = 3;
  t.columns.push_back(tembrix::number_column("x", ColumnType::Double, {1, 2, 3}));
  TableColumn vector;
  vector.label = "coef";
  vector.type = ColumnType::Other;
  t.columns.push_back(vector);
  t.selected = {true, false, true};
  std::vector<std::string> left_out;
  // true writes only the selected rows, 1 and 3; the Other column cannot be written, so it is
  // dropped and its label returned in left_out.
  EXPECT_EQ(tembrix_bridges::format_text_table(t, true, left_out), "x\n1\n3\n");
  EXPECT_EQ(left_out, std::vector<std::string>{"coef"});
}

// ---- row selection ----------------------------------------------------------------

// lambda 4000 4500 5000 5500 (row 3's flux null), order 1 1 2 2, ion text.
TableContents selection_table() {
  TableContents t;
  t.rows = 4;
  // The label Flux is capitalised while the expressions write flux, to exercise the case-blind
  // lookup; the column named and must be quoted to be compared, and ion holds texts, which
  // comparisons refuse.
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, {4000, 4500, 5000, 5500}));
  t.columns.push_back(tembrix::number_column("Flux", ColumnType::Float, {1.5, -2, 0, 3}));
  t.columns.back().nulls = {false, false, true, false};
  t.columns.push_back(tembrix::number_column("order", ColumnType::Int, {1, 1, 2, 2}));
  t.columns.push_back(tembrix::text_column("ion", {"a", "b", "c", "d"}));
  t.columns.push_back(tembrix::number_column("and", ColumnType::Int, {0, 1, 0, 1}));
  return t;
}

// One character per row, so a whole selection compares as one string such as "0111".
std::string bits(const std::vector<bool>& v) {
  std::string s;
  for (bool b : v) s += b ? '1' : '0';
  return s;
}

// "not flux > 0" traced: flux > 0 is True, False, Unknown, True for the four rows, so not gives
// False, True, Unknown, False and selects row 1 alone, "0100".
TEST(RowSelect, ValidExpressions) {
  struct {
    const char* expression;
    const char* selected;
  } cases[] = {
      {"all", "1111"},
      {"lambda >= 4500", "0111"},
      {"lambda<4500 or lambda>5000", "1001"},
      {"LAMBDA > 4000 AND order == 1", "0100"},
      {"not (order != 2)", "0011"},
      {"4500 <= lambda and lambda <= 5000", "0110"},
      {":lambda == 5.5e3", "0001"},
      {"flux > -3", "1101"},            // the null row is unknown, not selected
      {"not flux > 0", "0100"},         // not unknown is unknown
      {"flux > 0 or order == 2", "1011"},  // unknown or true is true
      {"flux > 0 and order == 2", "0001"},
      {"\"and\" == 1", "0101"},
      {"(lambda > 4000) and ((order == 2) or not (lambda == 4500))", "0011"},
      {"1 < 2", "1111"},
  };
  TableContents t = selection_table();
  for (const auto& c : cases) {
    // Each case has its own try, so a throwing expression is reported with its text and the
    // remaining cases still run.
    try {
      EXPECT_EQ(bits(tembrix_bridges::select_rows(c.expression, t)), c.selected) << c.expression;
    } catch (const tembrix_bridges::BridgeError& e) {
      ADD_FAILURE() << c.expression << ": " << e.what();
    }
  }
}

// "lambda > 1.2.3" is refused at the number's first character, 10; "(lambda > 1 or order == 2" (25
// characters) at the End position 26; "not" at 4; and "and == 1" because and is a keyword, not a
// label.
TEST(RowSelect, InvalidExpressionsNameThePositionAndTheFault) {
  struct {
    const char* expression;
    std::size_t position;
    const char* message;
  } cases[] = {
      {"", 1, "the expression is empty; all selects every row"},
      {"  ", 1, "the expression is empty; all selects every row"},
      {"lambda > ", 10, "expected a number or a column label, found the end of the expression"},
      {"lambda 5000", 8, "expected a comparison (< <= > >= == !=) after 'lambda', found '5000'"},
      {"lambda = 5000", 8, "= alone is not an operator; == compares"},
      {"! lambda > 1", 1, "! alone is not an operator; != compares, not negates"},
      {"lambda > 1 && order == 1", 12, "unexpected character '&'"},
      {"lambda > 1.2.3", 10, "1.2.3 is not a number"},
      {"lambda > 5x", 10, "5x is not a number"},
      {"(lambda > 1 or order == 2", 26, "expected ) to close the ( at position 1, found the end of the expression"},
      {"lambda > 1)", 11, "expected and, or or the end of the expression, found ')'"},
      {"lambda > 1 order == 2", 12, "expected and, or or the end of the expression, found 'order'"},
      {"lamda > 1", 1, "no column lamda"},
      {"order == 1 and ion == 2", 16, "column ion holds texts, not numbers"},
      {"\"lambda > 1", 1, "the quoted label is not closed"},
      {"and == 1", 1, "expected a number or a column label, found 'and'"},
      {"not", 4, "expected a number or a column label, found the end of the expression"},
  };
  TableContents t = selection_table();
  for (const auto& c : cases) {
    try {
      tembrix_bridges::select_rows(c.expression, t);
      ADD_FAILURE() << c.expression << ": not refused";
    } catch (const tembrix_bridges::BridgeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.expression;
      EXPECT_EQ(e.position, c.position) << c.expression;
    }
  }
}

// Nesting is bounded, with a refusal at the level beyond; chains of any
// length are flat and evaluate without deep recursion.
TEST(RowSelect, NestingIsBoundedAndChainsAreFlat) {
  TableContents t = selection_table();
  auto repeated = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // 100 levels, the most allowed, still parse and select.
  EXPECT_EQ(bits(tembrix_bridges::select_rows(repeated("not ", 100) + "lambda > 4000", t)), "0111");
  EXPECT_EQ(bits(tembrix_bridges::select_rows(repeated("(", 100) + "lambda > 4000" + repeated(")", 100), t)), "0111");
  // Each "not " takes 4 characters, so the 101st starts at 401; each "(" takes one, so the 101st
  // is at 101; each "not (" adds two levels in 5 characters, so level 101 is the "not" of the 51st
  // pair, at 251; the 30000 and 60000 cases fail at the same places.
  struct {
    std::string expression;
    std::size_t position;
  } deep[] = {
      {repeated("not ", 101) + "lambda > 4000", 401},
      {repeated("(", 101) + "lambda > 4000" + repeated(")", 101), 101},
      {repeated("not (", 51) + "all" + repeated(")", 51), 251},
      {repeated("not ", 30000) + "lambda > 4000", 401},
      {repeated("(", 60000) + "all" + repeated(")", 60000), 101},
  };
  for (const auto& c : deep) {
    try {
      tembrix_bridges::select_rows(c.expression, t);
      ADD_FAILURE() << c.expression.substr(0, 20) << ": not refused";
    } catch (const BridgeError& e) {
      EXPECT_EQ(std::string(e.what()), "not and ( nested more than 100 deep; write the expression with fewer levels");
      EXPECT_EQ(e.position, c.position);
    }
  }
  // 20001 comparisons in one flat chain; row 0 fails lambda > 4000, which decides the and.
  EXPECT_EQ(bits(tembrix_bridges::select_rows("lambda > 4000" + repeated(" and order > 0", 20000), t)), "0111");
  // Each "order > 5" is False for every row, so the last comparison alone decides.
  EXPECT_EQ(bits(tembrix_bridges::select_rows(repeated("order > 5 or ", 20000) + "lambda > 4000", t)), "0111");
}

// ---- multispec ------------------------------------------------------------------

// An 80-character record, as FITS writes one.
std::string card(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// The WAT2 string cut as IRAF cuts it, 68 characters a card, and each
// card's value written without its trailing blanks, as tools that trim
// them (astropy, CFITSIO's readers) give it back.
std::vector<std::string> wat2_cards(const std::string& wat2) {
  // Cuts the string into 68-character pieces from WAT2_001 on; each piece's trailing blanks are
  // removed, so a blank at a card's end is lost.
  std::vector<std::string> cards;
  for (std::size_t k = 0; k * 68 < wat2.size(); ++k) {
    std::string piece = wat2.substr(k * 68, 68);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    char key[16];
    // %03zu gives three digits, so the keys run WAT2_001, WAT2_002 and on.
    std::snprintf(key, sizeof key, "WAT2_%03zu", k + 1);
    cards.push_back(card(std::string(key) + "= '" + piece + "'"));
  }
  return cards;
}

std::vector<std::string> multispec_header(const std::string& wat2, const std::string& units = "angstroms") {
  // LTM1_1 of 1 and LTV1 of 0 describe the full image, not a section; units is a parameter for the
  // Nanometres case.
  std::vector<std::string> h = {card("WCSDIM  =                    2"), card("CTYPE1  = 'MULTISPE'"),
                                card("LTM1_1  =                   1."), card("LTV1    =                   0."),
                                card("WAT0_001= 'system=multispec'"),
                                card("WAT1_001= 'wtype=multispec label=Wavelength units=" + units + "'")};
  for (const std::string& c : wat2_cards(wat2)) h.push_back(c);
  return h;
}

// Two specs whose first card ends inside spec2's numbers, on the blank
// between "2" and "102": read without padding, they would become "2102".
const std::string kTwoSpecs =
    "wtype=multispec spec1 = \"1 101 0 4000 0.05 2040 0 10 20\" spec2 = \"2 102 0 4090.25 0.05 2048 0 30.25 "
    "40.75\"";

TEST(Multispec, ReadsLinearSpecsAcrossCardsCutOnABlank) {
  // Characters 66 to 68 are "2 1": the first 68-character card ends with "2 " at index 67, trimmed
  // to "2", and the second card starts with "102".
  ASSERT_EQ(kTwoSpecs.substr(66, 3), "2 1");  // the cut this test is about
  // 2048 pixels per line and 2 image lines, one spec for each.
  std::vector<MultispecOrder> orders = tembrix_bridges::read_multispec(multispec_header(kTwoSpecs), 2048, 2, "ms.fits");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].aperture, 1);
  EXPECT_EQ(orders[0].beam, 101);
  EXPECT_EQ(orders[0].w1, 4000.0);
  EXPECT_EQ(orders[0].dw, 0.05);
  EXPECT_EQ(orders[0].nw, 2040);
  EXPECT_EQ(orders[0].aplow, 10.0);
  EXPECT_EQ(orders[1].aperture, 2);
  EXPECT_EQ(orders[1].beam, 102);
  EXPECT_EQ(orders[1].w1, 4090.25);
  EXPECT_EQ(orders[1].nw, 2048);
  EXPECT_EQ(orders[1].aplow, 30.25);
  EXPECT_EQ(orders[1].aphigh, 40.75);
}

TEST(Multispec, CardsWrittenReadBackToTheSameOrders) {
  std::vector<MultispecOrder> orders;
  for (int o = 0; o < 40; ++o)
    orders.push_back(MultispecOrder{o + 1, 140 - o, 3500.0 + o * 61.3 + 1.0 / 3.0, 0.0125, 2048 - o, -7.25 + o, 7.25 + o});
  std::vector<std::string> cards = tembrix_bridges::multispec_cards(orders);
  for (const std::string& c : cards) EXPECT_LE(c.size(), 80u) << c;
  std::vector<std::string> trimmed;
  // Trailing blanks are removed, as trimming readers give the cards back.
  for (std::string c : cards) trimmed.push_back(c.substr(0, c.find_last_not_of(' ') + 1));
  std::vector<MultispecOrder> back = tembrix_bridges::read_multispec(trimmed, 2048, 40, "x");
  ASSERT_EQ(back.size(), orders.size());
  for (std::size_t o = 0; o < orders.size(); ++o) {
    EXPECT_EQ(back[o].aperture, orders[o].aperture);
    EXPECT_EQ(back[o].beam, orders[o].beam);
    EXPECT_TRUE(same_bits(back[o].w1, orders[o].w1)) << o;
    EXPECT_TRUE(same_bits(back[o].dw, orders[o].dw)) << o;
    EXPECT_EQ(back[o].nw, orders[o].nw);
    EXPECT_EQ(back[o].aplow, orders[o].aplow);
    EXPECT_EQ(back[o].aphigh, orders[o].aphigh);
  }
}

struct BadMultispec {
  const char* name;
  std::vector<std::string> header;
  // The number of image lines passed to read_multispec; the specs are checked against it.
  long long lines;
  const char* message;  // after "ms.fits: "
};

std::vector<std::string> with(std::vector<std::string> header, const std::string& extra) {
  // header is taken by value, so the appended card changes only the copy.
  header.push_back(card(extra));
  return header;
}

std::vector<std::string> without(std::vector<std::string> header, const std::string& key) {
  std::vector<std::string> out;
  for (const std::string& c : header)
    if (c.compare(0, key.size(), key) != 0) out.push_back(c);
  return out;
}

std::string one_aperture(const std::string& values) { return "wtype=multispec spec1 = \"" + values + "\""; }

std::vector<BadMultispec> bad_multispecs() {
  // The nine values of a linear spectrum: aperture 1, beam 1, type 0, w1 4000, dw 0.05, nw 100, z
  // 0, aplow 1, aphigh 2; nw 100 equals the 100 pixels per line read below, which TooManyPixels
  // exceeds by one.
  const std::string ok = "1 1 0 4000 0.05 100 0 1 2";
  return {
      {"NoWat0", without(multispec_header(one_aperture(ok)), "WAT0_001"), 1,
       "no WAT0_001 card: not an image with IRAF's multispec world coordinates"},
      {"Equispec", with(without(multispec_header(one_aperture(ok)), "WAT0_001"), "WAT0_001= 'system=equispec'"), 1,
       "WAT0_001 gives system=equispec; only multispec images (one extracted spectrum per line) can become an order "
       "frame"},
      {"Nanometres", multispec_header(one_aperture(ok), "nanometers"), 1,
       "WAT1_001 gives units=nanometers; the order frame's wavelengths are in angstroms"},
      {"LogLinear", multispec_header(one_aperture("1 1 1 3.6 0.0001 100 0 1 2")), 1,
       "spec1: log-linear dispersion (type 1); the order frame needs a linear wavelength step, and rebinning is "
       "outside this system"},
      {"NonLinear", multispec_header(one_aperture("1 1 2 4000 0.05 100 0 1 2 1 0 2 4 1 100 4000 1")), 1,
       "spec1: non-linear dispersion (type 2); the order frame needs a linear wavelength step, and rebinning is "
       "outside this system"},
      {"UnequalSteps",
       multispec_header("wtype=multispec spec1 = \"" + ok + "\" spec2 = \"2 2 0 4100 0.0501 100 0 1 2\""), 2,
       "spec2: step 0.0501 differs from spec1's 0.05; the order frame has one step for all orders (rebinning is "
       "outside this system)"},
      {"Doppler", multispec_header(one_aperture("1 1 0 4000 0.05 100 0.001 1 2")), 1,
       "spec1: Doppler factor z = 0.001; the order frame holds plain wavelengths (remove the correction before "
       "importing)"},
      {"ZeroStep", multispec_header(one_aperture("1 1 0 4000 0 100 0 1 2")), 1,
       "spec1: step dw = 0 is not above 0; an order's wavelengths must increase from pixel to pixel"},
      {"NegativeStep", multispec_header("wtype=multispec spec1 = \"" + ok + "\" spec2 = \"2 2 0 4100 -0.05 100 0 1 2\""), 2,
       "spec2: step dw = -0.05 is not above 0; an order's wavelengths must increase from pixel to pixel"},
      {"NegativeStart", multispec_header("wtype=multispec spec1 = \"" + ok + "\" spec2 = \"2 2 0 -6000 0.05 100 0 1 2\""), 2,
       "spec2: w1 = -6000 is not above 0, as every wavelength is"},
      {"ZeroStart", multispec_header(one_aperture("1 1 0 0 0.05 100 0 1 2")), 1, "spec1: w1 = 0 is not above 0, as every wavelength is"},
      {"TooManyPixels", multispec_header(one_aperture("1 1 0 4000 0.05 101 0 1 2")), 1,
       "spec1: nw = 101 valid pixels, the image has 100 per line"},
      {"ShortSpec", multispec_header(one_aperture("1 1 0 4000 0.05 100 0")), 1,
       "spec1: 7 values; a linear spectrum has 9 (aperture beam type w1 dw nw z aplow aphigh)"},
      {"NotANumber", multispec_header(one_aperture("1 1 0 4000 0.05x 100 0 1 2")), 1, "spec1: \"0.05x\" is not a number"},
      {"MissingSpec", multispec_header(one_aperture(ok)), 2, "no spec2 for image line 2"},
      {"SpecBeyondLines", multispec_header("wtype=multispec spec1 = \"" + ok + "\" spec3 = \"" + ok + "\""), 2,
       "spec3 names image line 3, the image has 2 lines"},
      {"GapInWat2", without(multispec_header(kTwoSpecs + " spec3 = \"3 103 0 4180 0.05 100 0 50 60\""), "WAT2_002"), 3,
       "WAT2_002 is missing: the WAT2 cards must follow one another without a gap"},
      {"NoWat2", without(multispec_header(one_aperture(ok)), "WAT2"), 1,
       "no WAT2_001 card: the image does not say where its spectra lie in wavelength"},
      {"Section", with(without(multispec_header(one_aperture(ok)), "LTV1"), "LTV1    =                 -10."), 1,
       "LTV1 = -10.: the image is a section or a transformation of the extracted spectra, so its pixels no longer "
       "line up with the specN attributes; import the full image"},
  };
}

class MultispecRefuses : public ::testing::TestWithParam<BadMultispec> {};

TEST_P(MultispecRefuses, SayingWhy) {
  const BadMultispec& c = GetParam();
  try {
    tembrix_bridges::read_multispec(c.header, 100, c.lines, "ms.fits");
    FAIL() << "not refused";
  } catch (const BridgeError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("ms.fits: ") + c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MultispecRefuses, ::testing::ValuesIn(bad_multispecs()), testsupport::ParamName());

TEST(Multispec, CardValuesAndCoordinateCards) {
  // The string value loses its trailing blanks and its doubled quote becomes one; the comment
  // after '/' belongs to neither value.
  std::vector<std::string> h = {card("OBJECT  = 'it''s   '           / the target"), card("EXPTIME =               1200.5 / s")};
  std::string v;
  ASSERT_TRUE(tembrix_bridges::card_value(h, "OBJECT", v));
  EXPECT_EQ(v, "it's");
  ASSERT_TRUE(tembrix_bridges::card_value(h, "EXPTIME", v));
  EXPECT_EQ(v, "1200.5");
  EXPECT_FALSE(tembrix_bridges::card_value(h, "AIRMASS", v));
  // A long string in CONTINUE cards, as astropy writes one.
  std::vector<std::string> lng = {card("WAT2_001= 'wtype=multispec spec1 = \"1 1 0 4000 0.05 2048 0 1 2\" spec2 = \"2 2 0&'"),
                                  card("CONTINUE  ' 4100 0.05 2048 0 1 2\"'"), card("EXPTIME =                   1.")};
  // The '&' ending the first value continues the string into the CONTINUE card; the value comes
  // back joined, without the '&'.
  ASSERT_TRUE(tembrix_bridges::card_value(lng, "WAT2_001", v));
  EXPECT_EQ(v, "wtype=multispec spec1 = \"1 1 0 4000 0.05 2048 0 1 2\" spec2 = \"2 2 0 4100 0.05 2048 0 1 2\"");
  // The first list holds world-coordinate cards and is accepted; the second holds others,
  // including a HISTORY card whose text names a WAT2 key, and is refused.
  for (const char* c : {"WCSDIM  = 2", "CTYPE1  = 'MULTISPE'", "CD2_2   = 1.", "LTM1_1  = 1.", "WAT2_012= 'x'",
                        "DC-FLAG = 0", "CRVAL3  = 1."})
    EXPECT_TRUE(tembrix_bridges::is_coordinate_card(c)) << c;
  for (const char* c : {"EXPTIME = 1.", "APNUM1  = '1 1'", "CDELTA  = 1", "OBJECT  = 'x'", "HISTORY WAT2_001"})
    EXPECT_FALSE(tembrix_bridges::is_coordinate_card(c)) << c;
}

}  // namespace
