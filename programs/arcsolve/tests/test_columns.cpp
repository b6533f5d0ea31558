// Coefficient columns: new columns of each element type with their format
// and unit, an existing column overwritten in place, counts below 1, and
// the missing column of the readers.  Tables are written through the
// environment's table calls and read back whole through its inspection.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "programs/arcsolve/arcsolve.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using testsupport::TempDir;

/* A table of `rows` rows with one double column "other" (format F8.2,
   unit "pxl"), and, when asked, a column "coef_2D" (F8.3, unit "A") of
   100 + row. */
void make_table(const std::string &name, int rows, bool with_coef) {
  int tid, other, coef;
  ASSERT_EQ(TCTINI(name.c_str(), 1, 1, 10, 1000, &tid), 0);
  TCCINI(tid, 18, 1, "F8.2", "pxl", "other", &other);
  if (with_coef) TCCINI(tid, 18, 1, "F8.3", "A", "coef_2D", &coef);
  for (int r = 1; r <= rows; r++) {
    double v = -r, c = 100.0 + r;
    TCEWRD(tid, r, other, &v);
    if (with_coef) TCEWRD(tid, r, coef, &c);
  }
  TCTCLO(tid);
}

/* What the file says about a column: its FITS form, display format and
   unit, and the table's rows. */
struct ColumnHeader {
  std::string form, display, unit;
  long long rows = 0;
};

ColumnHeader column_header(const std::string &path, const char *label) {
  const tembrix::TableContents table = tembrix::read_table(path);
  ColumnHeader h;
  h.rows = table.rows;
  for (const tembrix::TableColumn &c : table.columns)
    if (c.label == label) {
      h.form = c.fits_form;
      h.display = c.format;
      h.unit = c.unit;
      return h;
    }
  ADD_FAILURE() << path << " has no column " << label;
  return h;
}

TEST(CoefficientColumns, NewColumnsOfEachTypeReadBack) {
  TempDir dir;
  const std::string name = dir.file("lines");
  make_table(name, 3, false);

  std::vector<double> d(26);
  for (int k = 1; k <= 25; k++) d[k] = 1.0 / 3.0 * k - 1e-7 * k * k;
  const float f[] = {0.1f, -2.5f, 3e10f};
  const int i[] = {7, -1, 40000, 0};
  int tid;
  TCTOPN(name.c_str(), 2, &tid);
  EXPECT_EQ(dwrite_column(tid, "coef_2D", d.data() + 1, 1, 25), 0);
  EXPECT_EQ(write_column(tid, "fcoef", f, 2, 3), 0);
  EXPECT_EQ(iwrite_column(tid, "icoef", i, 1, 4), 0);
  TCTCLO(tid);

  const std::string path = dir.file("lines.fits");
  ColumnHeader hd = column_header(path, "coef_2D"), hf = column_header(path, "fcoef"),
               hi = column_header(path, "icoef");
  EXPECT_EQ(hd.form, "1D");
  EXPECT_EQ(hd.display, "E18.8");
  EXPECT_EQ(hd.unit, "");
  EXPECT_EQ(hf.form, "1E");
  EXPECT_EQ(hf.display, "E18.8");
  EXPECT_EQ(hi.form, "1J");
  EXPECT_EQ(hi.display, "I4");
  EXPECT_EQ(hi.unit, "");
  EXPECT_EQ(hd.rows, 25) << "rows past the end are written";

  std::vector<double> d2(26, 0.0);
  float f2[3] = {0, 0, 0};
  int i2[4] = {0, 0, 0, 0}, null = -1;
  TCTOPN(name.c_str(), 0, &tid);
  EXPECT_EQ(dread_column(tid, "coef_2D", 1, 25, d2.data() + 1, &null), 0);
  EXPECT_EQ(null, 0);
  EXPECT_EQ(read_column(tid, "fcoef", 2, 3, f2, &null), 0);
  EXPECT_EQ(iread_column(tid, "icoef", 1, 4, i2, &null), 0);
  // Row 1 of fcoef was never written: a null, which the last read of a
  // null row would report.
  float first = 0;
  read_column(tid, "fcoef", 1, 1, &first, &null);
  EXPECT_EQ(null, 1);
  TCTCLO(tid);
  for (int k = 1; k <= 25; k++) EXPECT_EQ(d2[k], d[k]) << k;
  for (int k = 0; k < 3; k++) EXPECT_EQ(f2[k], f[k]) << k;
  for (int k = 0; k < 4; k++) EXPECT_EQ(i2[k], i[k]) << k;
}

