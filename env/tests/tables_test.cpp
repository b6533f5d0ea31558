// Tables: new tables written and read back, the file layout seen by plain
// CFITSIO, tables written by another tool, conversions, nulls, selection,
// growth, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "env/tests/fits_plain.h"
#include "env/tests/foreign_files.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using envtest::PlainFits;
using envtest::write_foreign_table;
using testsupport::TempDir;

// The nulls a read hands back: each is the lowest finite value of its type, so no real value can
// be mistaken for one, and TCMNUL must report these same three.
const double kDnull = -DBL_MAX;
const float kRnull = -FLT_MAX;
const int kInull = INT_MIN;

// TCMNUL fills all three pointers at once; each starts at zero so that a value left unwritten
// fails the check.
TEST(Tables, NullValuesLieBelowEveryValue) {
  int inull = 0;
  float rnull = 0;
  double dnull = 0;
  TCMNUL(&inull, &rnull, &dnull);
  EXPECT_EQ(inull, INT_MIN);
  EXPECT_EQ(rnull, -FLT_MAX);
  EXPECT_EQ(dnull, -DBL_MAX);
}

// 1500 rows, past the 1000 of the initial room: row r holds
//   d = r + 0.25, f = r / 4 (exact), i = 3r - 1000,
// with nulls written in rows 7 (every column) and 8 (d by NaN).
double d_of(int r) { return r + 0.25; }
// Dividing by 4 only shifts the exponent, so every value up to row 1500 is exact in single
// precision and the read-back can compare with equality.
float f_of(int r) { return static_cast<float>(r) / 4.0f; }
// Spans negative and positive values: row 1 gives -997, row 334 gives 2, row 1500 gives 3500.
int i_of(int r) { return 3 * r - 1000; }
const int kRows = 1500;
// Subnormal numbers: kept as they are, never flushed to zero.
const double kTinyDouble = DBL_MIN / 8;
// FLT_MIN divided by 4 lies below the smallest normal float, so row 9 shows whether a subnormal
// survives the round trip.
const float kTinyFloat = FLT_MIN / 4;

// ASSERT_EQ in a void helper only leaves the helper, so a failed TCTINI stops the writes but lets
// the calling test go on to its own checks.
void write_big_table(const std::string& name) {
  int tid = -1, cd = 0, cf = 0, ci = 0;
  ASSERT_EQ(TCTINI(name.c_str(), 1, 1, 10, 1000, &tid), 0);
  // Type 18 becomes a double column, 10 a float one and 4 an int one, as the layout test reads
  // back (1D, 1E, 1J); columns are numbered 1, 2, 3 in the order they are made.
  TCCINI(tid, 18, 1, "E18.8", "Angstroem", ":Wave", &cd);
  TCCINI(tid, 10, 1, "F8.2", "pxl", "X", &cf);
  TCCINI(tid, 4, 1, "I4", "order", "order", &ci);
  EXPECT_EQ(cd, 1);
  EXPECT_EQ(cf, 2);
  EXPECT_EQ(ci, 3);
  for (int r = 1; r <= kRows; ++r) {
    double d = d_of(r);
    float f = f_of(r);
    int i = i_of(r);
    // Row 7 writes each column's own null; rows 8 and 10 write NaN and infinity, which read back
    // as nulls too; row 9 writes subnormals, which must not.
    if (r == 7) {
      d = kDnull;
      f = kRnull;
      i = kInull;
    }
    if (r == 8) d = std::nan("");
    if (r == 9) {
      d = kTinyDouble;
      f = kTinyFloat;
    }
    if (r == 10) d = std::numeric_limits<double>::infinity();
    TCEWRD(tid, r, cd, &d);
    TCEWRR(tid, r, cf, &f);
    TCEWRI(tid, r, ci, &i);
  }
  // Deselecting row 2 is the first selection write, which makes the _SELECT column; every other
  // row then reads as selected.
  int off = 0;
  TCSPUT(tid, 2, &off);
  TCTCLO(tid);
}

