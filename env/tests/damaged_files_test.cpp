// Damaged files: every size a header promises is checked against the file
// before it is used, and a header CFITSIO cannot parse safely is refused
// first.  Each case is refused by the programs' calls with one line naming
// the file, and exit status 2 (the command's tests show that tembrix show
// refuses them alike).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/damaged_files.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using namespace envtest;
using testsupport::TempDir;

// The program's way in: the frame with its descriptors, or the table.
void open_as_a_program(const std::string& path) {
  int id = 0;
  if (path.find("/frame") != std::string::npos)
    SCFOPN(path.c_str(), 10, 0, 1, &id);
  else
    TCTOPN(path.c_str(), 0, &id);
}

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, RefusedWithOneLineBeforeAnythingIsAllocated) {
  const DamageCase& c = GetParam();
  TempDir dir;
  SCSPRO("envtest");
  SCSEPI();
  std::string path = c.make(dir.path());
  testsupport::ChildResult r = testsupport::run_in_child([&] {
#if !defined(TEMBRIX_SANITIZER_BUILD)
    // A reader that believed the header would ask for gigabytes: with this
    // limit it fails at once instead of zeroing them for half a minute.
    struct rlimit limit = {256 << 20, 256 << 20};
    setrlimit(RLIMIT_DATA, &limit);
#endif
    SCSPRO("envtest");
    open_as_a_program(path);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "envtest: " + path + ": " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFiles, ::testing::ValuesIn(damage_cases()), testsupport::ParamName());

// The check refuses only what CFITSIO cannot take: a label of 69 characters
// without quotes still reads.
TEST(DamagedFiles, LongestUnquotedLabelCfitsioTakesStillReads) {
  TempDir dir;
  SCSPRO("envtest");
  SCSEPI();
  std::string path = good_table(dir.path()), b = bytes_of(path);
  replace_card(b, card_position(b, "TTYPE1"), "TTYPE1  = " + long_unquoted(69));
  save(path, b);
  int tid = 0, col = 0;
  TCTOPN(path.c_str(), 0, &tid);
  TCCSER(tid, long_unquoted(69).c_str(), &col);
  EXPECT_EQ(col, 1);
  TCTCLO(tid);
}

}  // namespace
