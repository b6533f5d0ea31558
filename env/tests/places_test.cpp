// tembrix_check_place: whether a frame or table can be written where it is
// named, asked before a program does any work.  Each case is asked in a
// child that, when the tests run as root, gives up its privileges, so that
// a folder without write permission binds it as it binds a user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

// A namespace of its own: the sources of env_tests compile as one unit.
namespace places {
namespace {

using testsupport::TempDir;

// The folder D (open to others, so that the unprivileged child reaches it)
// holds:
//   open/         a writable folder with the table t.fits, a gzip file
//                 z.fits.gz and the folder sub.fits
//   locked/       a folder without write permission, holding t.fits
//   plain.txt     a file
//   sticky/       a folder with the sticky bit, open to all, holding
//                 root.fits of its owner
void make_places(const TempDir& d) {
  chmod(d.path().c_str(), 0755);
  for (const char* folder : {"open", "locked", "sticky", "open/sub.fits"}) mkdir(d.file(folder).c_str(), 0755);
  testsupport::write_text(d.file("open/t.fits"), "SIMPLE  =                    T");
  testsupport::write_text(d.file("open/z.fits.gz"), std::string("\x1f\x8b\x08\x00", 4));
  testsupport::write_text(d.file("locked/t.fits"), "SIMPLE  =                    T");
  testsupport::write_text(d.file("plain.txt"), "text");
  testsupport::write_text(d.file("sticky/root.fits"), "SIMPLE  =                    T");
  chmod(d.file("open").c_str(), 0777);
  chmod(d.file("locked").c_str(), 0555);
  chmod(d.file("sticky").c_str(), 01777);
}

struct PlaceCase {
  const char* name;
  const char* file;  // under D
  int mode;
  const char* reason;  // "" when the place will do; D stands for the folder
  bool needs_root;     // the case needs a file of another user
};

const PlaceCase kPlaces[] = {
    {"new file in a writable folder", "open/new", 1, "", false},
    {"new file replacing one", "open/t", 1, "", false},
    {"new file in a missing folder", "gone/new", 1, "the folder D/gone does not exist", false},
    {"new file under a file", "plain.txt/new", 1, "D/plain.txt is not a folder", false},
    {"new file in a locked folder", "locked/new", 1, "the folder D/locked cannot be written: Permission denied",
     false},
    {"new file named like a folder", "open/sub.fits", 1, "a folder has that name", false},
    {"new file of another user in a sticky folder", "sticky/root", 1,
     "the folder D/sticky is sticky and the file belongs to another user", true},
    {"rewritten file in a writable folder", "open/t", 2, "", false},
    {"rewritten file that is missing", "open/none", 2, "the file does not exist", false},
    {"rewritten file in a locked folder", "locked/t", 2,
     "the folder D/locked cannot be written: Permission denied", false},
    {"rewritten file compressed", "open/z.fits.gz", 2,
     "the file is gzip-compressed, and only plain FITS files are written: decompress it first", false},
    {"rewritten folder", "open/sub.fits", 2, "not a plain file", false},
    {"unknown mode", "open/new", 3, "place mode 3 not supported (1 or 2)", false},
};

class Places : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Places, AreTestedBeforeAnyWork) {
  const PlaceCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  TempDir d;
  make_places(d);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    envtest::become_unprivileged();
    char reason[256] = "unchanged";
    int status = tembrix_check_place(d.file(c.file).c_str(), c.mode, reason, sizeof reason);
    std::printf("%d %s", status, reason);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = c.reason;
  for (std::string::size_type at = 0; (at = expected.find("D/", at)) != std::string::npos; at += d.path().size())
    expected.replace(at, 1, d.path());
  EXPECT_EQ(r.out, (expected.empty() ? "0 " : "1 ") + expected);
  // Asking changes nothing.
  EXPECT_EQ(testsupport::list_dir(d.file("open")),
            (std::vector<std::string>{"sub.fits", "t.fits", "z.fits.gz"}));
  chmod(d.file("locked").c_str(), 0755);  // for the folder's removal
}

INSTANTIATE_TEST_SUITE_P(Cases, Places, ::testing::ValuesIn(kPlaces), testsupport::ParamName());

TEST(Places, ReasonIsCutToItsRoom) {
  char reason[12];
  EXPECT_EQ(tembrix_check_place("/no/such/folder/x", 1, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "the folder ");
}

}  // namespace
}  // namespace places