// Runs in the test process itself: the table only appears at SCSEPI, and the reads after it happen
// outside a run.
TEST(Tables, NewTableReadsBack) {
  TempDir dir;
  SCSPRO("envtest");
  write_big_table(dir.file("lines"));
  SCSEPI();
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"lines.fits"});
  // Each output starts at a value the call must overwrite, so a field left unset shows as a
  // failure.
  int tid = 0, ncol = 0, nrow = 0, nsort = -1, allcol = 0, allrow = 0;
  TCTOPN(dir.file("lines").c_str(), 0, &tid);
  TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
  EXPECT_EQ(ncol, 3);  // _SELECT is not a column
  EXPECT_EQ(nrow, kRows);
  EXPECT_EQ(nsort, 0);
  int cd = 0, cf = 0, ci = 0;
  // Labels are looked up ignoring case and the leading colon given at creation.
  TCCSER(tid, "wave", &cd);
  TCCSER(tid, "x", &cf);
  TCCSER(tid, "ORDER", &ci);
  ASSERT_EQ(cd, 1);
  ASSERT_EQ(cf, 2);
  ASSERT_EQ(ci, 3);
  for (int r = 1; r <= kRows; ++r) {
    double d = 0;
    float f = 0;
    int i = 0, nd = -1, nf = -1, ni = -1, sel = -1;
    TCERDD(tid, r, cd, &d, &nd);
    TCERDR(tid, r, cf, &f, &nf);
    TCERDI(tid, r, ci, &i, &ni);
    TCSGET(tid, r, &sel);
    // Each read sets its null flag to 1 for a null cell and to 0 otherwise; a double read of a
    // null cell returns kDnull whatever was written.
    if (r == 7 || r == 8 || r == 10) {  // null, NaN, infinity: each a null
      EXPECT_EQ(d, kDnull) << r;
      EXPECT_EQ(nd, 1) << r;
    } else if (r == 9) {
      EXPECT_EQ(d, kTinyDouble);
      EXPECT_EQ(f, kTinyFloat);
      EXPECT_EQ(nd, 0);
      EXPECT_EQ(nf, 0);
    } else {
      ASSERT_EQ(d, d_of(r)) << r;
      EXPECT_EQ(nd, 0);
    }
    if (r == 7) {
      EXPECT_EQ(f, kRnull);
      EXPECT_EQ(nf, 1);
      EXPECT_EQ(i, kInull);
      EXPECT_EQ(ni, 1);
    } else if (r != 9) {
      ASSERT_EQ(f, f_of(r)) << r;
      ASSERT_EQ(i, i_of(r)) << r;
    }
    // Only row 2 was deselected, so all 1500 rows but that one read as selected.
    EXPECT_EQ(sel, r == 2 ? 0 : 1) << r;
  }
  TCTCLO(tid);
}

