// The order table: written and read back, a trace evaluated against the
// Legendre series worked by hand, and tables that are not order tables
// refused in a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "env/tembrix.h"
#include "programs/common/order_table.h"
#include "programs/common/run.h"
#include "programs/common/tests/kit.h"
#include "testsupport/child.h"

namespace {

// A one-keyword program declaration for the child runs below; its name "reader" is what begins
// every expected refusal message in kNotOrderTables.
const KeywordLineDoc kTableDoc[] = {{"", "a keyword of the test", "", nullptr}};
const KeywordDeclaration kTableKeywords[] = {{"IN", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kTableDoc)}};
const ProgramDeclaration kReader = {"reader", "reads an order table", WITH_COUNT(kTableKeywords)};

// Two orders: y = 2 + 3 P1(u) + 4 P2(u) and y = 60 - P1(u) over x = 1..2049,
// a frame of 2049 x 100 pixels in world coordinates of pixel numbers.
kit::Table two_orders() {
  kit::Table t;
  // ORDER and NPIX are integer columns; the two rows differ in edges and coefficients so read-back
  // checks can tell them apart, and order 86 has COEF_2 = 0, making its trace a straight line.
  t.add("ORDER", {85, 86}, 'I')
      .add("XMIN", {1, 1})
      .add("XMAX", {2049, 2049})
      .add("EDGE_LO", {-6.5, -6.25})
      .add("EDGE_HI", {6.5, 6.75})
      .add("COEF_0", {2, 60})
      .add("COEF_1", {3, -1})
      .add("COEF_2", {4, 0})
      .add("NPIX1", {2049, 2049}, 'I')
      .add("NPIX2", {100, 100}, 'I')
      .add("START1", {1, 1})
      .add("START2", {1, 1})
      .add("STEP1", {1, 1})
      .add("STEP2", {1, 1});
  return t;
}

TEST(OrderTable, ATraceIsItsLegendreSeriesOverTheUsableRange) {
  testsupport::TempDir dir;
  kit::write_table(dir.file("orders.fits"), two_orders());
  OrderTable t;
  read_order_table(dir.file("orders.fits").c_str(), &t);
  ASSERT_EQ(t.norders, 2);
  ASSERT_EQ(t.ncoef, 3);
  // u = -1, 0, 1 at x = 1, 1025, 2049: P2 = 1, -1/2, 1.
  EXPECT_DOUBLE_EQ(trace_centre(&t, 1, 1.0), 2.0 - 3.0 + 4.0);
  // At x = 1025, u = 0, so P1 = 0 and P2 = -1/2: 2 + 0 + 4 * (-1/2) = 0.
  EXPECT_DOUBLE_EQ(trace_centre(&t, 1, 1025.0), 2.0 - 2.0);
  EXPECT_DOUBLE_EQ(trace_centre(&t, 1, 2049.0), 9.0);
  // u = 1/2: P2 = (3/4 - 1) / 2 = -1/8.
  EXPECT_DOUBLE_EQ(trace_centre(&t, 1, 1537.0), 2.0 + 1.5 - 0.5);
  EXPECT_DOUBLE_EQ(trace_centre(&t, 2, 1537.0), 59.5);
  // Orders are indexed from 1 (order[2] is the second row), while npix is indexed by axis from 0,
  // so npix[1] is NPIX2 = 100.
  EXPECT_EQ(t.order[2], 86);
  EXPECT_EQ(t.edge_hi[2], 6.75);
  EXPECT_EQ(t.npix[1], 100);
  free_order_table(&t);
}

