// arcsolve's inputs: the faults of the line table's blocks, and the input
// each reader refuses before any pass (one line naming the input, exit
// status 2, the folder as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "programs/arcsolve/inputs.h"
#include "programs/arcsolve/tests/lamp_run.h"
#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "testsupport/param_name.h"

using namespace arctest;

namespace {

// Non-finite values for the cases below; the expected texts print them as "nan", "inf" and,
// negated, "-inf".
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// line_table_fault over small tables: rows 1..n of order, lambda, X, YCC.

struct BlockCase {
  // Case label; PrintTo and ParamName show it instead of the raw bytes of the struct.
  const char *name;
  // Rows are zero-based here, and every vector of a case holds the same count; the test shifts
  // each by one so that order[0] is "row 1" in the messages.
  std::vector<int> order;
  std::vector<double> lambda, x, ycc;
  const char *fault;  // empty: none
};
// GoogleTest calls this to print a failing parameter, so a failure reads as the case's name.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

class LineTableFault : public ::testing::TestWithParam<BlockCase> {};

TEST_P(LineTableFault, NamesTheOrderAndTheRow) {
  const BlockCase &c = GetParam();
  // The row count comes from order alone; the other three vectors are read over the same n rows.
  const int n = static_cast<int>(c.order.size());
  std::vector<int> order = c.order;
  std::vector<double> lambda = c.lambda, x = c.x, ycc = c.ycc;
  // Starts empty, so a table without a fault must leave it as "" for the string comparison to
  // pass.
  char why[200] = "";
  // Each data() - 1 makes element 1 the first row, matching the one-based rows that the fault
  // texts name.
  const int fault = line_table_fault(order.data() - 1, lambda.data() - 1, x.data() - 1, ycc.data() - 1, n, why,
                                     sizeof why);
  // The int result must be 1 exactly when a text is expected and 0 when the case's fault is "".
  EXPECT_EQ(fault, *c.fault != '\0');
  EXPECT_EQ(std::string(why), c.fault);
}

// Six rows, two for each of orders 5, 6 and 7; YCC rises within each pair and between orders.
const std::vector<double> kYcc6 = {50, 51, 90, 91, 130, 131};

// Worked cases: in "equal_x", X runs 1, 2, 2, so row 3 is the first not to increase and the text
// quotes both values, "X 2 ... from row 2 (2)". In "duplicated_row" both lambda and X repeat at
// row 3, and lambda is the one named. In "descending_wavelengths" the first fall is already at row
// 2 (20 after 30). "order_zero" names only the row, with no order prefix.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LineTableFault,
    ::testing::Values(
        BlockCase{"usable", {5, 5, 6, 6, 7, 7}, {10, 20, 10, 20, 10, 20}, {1, 2, 1, 2, 1, 2}, kYcc6, ""},
        // YCC follows the trace, which may fall along the order.
        BlockCase{"ycc_falling", {5, 5}, {10, 20}, {1, 2}, {51, 50}, ""},
        BlockCase{"no_rows", {}, {}, {}, {}, ""},
        BlockCase{"order_zero", {5, 5, 0, 0}, {10, 20, 10, 20}, {1, 2, 1, 2}, {50, 51, 90, 91},
                  "row 3: order 0 (the solution divides by the order)"},
        BlockCase{"lambda_not_a_number", {5, 5, 6, 6}, {10, 20, kNan, 20}, {1, 2, 1, 2}, {50, 51, 90, 91},
                  "order 6, row 3: lambda is not a finite number (nan)"},
        BlockCase{"x_infinite", {5, 5}, {10, 20}, {1, kInf}, {50, 51},
                  "order 5, row 2: X is not a finite number (inf)"},
        BlockCase{"ycc_infinite", {5, 5}, {10, 20}, {1, 2}, {-kInf, 51},
                  "order 5, row 1: YCC is not a finite number (-inf)"},
        BlockCase{"equal_x", {5, 5, 5}, {10, 20, 30}, {1, 2, 2}, {50, 51, 52},
                  "order 5, row 3: X 2 does not increase from row 2 (2)"},
        BlockCase{"duplicated_row", {5, 5, 5}, {10, 20, 20}, {1, 2, 2}, {50, 51, 51},
                  "order 5, row 3: lambda 20 does not increase from row 2 (20)"},
        BlockCase{"descending_wavelengths", {5, 5, 5}, {30, 20, 10}, {1, 2, 3}, {50, 51, 52},
                  "order 5, row 2: lambda 20 does not increase from row 1 (30)"},
        BlockCase{"x_falling", {5, 5}, {10, 20}, {2, 1.5}, {50, 51},
                  "order 5, row 2: X 1.5 does not increase from row 1 (2)"},
        BlockCase{"single_row", {5, 6, 6}, {10, 10, 20}, {1, 1, 2}, {50, 90, 91},
                  "order 5 has a single row (row 1); a block needs two"},
        BlockCase{"split_order", {5, 5, 6, 6, 5, 5}, {10, 20, 10, 20, 30, 40}, {1, 2, 1, 2, 3, 4}, kYcc6,
                  "order 5, row 5: a second block of this order (its first holds rows 1-2)"},
        // Of two split orders the block met first in the table is named.
        BlockCase{"two_split_orders", {5, 5, 6, 6, 7, 7, 6, 6, 5, 5},
                  {10, 20, 10, 20, 10, 20, 30, 40, 30, 40}, {1, 2, 1, 2, 1, 2, 3, 4, 3, 4},
                  {50, 51, 90, 91, 130, 131, 92, 93, 52, 53},
                  "order 6, row 7: a second block of this order (its first holds rows 3-4)"}),
    testsupport::ParamName());