// The table sits in the second HDU; the checks go through CFITSIO directly so they see the file as
// any other FITS reader would.
TEST(Tables, LayoutSeenByPlainCfitsio) {
  TempDir dir;
  SCSPRO("envtest");
  write_big_table(dir.file("lines"));
  SCSEPI();
  PlainFits p = PlainFits::open(dir.file("lines.fits"));
  p.move_to(2);
  EXPECT_EQ(p.rows(), kRows);
  EXPECT_EQ(p.key_text("TTYPE1"), "Wave");  // the leading ':' is not part of the label
  EXPECT_EQ(p.key_text("TFORM1"), "1D");
  EXPECT_EQ(p.key_text("TUNIT1"), "Angstroem");
  EXPECT_EQ(p.key_text("TDISP1"), "E18.8");
  EXPECT_EQ(p.key_text("TFORM2"), "1E");
  EXPECT_EQ(p.key_text("TDISP2"), "F8.2");
  EXPECT_EQ(p.key_text("TTYPE3"), "order");
  EXPECT_EQ(p.key_text("TFORM3"), "1J");
  EXPECT_EQ(p.key_long("TNULL3"), INT_MIN);
  EXPECT_EQ(p.key_text("TTYPE4"), "_SELECT");
  EXPECT_EQ(p.key_text("TFORM4"), "1L");
  // Nulls as FITS has them: NaN in the real columns, TNULL in the integer one.
  double d[2];
  float f[1];
  int i[1], anynul = 0;
  // Reads rows 7 and 8 together: the written null and the written NaN must both be stored as NaN.
  fits_read_col(p.f, TDOUBLE, 1, 7, 1, 2, nullptr, d, &anynul, &p.status);
  fits_read_col(p.f, TFLOAT, 2, 7, 1, 1, nullptr, f, &anynul, &p.status);
  // A zero null value asks CFITSIO not to translate TNULL cells, so the stored INT_MIN shows as it
  // is.
  int no_check = 0;
  fits_read_col(p.f, TINT, 3, 7, 1, 1, &no_check, i, &anynul, &p.status);
  p.ok();
  EXPECT_TRUE(std::isnan(d[0]));
  EXPECT_TRUE(std::isnan(d[1]));
  EXPECT_TRUE(std::isnan(f[0]));
  EXPECT_EQ(i[0], INT_MIN);
  char sel[3];
  char nulval = 0;
  // _SELECT is a logical column; rows 1 to 3 must read true, false, true after row 2 was
  // deselected.
  fits_read_col(p.f, TLOGICAL, 4, 1, 1, 3, &nulval, sel, &anynul, &p.status);
  p.ok();
  EXPECT_EQ(sel[0], 1);
  EXPECT_EQ(sel[1], 0);
  EXPECT_EQ(sel[2], 1);
}

// Matching ignores case, a leading colon and surrounding blanks, but wants the whole label: a
// prefix, another label or an empty string gives -1.
TEST(Tables, LabelsMatchWithoutCaseOrColon) {
  TempDir dir;
  SCSPRO("envtest");
  int tid = 0, a = 0, b = 0, col = 0;
  TCTINI(dir.file("t").c_str(), 1, 1, 10, 10, &tid);
  TCCINI(tid, 18, 1, "F8.2", "", "WAVE", &a);
  TCCINI(tid, 18, 1, "F8.2", "", "coef_2D", &b);
  // expected is the column number TCCSER must return, or -1 for not found.
  struct {
    const char* label;
    int expected;
  } cases[] = {{"WAVE", a}, {":WAVE", a}, {"wave", a}, {":Wave", a}, {"  WAVE ", a}, {"COEF_2d", b},
               {"coef_3D", -1}, {"_SELECT", -1}, {"WAV", -1}, {"", -1}};
  int one = 1;
  // Writing a selection creates _SELECT, yet looking it up by label must still give -1.
  TCSPUT(tid, 1, &one);  // a _SELECT column now exists and still is not found
  for (const auto& c : cases) {
    TCCSER(tid, c.label, &col);
    EXPECT_EQ(col, c.expected) << "[" << c.label << "]";
  }
  TCTCLO(tid);
  SCSEPI();
}