TEST(OrderTable, WhatIsWrittenReadsBackAndDeselectedOrdersAreLeftOut) {
  testsupport::TempDir dir;
  OrderTable t;
  // Three orders of four coefficients each; coef[o][k] is filled for k = 1..4.
  alloc_order_table(&t, 3, 4);
  t.npix[0] = 300;
  t.npix[1] = 200;
  t.start[0] = 0.5;
  t.start[1] = -3.0;
  t.step[0] = 2.0;
  t.step[1] = 0.25;
  for (int o = 1; o <= 3; ++o) {
    t.order[o] = 110 - o;
    t.xmin[o] = 10.0 * o;
    t.xmax[o] = 500.0 + o;
    t.edge_lo[o] = -1.5 - 0.1 * o;
    t.edge_hi[o] = 1.5 + 0.1 * o;
    t.rms[o] = 0.01 * o;
    t.nfit[o] = 100 + o;
    // 1 / (o + k) gives values that differ between orders and terms, so a swapped or dropped
    // coefficient changes the trace.
    for (int k = 1; k <= 4; ++k) t.coef[o][k] = 1.0 / (o + k);
  }
  ASSERT_EQ(write_order_table(dir.file("t.fits").c_str(), &t), 0);
  OrderTable back;
  read_order_table(dir.file("t.fits").c_str(), &back);
  ASSERT_EQ(back.norders, 3);
  ASSERT_EQ(back.ncoef, 4);
  for (int o = 1; o <= 3; ++o) {
    EXPECT_EQ(back.order[o], t.order[o]);
    EXPECT_EQ(back.xmin[o], t.xmin[o]);
    EXPECT_EQ(back.edge_hi[o], t.edge_hi[o]);
    EXPECT_EQ(back.nfit[o], t.nfit[o]);
    // The trace is compared rather than the coefficients, so the stored range and coefficients are
    // checked together.
    EXPECT_EQ(trace_centre(&back, o, 123.0), trace_centre(&t, o, 123.0));
  }
  EXPECT_EQ(back.start[1], -3.0);
  EXPECT_EQ(back.step[0], 2.0);
  // Converting 17.25 with order_table_y and back with order_table_row must return it exactly,
  // using the start and step that were read back.
  EXPECT_EQ(order_table_row(&back, order_table_y(&back, 17.25)), 17.25);
  free_order_table(&back);
  free_order_table(&t);

  kit::Table two = two_orders();
  // The first row is deselected, so only order 86 should be read, and it becomes order 1.
  two.selected = {false, true};
  kit::write_table(dir.file("one.fits"), two);
  read_order_table(dir.file("one.fits").c_str(), &back);
  ASSERT_EQ(back.norders, 1);
  EXPECT_EQ(back.order[1], 86);
  free_order_table(&back);
}

// Each case spoils two_orders() one way: a column is either dropped or has its first row's value
// replaced, and err is the exact standard error text expected.
struct NotAnOrderTable {
  const char* name;
  const char* column;  // changed or removed
  double value;        // NaN: the column is removed
  const char* err;
} const kNotOrderTables[] = {
    {"no_edges", "EDGE_LO", NAN, "reader: t.fits: not an order table: no column \"EDGE_LO\"\n"},
    {"one_coefficient", "COEF_1", NAN, "reader: t.fits: not an order table: no column \"COEF_1\"\n"},
    {"empty_range", "XMAX", 1.0, "reader: t.fits: row 1: XMAX = 1 is not above XMIN = 1\n"},
    {"frames_differ", "NPIX2", 99.0, "reader: t.fits: row 2: NPIX2 = 100, the first order's is 99\n"},
    {"no_frame", "NPIX1", 0.0, "reader: t.fits: row 1: NPIX1 = 0 is not a frame size\n"},
    {"step_zero", "STEP2", 0.0, "reader: t.fits: row 1: STEP2 = 0 is not above 0\n"},
};

TEST(OrderTable, ATableThatIsNotAnOrderTableIsRefused) {
  for (const NotAnOrderTable& c : kNotOrderTables) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    kit::Table t = two_orders();
    std::vector<kit::Column> kept;
    for (kit::Column& col : t.columns) {
      if (col.label != c.column) {
        kept.push_back(col);
      } else if (!std::isnan(c.value)) {
        col.values[0] = c.value;
        kept.push_back(col);
      }
    }
    t.columns = kept;
    kit::write_table(dir.file("t.fits"), t);
    // The refusal ends the process, so it runs in a child; exit 9 marks a failed chdir, apart from
    // the status 2 of a refusal.
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      setenv("TEMBRIX_KEYWORDS", dir.file("none.txt").c_str(), 1);
      if (chdir(dir.path().c_str()) != 0) std::exit(9);
      // The program is started before the read, so the refusal message carries the program's name.
      start_program(&kReader);
      OrderTable table;
      read_order_table("t.fits", &table);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