// ---------------------------------------------------------------------------
// Whole runs: what each reader refuses, before any pass.

using Refusal = kit::Refusal<LampRun>;
using ArcsolveRefuses = kit::Refuses<LampRun>;

// Each case below supplies a name, a change applied to a LampRun and the refusal text expected
// from the whole run.
TEST_P(ArcsolveRefuses, BeforeAnyPass) { expect_refusal(); }

// The rows of one order of the sample's line table (row r is
// identified[r - 1]).
std::vector<lamp::Line> &identified(LampRun &r) { return r.sample.identified; }

// The line table written through the kit, with row 5 of its orders null.
void line_table_with_null_order(LampRun &r) {
  kit::Table t;
  // The order column is built as doubles so that one entry can be NaN; it is still written as an
  // integer column ('I').
  std::vector<double> order, lambda, x, ycc;
  for (const lamp::Line &l : identified(r)) {
    order.push_back(l.order);
    lambda.push_back(l.lambda);
    x.push_back(l.x);
    ycc.push_back(l.y);
  }
  // Element 4 is row 5; a NaN in the integer column is expected to read back as a missing order,
  // hence "row 5 has no order".
  order[4] = kNan;
  t.add("order", order, 'I').add("lambda", lambda).add("X", x).add("YCC", ycc);
  kit::write_table(r.dir.file("lines.fits"), t);
}

// Writes twelve rows of 1.0 in every column except the one named; the missing label must be
// reported before these constant, non-increasing values are examined.
void line_table_without(LampRun &r, const std::string &label) {
  kit::Table t;
  const std::vector<std::string> labels = {"order", "lambda", "X", "YCC"};
  for (const std::string &l : labels)
    if (l != label) t.add(l, std::vector<double>(12, 1.0), l == "order" ? 'I' : 'D');
  kit::write_table(r.dir.file("lines.fits"), t);
}

void lamp_frame(LampRun &r, int npix1, int npix2, int npix3) {
  kit::Frame f;
  f.npix1 = npix1;
  f.npix2 = npix2;
  f.npix3 = npix3;
  // The pixel count is formed in size_t so that npix1 * npix2 is not an int product.
  f.pixels.assign(static_cast<size_t>(npix1) * npix2, 20.0f);
  kit::write_frame(r.dir.file("lamp.fits"), f);
}