// Each write goes to a column of another type; the reads check how the value was converted on the
// way in and on the way out.
TEST(Tables, ConversionsBetweenTypes) {
  TempDir dir;
  SCSPRO("envtest");
  int tid = 0, ci = 0, cf = 0, cd = 0;
  TCTINI(dir.file("t").c_str(), 1, 1, 10, 10, &tid);
  TCCINI(tid, 4, 1, "I4", "", "i", &ci);
  TCCINI(tid, 10, 1, "E12.5", "", "f", &cf);
  TCCINI(tid, 18, 1, "E18.8", "", "d", &cd);
  // Into an int column: rounded to the nearest integer, halves away from zero.
  const double into_int[] = {2.4, 2.5, -2.5, 7.0};
  const int rounded[] = {2, 3, -3, 7};
  // 2.4 gives 2, 2.5 gives 3, -2.5 gives -3: halves round away from zero, not to even.
  for (int r = 0; r < 4; ++r) TCEWRD(tid, r + 1, ci, &into_int[r]);
  // Into a float column: the nearest float.
  const double third = 1.0 / 3.0;
  TCEWRD(tid, 1, cf, &third);
  int seven = 7;
  TCEWRI(tid, 2, cd, &seven);
  float quarter = 0.25f;
  TCEWRR(tid, 3, cd, &quarter);
  double half = -0.5, big = 1e10;
  TCEWRD(tid, 4, cd, &half);
  TCEWRD(tid, 5, cd, &big);
  TCTCLO(tid);

  TCTOPN(dir.file("t").c_str(), 0, &tid);
  int i = 0, null = 0;
  float f = 0;
  double d = 0;
  for (int r = 0; r < 4; ++r) {
    TCERDI(tid, r + 1, ci, &i, &null);
    EXPECT_EQ(i, rounded[r]) << r;
    // Reading the int column as double returns the stored integers exactly.
    TCERDD(tid, r + 1, ci, &d, &null);
    EXPECT_EQ(d, rounded[r]) << r;
  }
  TCERDR(tid, 1, cf, &f, &null);
  EXPECT_EQ(f, static_cast<float>(third));
  TCERDD(tid, 1, cf, &d, &null);
  // The float column holds the nearest float to one third; read as double it is that float
  // widened, not the original double.
  EXPECT_EQ(d, static_cast<double>(static_cast<float>(third)));
  TCERDI(tid, 2, cd, &i, &null);
  EXPECT_EQ(i, 7);
  TCERDD(tid, 3, cd, &d, &null);
  EXPECT_EQ(d, 0.25);
  TCERDI(tid, 4, cd, &i, &null);  // -0.5 rounds away from zero
  EXPECT_EQ(i, -1);
  TCERDR(tid, 5, cd, &f, &null);
  EXPECT_EQ(f, 1e10f);
  // Rows past the writes of a column are nulls.
  TCERDR(tid, 5, ci, &f, &null);
  EXPECT_EQ(null, 1);
  EXPECT_EQ(f, kRnull);
  TCTCLO(tid);
  SCSEPI();
}

// The foreign file's columns are ION, order, WAVE, FLUX and PROFILE in that order, as the lookups
// and the fatal cases show; it has a selection of its own.
TEST(Tables, ForeignTableReadsExactly) {
  TempDir dir;
  write_foreign_table(dir.file("cat.fits"));
  SCSPRO("envtest");
  int tid = 0, ncol = 0, nrow = 0, col = 0;
  TCTOPN(dir.file("cat").c_str(), 0, &tid);
  TCIGET(tid, &ncol, &nrow, nullptr, nullptr, nullptr);
  EXPECT_EQ(ncol, 5);
  EXPECT_EQ(nrow, 5);
  int wave = 0, order = 0, flux = 0;
  TCCSER(tid, ":WAVE", &wave);
  TCCSER(tid, "order", &order);
  TCCSER(tid, "FLUX", &flux);
  EXPECT_EQ(wave, 3);  // numbered without _SELECT
  EXPECT_EQ(order, 2);
  EXPECT_EQ(flux, 4);
  const double waves[] = {4000.5, 4010.25, 4020.125, 4030.0625, 4040.0};
  const int selected[] = {1, 0, 1, 1, 0};
  // Rows 2 and 5 of the foreign table come deselected; row 3 of order holds the column's TNULL and
  // reads as a null.
  for (int r = 1; r <= 5; ++r) {
    double d = 0;
    int i = 0, null = 0, sel = -1;
    TCERDD(tid, r, wave, &d, &null);
    EXPECT_EQ(d, waves[r - 1]);
    TCERDI(tid, r, order, &i, &null);
    if (r == 3) {
      EXPECT_EQ(null, 1);  // the column's own TNULL, -99
      EXPECT_EQ(i, kInull);
    } else {
      EXPECT_EQ(null, 0);
      EXPECT_EQ(i, 99 + r);
    }
    TCSGET(tid, r, &sel);
    EXPECT_EQ(sel, selected[r - 1]) << r;
  }
  double d = 0;
  int null = 0;
  TCERDD(tid, 3, flux, &d, &null);
  EXPECT_EQ(null, 1);
  EXPECT_EQ(d, kDnull);
  TCERDD(tid, 2, flux, &d, &null);
  EXPECT_EQ(d, 2.5);
  TCCSER(tid, "ION", &col);
  EXPECT_EQ(col, 1);
  TCTCLO(tid);
}

