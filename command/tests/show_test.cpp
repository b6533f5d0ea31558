// tembrix show: a table with texts and a column of another kind, and the
// damaged files the layer refuses, refused alike by the command.
#include <gtest/gtest.h>

#include <string>

#include "env/tembrix.h"
#include "env/tests/damaged_files.h"
#include "env/tests/env_test_util.h"
#include "env/tests/fits_plain.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using envtest::DamageCase;
using testsupport::TempDir;

// The table is written through the environment, then a fifth column of format 3E is added straight
// through CFITSIO, so show must describe a column the layer has no type for: its type is the raw
// format in parentheses and every cell prints [3E].
TEST(Show, TableWithTextsAndAVectorColumn) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::write_table(dir.file("lines"), envtest::line_table());
  {
    // A column of another kind, added as another tool would.
    envtest::PlainFits p;
    // The table is named here with the .fits suffix that the layer added to the name given to
    // write_table, as the expected first line of output also shows.
    fits_open_diskfile(&p.f, dir.file("lines.fits").c_str(), READWRITE, &p.status);
    // HDU 2 is the first extension after the primary, where the table lies.
    fits_movabs_hdu(p.f, 2, nullptr, &p.status);
    // Position 5 puts the new column after the four the layer wrote, so it is listed and shown
    // last.
    fits_insert_col(p.f, 5, const_cast<char*>("PROFILE"), const_cast<char*>("3E"), &p.status);
    p.ok();
  }
  // show gets the name without its suffix, as it was given to write_table.
  testsupport::ChildResult r = testsupport::run_command({envtest::bin_dir() + "/tembrix", "show", dir.file("lines")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "table " + dir.file("lines.fits") +
                       ": 5 columns, 3 rows, 2 selected\n"
                       "\n"
                       "  #  label    type      unit       format\n"
                       "  1  order    int       order      I4\n"
                       "  2  X        float     pxl        F8.2\n"
                       "  3  lambda   double    Angstroem  E18.8\n"
                       "  4  ion      text                 A10\n"
                       "  5  PROFILE  (3E)\n"
                       "\n"
                       "row  sel  order     X            lambda  ion     PROFILE\n"
                       "  1   *     101  0.33    4.00012500E+03  Th I    [3E]\n"
                       "  2        NULL  2.50              NULL          [3E]\n"
                       "  3   *      -7  NULL  -1.00000000E-300    it's  [3E]\n"
                       "\n"
                       "(* = selected)\n");
}

class ShowDamaged : public ::testing::TestWithParam<DamageCase> {};

// Each case builds its own damaged file; the command must exit with status 2, print nothing on
// standard output and write exactly one error line, naming the path and the message the case
// expects.
TEST_P(ShowDamaged, RefusedWithTheLayersLine) {
  const DamageCase& c = GetParam();
  TempDir dir;
  envtest::outside_a_run();
  std::string path = c.make(dir.path());
  testsupport::ChildResult shown = testsupport::run_command({envtest::bin_dir() + "/tembrix", "show", path});
  EXPECT_EQ(shown.status, 2);
  EXPECT_EQ(shown.out, "");
  // Sanitizer notes are stripped first so that the comparison holds in sanitizer builds too.
  EXPECT_EQ(testsupport::without_sanitizer_notes(shown.err), "tembrix: " + path + ": " + c.message + "\n");
}

// ParamName gives each instance its test name.
INSTANTIATE_TEST_SUITE_P(Cases, ShowDamaged, ::testing::ValuesIn(envtest::damage_cases()), testsupport::ParamName());

}  // namespace