// INPUTI positions, as the texts name them: 1 half-height, 2 offset step, 3 first and 4 last
// offset, 6 radius passes, 7 radius. The sample frame is 2048 x 400, so 399 rows and 2047 columns
// are usable. Half-height 200 gives 2 * 200 + 1 = 401 rows; 2147483647 gives 4294967295, past any
// int. Radius 1024 gives 2049 columns. With -2147483648 passes the final radius is 7 + 2147483648
// + 1 = 2147483656, so windows are 2 * 2147483656 + 1 = 4294967313 columns wide. A 61-character
// OUT_T is expected to be refused with a text that names OUT_T.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ArcsolveRefuses,
    ::testing::Values(
        Refusal{"negative_half_height", [](LampRun &r) { r.keys["INPUTI"] = "-1, 2, -4, 4, 0, 3, 7, 0"; },
                "INPUTI(1): the half-height of the window -1 is below 0"},
        Refusal{"half_height_taller_than_the_frame",
                [](LampRun &r) { r.keys["INPUTI"] = "200, 2, -4, 4, 0, 3, 7, 0"; },
                "INPUTI(1): the half-height 200 makes windows of 401 rows; the frame has 399 usable rows "
                "(NPIX(2) - 1)"},
        Refusal{"half_height_beyond_int",
                [](LampRun &r) { r.keys["INPUTI"] = "2147483647, 2, -4, 4, 0, 3, 7, 0"; },
                "INPUTI(1): the half-height 2147483647 makes windows of 4294967295 rows"},
        Refusal{"zero_offset_step", [](LampRun &r) { r.keys["INPUTI"] = "1, 0, -4, 4, 0, 3, 7, 0"; },
                "INPUTI(2): the step between slit offsets 0 is below 1"},
        Refusal{"offsets_backwards", [](LampRun &r) { r.keys["INPUTI"] = "1, 2, 4, -4, 0, 3, 7, 0"; },
                "INPUTI(4): the last slit offset -4 lies below the first, 4"},
        // The count of these offsets overflowed an int.
        Refusal{"offsets_over_the_int_range",
                [](LampRun &r) { r.keys["INPUTI"] = "2, 1, -2147483648, 2147483647, 0, 3, 12, 0"; },
                "INPUTI(3): the slit offset -2147483648 moves every line off the frame, which spans 399 along y"},
        Refusal{"offset_beyond_the_frame", [](LampRun &r) { r.keys["INPUTI"] = "1, 2, -4, 400, 0, 3, 7, 0"; },
                "INPUTI(4): the slit offset 400 moves every line off the frame, which spans 399 along y"},
        // In world units: with rows 0.5 apart the frame spans 199.5.
        Refusal{"offset_beyond_the_frame_in_world_units",
                [](LampRun &r) {
                  // The first offset, -200, lies beyond the 199.5 that the frame spans along y
                  // once rows are 0.5 apart.
                  r.keys["INPUTI"] = "1, 2, -200, 4, 0, 3, 7, 0";
                  // The second STEP value scales the y span: 399 rows * 0.5 = 199.5.
                  r.keys["STEP"] = "1, 0.5";
                },
                "INPUTI(3): the slit offset -200 moves every line off the frame, which spans 199.5 along y"},
        Refusal{"radius_zero", [](LampRun &r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, 0, 0, 0"; },
                "INPUTI(7): the radius 0 is below 1"},
        Refusal{"radius_wider_than_the_frame",
                [](LampRun &r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, 3, 1024, 0"; },
                "INPUTI(7): the radius 1024 makes windows of 2049 columns; the frame has 2047 usable columns "
                "(NPIX(1) - 1)"},
        Refusal{"radius_beyond_int", [](LampRun &r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, 3, 2147483647, 0"; },
                "INPUTI(7): the radius 2147483647 makes windows of 4294967295 columns"},
        Refusal{"passes_below_radius_one", [](LampRun &r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, 8, 7, 0"; },
                "INPUTI(6): 8 radius passes from radius 7 end below radius 1"},
        // No radius pass, and a final radius of 7 + 2147483648 + 1.
        Refusal{"negative_passes_beyond_the_frame",
                [](LampRun &r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, -2147483648, 7, 0"; },
                "INPUTI(6): the final radius 2147483656 makes windows of 4294967313 columns"},
        Refusal{"too_few_orders", [](LampRun &r) { r.keys["NORDER"] = "7"; },
                "NORDER: 7, but the line table lines holds 8 order blocks"},
        Refusal{"tolerance_zero", [](LampRun &r) { r.keys["TOL"] = "0"; },
                "TOL: 0 is not a positive tolerance: every line would be rejected"},
        Refusal{"tolerance_negative", [](LampRun &r) { r.keys["TOL"] = "-0.5"; },
                "TOL: -0.5 is not a positive tolerance"},
        Refusal{"step_zero", [](LampRun &r) { r.keys["STEP"] = "1, 0"; },
                "STEP: 1, 0: a pixel step must be a finite number other than 0"},
        Refusal{"output_over_the_line_table", [](LampRun &r) { r.keys["OUT_T"] = "lines.fits"; },
                "OUT_T: names the same file as IN_T"},
        Refusal{"slit_table_over_the_catalogue",
                [](LampRun &r) {
                  // The catalogue is moved to res_3D.fits so that IN_C names the same file as the
                  // "_3D" table that OUT_T "res" yields.
                  std::rename(r.dir.file("thar.fits").c_str(), r.dir.file("res_3D.fits").c_str());
                  r.keys["IN_C"] = "res_3D";
                  r.keys["OUT_T"] = "res";
                },
                "OUT_T's _3D table: names the same file as IN_C (res_3D)"},
        Refusal{"name_too_long", [](LampRun &r) { r.keys["OUT_T"] = std::string(61, 'a'); }, "OUT_T"}),
    testsupport::ParamName());

// The frame's axes must be NPIX(1) x NPIX(2): other shapes would be read
// misaligned.  The sample's frame is 2048 x 400.
INSTANTIATE_TEST_SUITE_P(
    LampFrame, ArcsolveRefuses,
    ::testing::Values(
        Refusal{"taller_npix", [](LampRun &r) { r.keys["NPIX"] = "2048, 500"; },
                "lamp: a frame of 2048 x 400 pixels, NPIX gives 2048 x 500"},
        Refusal{"narrower_npix", [](LampRun &r) { r.keys["NPIX"] = "2000, 400"; },
                "lamp: a frame of 2048 x 400 pixels, NPIX gives 2000 x 400"},
        Refusal{"transposed_npix", [](LampRun &r) { r.keys["NPIX"] = "400, 2048"; },
                "lamp: a frame of 2048 x 400 pixels, NPIX gives 400 x 2048"},
        Refusal{"npix_of_the_same_product", [](LampRun &r) { r.keys["NPIX"] = "4096, 200"; },
                "lamp: a frame of 2048 x 400 pixels, NPIX gives 4096 x 200"},
        Refusal{"three_axes", [](LampRun &r) { lamp_frame(r, 2048, 400, 2); },
                "lamp: a frame of 2048 x 400 x 2 pixels, NPIX gives 2048 x 400"},
        Refusal{"one_axis", [](LampRun &r) { lamp_frame(r, 2048, 1, 1); },
                "lamp: a frame of 2048 x 1 pixels, NPIX gives 2048 x 400"}),
    testsupport::ParamName());

// Several expected texts here are fragments: those that begin ", row" leave out the table name and
// the order number before them.
INSTANTIATE_TEST_SUITE_P(
    LineTable, ArcsolveRefuses,
    ::testing::Values(
        Refusal{"no_rows",
                [](LampRun &r) {
                  // The sample is changed in memory and rewritten, so the run reads the altered
                  // files.
                  identified(r).clear();
                  r.rewrite();
                },
                "lines: the line table has no rows: no order to solve"},
        Refusal{"column_missing", [](LampRun &r) { line_table_without(r, "YCC"); },
                "lines: no column labelled \"YCC\""},
        Refusal{"null_order", line_table_with_null_order, "lines: row 5 has no order"},
        // A NaN is stored as a null element, which reads as NaN here.
        Refusal{"x_not_a_number",
                [](LampRun &r) {
                  // Element 8 is row 9 (row r is identified[r - 1]).
                  identified(r)[8].x = kNan;
                  r.rewrite();
                },
                ", row 9: X is not a finite number (nan)"},
        // The table keeps the infinity, the layer reads it back as null
        // (NaN); either way the row is named.
        Refusal{"ycc_infinite",
                [](LampRun &r) {
                  // Element 3 is row 4; the expected text stops at "(" because the value may come
                  // back as inf or as nan.
                  identified(r)[3].y = kInf;
                  r.rewrite();
                },
                ", row 4: YCC is not a finite number ("},
        Refusal{"x_out_of_order",
                [](LampRun &r) {
                  // Swapping the X of rows 2 and 3 makes row 3 the first whose X fails to
                  // increase.
                  std::swap(identified(r)[1].x, identified(r)[2].x);
                  r.rewrite();
                },
                ", row 3: X"},
        Refusal{"duplicated_row",
                [](LampRun &r) {
                  // A copy of row 2 becomes row 3, repeating both lambda and X; lambda is the one
                  // reported, as in the block case "duplicated_row".
                  identified(r).insert(identified(r).begin() + 2, identified(r)[1]);
                  r.rewrite();
                },
                ", row 3: lambda"},
        Refusal{"descending_wavelengths",
                [](LampRun &r) {
                  // Rows 1 to 6 are the first order's block; reversing them makes row 2's
                  // wavelength the first to fall.
                  std::reverse(identified(r).begin(), identified(r).begin() + 6);
                  r.rewrite();
                },
                ", row 2: lambda"},
        Refusal{"block_labelled_zero",
                [](LampRun &r) {
                  // Rows 7 to 12 form the second block; relabelling them as order 0 makes row 7
                  // the first row refused.
                  for (int k = 6; k < 12; ++k) identified(r)[k].order = 0;
                  r.rewrite();
                },
                "lines: row 7: order 0 (the solution divides by the order)"},
        Refusal{"split_order",
                [](LampRun &r) {
                  // Rows 13 to 18 take the first block's order, opening a second block of it after
                  // rows 1 to 6.
                  for (int k = 12; k < 18; ++k) identified(r)[k].order = identified(r)[0].order;
                  r.rewrite();
                },
                ", row 13: a second block of this order (its first holds rows 1-6)"},
        Refusal{"block_of_one_row",
                [](LampRun &r) {
                  // Keep only the first line of order 103.
                  auto &lines = identified(r);
                  // The first line of order 103 is kept; every later line of that order is then
                  // removed (erase-remove), leaving a one-row block.
                  auto first =
                      std::find_if(lines.begin(), lines.end(), [](const lamp::Line &l) { return l.order == 103; });
                  lines.erase(std::remove_if(first + 1, lines.end(), [](const lamp::Line &l) { return l.order == 103; }),
                              lines.end());
                  r.rewrite();
                },
                "lines: order 103 has a single row"}),
    testsupport::ParamName());

// Rows 101 and 102 of the catalogue, both selected.
void swap_catalogue_rows(LampRun &r) {
  // Elements 100 and 101 are rows 101 and 102; both are selected so that the check covers them,
  // and the swap makes row 102 the first out of order.
  r.sample.selected[100] = r.sample.selected[101] = true;
  std::swap(r.sample.catalogue[100], r.sample.catalogue[101]);
  r.rewrite();
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ArcsolveRefuses,
    ::testing::Values(
        Refusal{"out_of_order", swap_catalogue_rows, "thar: row 102: the wavelength"},
        Refusal{"not_a_number",
                [](LampRun &r) {
                  // Element 50 is row 51; it is selected because unselected rows are not checked
                  // (see the test below).
                  r.sample.selected[50] = true;
                  r.sample.catalogue[50] = kNan;
                  r.rewrite();
                },
                "thar: row 51: the wavelength is not a finite number (nan)"},
        Refusal{"nothing_selected",
                [](LampRun &r) {
                  // With every catalogue row unselected, the run has no wavelength to use.
                  r.sample.selected.assign(r.sample.selected.size(), false);
                  r.rewrite();
                },
                "thar: none of its"}),
    testsupport::ParamName());

// A row out of order that is not selected takes no part, and is not
// refused.
TEST(ArcsolveInputs, UnselectedCatalogueRowsAreNotChecked) {
  // Two unselected rows get values that would be refused if selected: a NaN at row 101 and 1.0 at
  // row 201.
  LampRun run;
  run.sample.selected[100] = false;
  run.sample.catalogue[100] = kNan;
  run.sample.selected[200] = false;
  run.sample.catalogue[200] = 1.0;
  run.rewrite();
  // The run must complete; on failure, standard error is printed with the status.
  auto r = run.run();
  EXPECT_EQ(r.status, 0) << r.err;
}

// When no line can be measured the guess pass leaves no solution: refused
// after it, naming the lamp (a gain of 0 makes the noise infinite).
TEST(ArcsolveInputs, NoLineMeasuredIsRefusedAfterTheGuessPass) {
  // Per the comment above, the second INPUTR value is the gain, and 0 makes the noise infinite, so
  // no line can be measured.
  LampRun run;
  run.keys["INPUTR"] = "4, 0, 5";
  // 26 matches the smallest line count at which the two-dimensional fit runs (25 lines leave it
  // unfitted).
  kit::expect_refused(run.run(), "lamp: the guess pass measured 0 usable lines, a solution needs 26");
}

}  // namespace