// Opening in mode 2 allows writes; writing a new column up to row 25 grows the 5-row table to 25
// rows.
TEST(Tables, ForeignTableGrowsAndKeepsWhatItHad) {
  TempDir dir;
  write_foreign_table(dir.file("cat.fits"));
  SCSPRO("envtest");
  int tid = 0, col = 0, order = 0;
  TCTOPN(dir.file("cat").c_str(), 2, &tid);
  // As the coefficient writer does: a new column over rows 1..25 of a
  // 5-row table.
  TCCINI(tid, 18, 1, "E18.8", "", "coef_2D", &col);
  for (int r = 1; r <= 25; ++r) {
    double c = r * 0.5;
    TCEWRD(tid, r, col, &c);
  }
  TCCSER(tid, "order", &order);
  int changed = 7;
  TCEWRI(tid, 1, order, &changed);
  TCTCLO(tid);
  SCSEPI();
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"cat.fits"});

  TCTOPN(dir.file("cat").c_str(), 0, &tid);
  int nrow = 0, ncol = 0;
  TCIGET(tid, &ncol, &nrow, nullptr, nullptr, nullptr);
  EXPECT_EQ(nrow, 25);
  EXPECT_EQ(ncol, 6);
  for (int r = 1; r <= 25; ++r) {
    double c = 0, w = 0;
    int i = 0, null = 0, sel = 0, wave = 0;
    TCERDD(tid, r, col, &c, &null);
    EXPECT_EQ(c, r * 0.5);
    TCCSER(tid, "wave", &wave);
    TCERDD(tid, r, wave, &w, &null);
    // Rows the table gained read as nulls in the columns it already had.
    EXPECT_EQ(null, r > 5 ? 1 : 0) << r;
    TCERDI(tid, r, order, &i, &null);
    if (r == 1) {
      EXPECT_EQ(i, 7);
    }
    if (r == 2) {
      EXPECT_EQ(i, 101);
    }
    // Row 3 stays null from the foreign TNULL; rows 6 to 25 are nulls from the growth.
    EXPECT_EQ(null, r == 3 || r > 5 ? 1 : 0) << r;
    TCSGET(tid, r, &sel);
    // The deselected rows 2 and 5 keep their selection; rows added by growth are selected.
    EXPECT_EQ(sel, r == 2 || r == 5 ? 0 : 1) << r;
  }
  TCTCLO(tid);
  // The rewritten file keeps the foreign header keywords and the column's own TNULL of -99 rather
  // than replacing it with INT_MIN.
  PlainFits p = PlainFits::open(dir.file("cat.fits"));
  p.move_to(2);
  EXPECT_EQ(p.key_text("EXTNAME"), "CATALOG");
  EXPECT_EQ(p.key_text("OBSERVER"), "someone");
  EXPECT_EQ(p.key_long("TNULL2"), -99);
  EXPECT_EQ(p.cell_text(1, 2), "Ar II");
  EXPECT_EQ(p.cell_text(1, 20), "");
  std::vector<double> star = p.cells(6, 2, 3);
  EXPECT_EQ(star, (std::vector<double>{3, 4, 5}));
}