TEST(CoefficientColumns, ExistingColumnIsOverwrittenInPlace) {
  TempDir dir;
  const std::string name = dir.file("lines");
  make_table(name, 30, true);
  std::vector<double> c(25);
  for (int k = 0; k < 25; k++) c[k] = 0.5 * k;
  int tid;
  TCTOPN(name.c_str(), 2, &tid);
  dwrite_column(tid, "coef_2D", c.data(), 1, 25);
  TCTCLO(tid);

  ColumnHeader h = column_header(dir.file("lines.fits"), "coef_2D");
  EXPECT_EQ(h.display, "F8.3");
  EXPECT_EQ(h.unit, "A");
  EXPECT_EQ(h.rows, 30);
  std::vector<double> back(30), other(30);
  int null;
  TCTOPN(name.c_str(), 0, &tid);
  dread_column(tid, "coef_2D", 1, 30, back.data(), &null);
  dread_column(tid, "other", 1, 30, other.data(), &null);
  TCTCLO(tid);
  for (int r = 1; r <= 30; r++) {
    EXPECT_EQ(back[r - 1], r <= 25 ? 0.5 * (r - 1) : 100.0 + r) << r;
    EXPECT_EQ(other[r - 1], -r) << r;
  }
}

TEST(CoefficientColumns, CountBelowOneTouchesNoElement) {
  TempDir dir;
  const std::string name = dir.file("lines");
  make_table(name, 3, true);
  double d = 42.0;
  int i = 42, null = 7, tid;
  TCTOPN(name.c_str(), 2, &tid);
  EXPECT_EQ(dwrite_column(tid, "coef_2D", &d, 5, 0), 0);
  EXPECT_EQ(iwrite_column(tid, "coef_2D", &i, 5, -3), 0);
  EXPECT_EQ(dread_column(tid, "coef_2D", 1, 0, &d, &null), 0);
  EXPECT_EQ(iread_column(tid, "coef_2D", 1, -1, &i, &null), 0);
  EXPECT_EQ(d, 42.0);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(null, 7);
  int ncol, nrow, nsort, allcol, allrow;
  TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
  EXPECT_EQ(nrow, 3);
  TCTCLO(tid);
}

class MissingColumn : public ::testing::TestWithParam<int> {};

// Each reader, asked for a column the table lacks: the message on standard
// output with the label, nothing on standard error, exit status 1.
TEST_P(MissingColumn, EndsWithTheMessageAndStatusOne) {
  TempDir dir;
  const std::string name = dir.file("lines");
  make_table(name, 3, true);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    int tid, null;
    TCTOPN(name.c_str(), 0, &tid);
    double d[35];
    float f[35];
    int i[35];
    if (GetParam() == 0) dread_column(tid, "coef_3D", 1, 35, d, &null);
    if (GetParam() == 1) read_column(tid, "coef_3D", 1, 35, f, &null);
    if (GetParam() == 2) iread_column(tid, "coef_3D", 1, 35, i, &null);
    std::printf("went on\n");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: quarn input parameter coef_3D doesn't exist\n");
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "");
}

INSTANTIATE_TEST_SUITE_P(Readers, MissingColumn, ::testing::Values(0, 1, 2),
                         testsupport::ParamName({"double", "float", "int"}));

}  // namespace
