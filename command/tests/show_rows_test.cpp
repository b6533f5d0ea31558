// tembrix show: numbers with enough digits to be read whatever the display
// format, and a row limit that says how many rows it left out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;
using tembrix::ColumnType;

ChildResult show_in(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{envtest::bin_dir() + "/tembrix", "show"};
  argv.insert(argv.end(), args.begin(), args.end());
  // TMPDIR and the folder the run starts in are both dir, so the relative name t finds the table,
  // and the header names it t.fits.
  return testsupport::run_command(argv, {{"TMPDIR", dir.path()}}, dir.path());
}

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The last word of each row line (a row number, then cells).
std::vector<std::string> last_cells(const std::string& out) {
  std::vector<std::string> cells;
  bool rows = false;
  for (const std::string& line : output_lines(out)) {
    // "row  sel" is 8 characters long: the header line that starts the rows.
    if (line.compare(0, 8, "row  sel") == 0) {
      rows = true;
    } else if (rows && !line.empty() && line[0] == ' ') {
      // Takes the text after the last blank: "  2   *   2" gives "2".
      cells.push_back(line.substr(line.find_last_of(' ') + 1));
    } else {
      rows = false;
    }
  }
  return cells;
}

struct DigitsCase {
  const char* name;
  ColumnType type;
  const char* format;
  std::vector<double> values;
  // For example "F8.2 (too few digits: shown as F8.4)".
  const char* shown_format;  // the format column of the listing
  // The last cell of each row, in order.
  std::vector<std::string> cells;
};

// Expected texts by hand: a display hides a value when it shows fewer
// than 2 significant digits of it and not the value itself (0.00 for
// 0.001 under F8.2); the column then gets the fewest more decimals that
// show every value.
const DigitsCase kDigitsCases[] = {
    {"SmallResiduals", ColumnType::Double, "F8.2", {0.001, 0.0025, -0.0004}, "F8.2 (too few digits: shown as F8.4)",
     {"0.0010", "0.0025", "-0.0004"}},
    {"OrdinaryValuesKeepTheirFormat", ColumnType::Double, "F8.2", {4000.126, 0.33, 5}, "F8.2", {"4000.13", "0.33", "5.00"}},
    {"ExactValuesNeedNoMoreDigits", ColumnType::Double, "F8.2", {0.05, 0.5}, "F8.2", {"0.05", "0.50"}},
    {"FloatsAsFloats", ColumnType::Float, "F8.2", {0.05, 1.5}, "F8.2", {"0.05", "1.50"}},
    {"BeyondFifteenMoreDecimals", ColumnType::Double, "F8.2", {1e-20, 2.5}, "F8.2 (too few digits: shown in full)",
     {"1e-20", "2.5"}},
    {"ExponentWithoutDecimals", ColumnType::Double, "E10.0", {1234.5}, "E10.0 (too few digits: shown as E10.1)",
     {"1.2E+03"}},
    {"NoDecimals", ColumnType::Double, "F4.0", {0.4, 12}, "F4.0 (too few digits: shown as F4.1)", {"0.4", "12.0"}},
    {"Integers", ColumnType::Int, "I4", {5, -7}, "I4", {"5", "-7"}},
};

class ShowDigits : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(ShowDigits, EnoughToReadEveryValue) {
  const DigitsCase& c = GetParam();
  TempDir dir;
  envtest::outside_a_run();
  tembrix::TableContents t;
  t.rows = static_cast<long long>(c.values.size());
  // For SmallResiduals, 0.001 under F8.2 would be 0.00. At 3 decimals, 0.0025 shows as a single
  // significant digit that is not its value, so 4 decimals are needed, giving 0.0010, 0.0025 and
  // -0.0004.
  t.columns.push_back(tembrix::number_column("r", c.type, c.values, "", c.format));
  tembrix::write_table(dir.file("t"), t);
  ChildResult r = show_in(dir, {"t"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The type is padded to six characters and the unit column is empty, so the format column starts
  // at a fixed place.
  EXPECT_NE(r.out.find("  1  r      " + std::string(c.type == ColumnType::Int ? "int   " : c.type == ColumnType::Float ? "float " : "double") +
                       "          " + c.shown_format + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(last_cells(r.out), c.cells) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowDigits, ::testing::ValuesIn(kDigitsCases), testsupport::ParamName());

TEST(ShowRows, AtMostFiftyUnlessAskedAndTheRestCounted) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::TableContents t;
  t.rows = 60;
  std::vector<double> x;
  for (int i = 1; i <= 60; ++i) x.push_back(i);
  t.columns.push_back(tembrix::number_column("x", ColumnType::Double, x));
  tembrix::write_table(dir.file("t"), t);
  ChildResult r = show_in(dir, {"t", "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --rows 2, the first two rows are shown and the other 58 are counted in one line.
  EXPECT_EQ(r.out, "table t.fits: 1 columns, 60 rows, 60 selected\n"
                   "\n"
                   "  #  label  type      unit  format\n"
                   "  1  x      double\n"
                   "\n"
                   "row  sel  x\n"
                   "  1   *   1\n"
                   "  2   *   2\n"
                   "... 58 more rows not shown (--rows N shows the first N, --all every row)\n"
                   "\n"
                   "(* = selected)\n");
  struct {
    std::vector<std::string> args;
    std::size_t rows;
    const char* left_out;
  } cases[] = {
      {{"t"}, 50, "... 10 more rows not shown (--rows N shows the first N, --all every row)"},
      {{"t", "--rows", "59"}, 59, "... 1 more row not shown (--rows N shows the first N, --all every row)"},
      {{"--all", "t"}, 60, ""},
      {{"t", "--rows", "600"}, 60, ""},
  };
  for (const auto& c : cases) {
    r = show_in(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The size of the argument list tells the cases apart in a failure message.
    EXPECT_EQ(last_cells(r.out).size(), c.rows) << c.args.size();
    // "more row" matches both "more rows" and the single "more row".
    bool counted = r.out.find("more row") != std::string::npos;
    // An empty left_out means no count line is expected: --all, or a limit at or above the 60
    // rows.
    EXPECT_EQ(counted, *c.left_out != '\0');
    if (counted) {
      EXPECT_NE(r.out.find(std::string(c.left_out) + "\n"), std::string::npos) << r.out;
    }
  }
  r = show_in(dir, {"t", "--rows", "-1"});
  EXPECT_EQ(r.status, 2);
  // A negative limit is refused with status 2.
  EXPECT_EQ(r.err, "tembrix: show: --rows -1: give a whole number of rows, 0 or more\n");
}

}  // namespace