// Opening in mode 2 and only reading must leave the file alone: same inode, so it was not
// replaced, and same bytes.
TEST(Tables, UnchangedTableIsNotRewritten) {
  TempDir dir;
  write_foreign_table(dir.file("cat.fits"));
  std::string before = testsupport::read_text(dir.file("cat.fits"));
  struct stat st_before, st_after;
  ASSERT_EQ(stat(dir.file("cat.fits").c_str(), &st_before), 0);
  chmod(dir.file("cat.fits").c_str(), 0444);  // read and write mode on a read-only file still opens
  SCSPRO("envtest");
  int tid = 0, col = 0, nrow = 0;
  TCTOPN(dir.file("cat").c_str(), 2, &tid);
  TCIGET(tid, nullptr, &nrow, nullptr, nullptr, nullptr);
  TCCSER(tid, "WAVE", &col);
  double d = 0;
  int null = 0;
  TCERDD(tid, 1, col, &d, &null);
  TCTCLO(tid);
  ASSERT_EQ(stat(dir.file("cat.fits").c_str(), &st_after), 0);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino);
  EXPECT_EQ(testsupport::read_text(dir.file("cat.fits")), before);
}

// After SCSEPI the table is opened outside a run, so each close writes the file at once.
TEST(Tables, SelectionWrittenCreatesTheColumn) {
  TempDir dir;
  SCSPRO("envtest");
  int tid = 0, col = 0;
  TCTINI(dir.file("t").c_str(), 1, 1, 10, 10, &tid);
  TCCINI(tid, 4, 1, "I4", "", "n", &col);
  for (int r = 1; r <= 4; ++r) TCEWRI(tid, r, col, &r);
  TCTCLO(tid);
  SCSEPI();
  {
    PlainFits p = PlainFits::open(dir.file("t.fits"));
    p.move_to(2);
    // Only column n exists: without a selection write no _SELECT column is made.
    EXPECT_FALSE(p.has_key("TTYPE2"));  // no selection written: no column
  }
  TCTOPN(dir.file("t").c_str(), 2, &tid);
  int off = 0, on = 1;
  TCSPUT(tid, 3, &off);
  TCSPUT(tid, 6, &on);  // past the last row: the table grows
  TCTCLO(tid);
  TCTOPN(dir.file("t").c_str(), 0, &tid);
  int nrow = 0;
  TCIGET(tid, nullptr, &nrow, nullptr, nullptr, nullptr);
  EXPECT_EQ(nrow, 6);
  // Row 3 was deselected; rows 4 and 5, filled by the growth, and row 6, written as selected, all
  // read 1.
  for (int r = 1; r <= 6; ++r) {
    int sel = -1;
    TCSGET(tid, r, &sel);
    EXPECT_EQ(sel, r == 3 ? 0 : 1) << r;
  }
  TCTCLO(tid);
}

// Runs in a child: the failed creation is reported on stderr, and the later calls on the failed
// handle must neither write a file nor end the process.
TEST(Tables, CreationFailureReportsAndGoesOn) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("arcsolve");
    int tid = 0, col = 0, nrow = -1, sel = -1, null = 0;
    int status = TCTINI(dir.file("no/such/folder/out").c_str(), 1, 1, 10, 1000, &tid);
    // The status is printed only as zero or non-zero, leaving its exact value free.
    std::printf("status %s\n", status != 0 ? "non-zero" : "zero");
    // The run goes on as a program would, writing its rows into nothing.
    TCCINI(tid, 18, 1, "F8.2", "pxl", "X", &col);
    double x = 1.5, back = 0;
    TCEWRD(tid, 1, col, &x);
    TCERDD(tid, 1, col, &back, &null);
    TCIGET(tid, nullptr, &nrow, nullptr, nullptr, nullptr);
    TCSGET(tid, 1, &sel);
    TCTCLO(tid);
    // A table that could not be made reads as empty: no rows, row 1 not selected, and a read gives
    // the double null with its flag set.
    std::printf("rows %d, selected %d, read %s\n", nrow, sel, back == kDnull && null == 1 ? "null" : "value");
    SCSEPI();
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "status non-zero\nrows 0, selected 0, read null\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
  // The reported path has the .fits suffix added, and the message carries the system's error text.
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "arcsolve: " + dir.file("no/such/folder/out.fits") + ": cannot create the table: No such file or directory\n");
}

// Inside a run a closed table waits: the file is absent after TCTCLO and appears at SCSEPI.
TEST(Tables, NewTableAppearsAtTheRunsEnd) {
  TempDir dir;
  SCSPRO("envtest");
  int tid = 0, col = 0;
  TCTINI(dir.file("t").c_str(), 1, 1, 10, 10, &tid);
  TCCINI(tid, 18, 1, "F8.2", "", "x", &col);
  EXPECT_FALSE(testsupport::file_exists(dir.file("t.fits")));
  TCTCLO(tid);
  EXPECT_FALSE(testsupport::file_exists(dir.file("t.fits")));
  SCSEPI();
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"t.fits"});
}

// After SCSEPI there is no run, so TCTCLO writes the file at once; before the close it is still
// absent.
TEST(Tables, NewTableAppearsOnCloseOutsideARun) {
  TempDir dir;
  SCSPRO("envtest");
  SCSEPI();
  int tid = 0, col = 0;
  TCTINI(dir.file("t").c_str(), 1, 1, 10, 10, &tid);
  TCCINI(tid, 18, 1, "F8.2", "", "x", &col);
  EXPECT_FALSE(testsupport::file_exists(dir.file("t.fits")));
  TCTCLO(tid);
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"t.fits"});
}

// ---- fatal paths ------------------------------------------------------------

struct TableFatalCase {
  const char* title;
  void (*body)(int tid);  // tid: the foreign table, opened as mode says
  int mode;
  const char* message;  // after "envtest: DIR/cat.fits: "
};

const TableFatalCase kTableFatalCases[] = {
    {"write to a read-only table",
     [](int tid) {
       double d = 1;
       TCEWRD(tid, 1, 3, &d);
     },
     0, "cannot write: the table is open read only"},
    {"new column in a read-only table",
     [](int tid) {
       int col;
       TCCINI(tid, 18, 1, "F8.2", "", "new", &col);
     },
     0, "cannot write: the table is open read only"},
    {"column -1",
     [](int tid) {
       // A label that is not found gives column -1, and a read with it must end the run with a
       // message hinting at the failed lookup.
       double d;
       int null, col;
       TCCSER(tid, "no such", &col);
       TCERDD(tid, 1, col, &d, &null);
     },
     0, "column -1: no such column (a label that was not found?)"},
    {"column past the last",
     [](int tid) {
       double d;
       int null;
       TCERDD(tid, 1, 6, &d, &null);
     },
     0, "column 6: no such column (5 columns)"},
    {"row past the last",
     [](int tid) {
       double d;
       int null;
       TCERDD(tid, 6, 3, &d, &null);
     },
     0, "row 6: no such row (5 rows)"},
    {"strings read as numbers",
     [](int tid) {
       double d;
       int null;
       TCERDD(tid, 1, 1, &d, &null);
     },
     0, "column ION does not hold single numbers"},
    {"vector column",
     [](int tid) {
       double d;
       int null;
       TCERDD(tid, 1, 5, &d, &null);
     },
     0, "column PROFILE does not hold single numbers"},
    {"existing label",
     [](int tid) {
       int col;
       TCCINI(tid, 18, 1, "F8.2", "", "Wave", &col);
     },
     2, "column Wave exists already"},
    {"unknown type",
     [](int tid) {
       int col;
       TCCINI(tid, 21, 1, "F8.2", "", "new", &col);
     },
     2, "column new: data type 21 not supported (4, 10 or 18)"},
    {"display format that does not suit the type",
     [](int tid) {
       int col;
       TCCINI(tid, 18, 1, "A8", "", "new", &col);
     },
     2, "column new: display format A8 does not suit a double column"},
    {"too big for an int column",
     [](int tid) {
       // 3e9 exceeds INT_MAX; the message shows the value with six decimals.
       double d = 3e9;
       TCEWRD(tid, 1, 2, &d);
     },
     2, "column order: 3000000000.000000 does not fit an integer column"},
};

class TableErrors : public ::testing::TestWithParam<TableFatalCase> {};

// Each case runs in a child that calls exit(0) after the body, so a refusal that returned instead
// of ending the process would show as status 0.
TEST_P(TableErrors, OneLineAndExitTwo) {
  const TableFatalCase& c = GetParam();
  TempDir dir;
  write_foreign_table(dir.file("cat.fits"));
  std::string before = testsupport::read_text(dir.file("cat.fits"));
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    int tid = 0;
    TCTOPN(dir.file("cat").c_str(), c.mode, &tid);
    c.body(tid);
    std::exit(0);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "envtest: " + dir.file("cat.fits") + ": " + c.message + "\n");
  // In mode 2 cases too, a fatal end leaves the foreign file byte for byte as it was and adds no
  // other file.
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"cat.fits"});
  EXPECT_EQ(testsupport::read_text(dir.file("cat.fits")), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableErrors, ::testing::ValuesIn(kTableFatalCases),
                         testsupport::ParamName());

// Opening a missing file or a frame as a table ends the process with status 2, so each attempt
// runs in a child of its own.
TEST(TableErrors, MissingAndNonTableFiles) {
  TempDir dir;
  SCSPRO("envtest");
  int img = 0;
  // A 4-pixel frame written in a run and made visible at SCSEPI gives a FITS file with no
  // extension to open as a table.
  SCFCRE(dir.file("image").c_str(), 10, 1, 1, 4, &img);
  SCFCLO(img);
  SCSEPI();
  struct {
    const char* name;
    const char* message;
  } cases[] = {{"absent", "absent.fits: cannot open: No such file or directory"},
               {"image", "image.fits: not a table: the file has no extension"}};
  for (const auto& c : cases) {
    testsupport::ChildResult r = testsupport::run_in_child([&] {
      SCSPRO("envtest");
      int tid = 0;
      TCTOPN(dir.file(c.name).c_str(), 0, &tid);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "envtest: " + dir.path() + "/" + c.message + "\n");
  }
}

// ---- every table written passes fitsverify --------------------------------

TEST(TableFiles, PassFitsverify) {
  if (!envtest::fitsverify_available()) GTEST_SKIP() << "fitsverify is not installed";
  TempDir dir;
  SCSPRO("envtest");
  write_big_table(dir.file("big"));
  write_foreign_table(dir.file("cat.fits"));
  int tid = 0, col = 0;
  TCTOPN(dir.file("cat").c_str(), 2, &tid);
  // An int column with display format I2; growing the foreign table to row 9 puts nulls into it.
  TCCINI(tid, 4, 1, "I2", "", "REJECT", &col);
  int nothing = INT_MIN;
  TCEWRI(tid, 9, col, &nothing);  // growth puts nulls into the short column: it keeps its TNULL
  TCTCLO(tid);
  // A table closed without any column must still be a valid FITS file.
  TCTINI(dir.file("empty").c_str(), 1, 1, 10, 1000, &tid);
  TCTCLO(tid);
  // Every one of these display formats is given to each of the three column types; fitsverify must
  // accept them all.
  TCTINI(dir.file("formats").c_str(), 1, 1, 10, 1000, &tid);
  const char* formats[] = {"F2.0", "F8.2", "E18.8", "I4", "I2"};
  for (const char* f : formats) {
    TCCINI(tid, 18, 1, f, "Angstroem", (std::string("d") + f).c_str(), &col);
    TCCINI(tid, 10, 1, f, "pxl", (std::string("r") + f).c_str(), &col);
    TCCINI(tid, 4, 1, f, "order", (std::string("i") + f).c_str(), &col);
  }
  TCTCLO(tid);
  SCSEPI();
  for (const char* name : {"big.fits", "cat.fits", "empty.fits", "formats.fits"})
    EXPECT_EQ(envtest::fitsverify_errors(dir.file(name)), "") << name;
}

}  // namespace
