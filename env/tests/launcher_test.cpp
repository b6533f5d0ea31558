// The tembrix command end to end: run with keyword files and overrides, exit
// statuses, show of a frame and a table, usage errors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

// The `tembrix` executable in the folder the test binaries come from.
std::string tembrix() { return envtest::bin_dir() + "/tembrix"; }

// Runs tembrix with its temporary files going to tmp, from folder cwd.
ChildResult launch(const std::vector<std::string>& args, const TempDir& tmp, const std::string& cwd = "",
                   std::map<std::string, std::string> env = {}) {
  // `argv[0]` is the launcher itself, followed by the caller's arguments.
  std::vector<std::string> argv{tembrix()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Sending temporaries into `tmp` lets the tests check that the folder is empty afterwards.
  env["TMPDIR"] = tmp.path();
  // An empty `TEMBRIX_KEYWORDS` unless the caller sets one, so a value in the test runner's
  // environment does not reach the run.
  if (env.find("TEMBRIX_KEYWORDS") == env.end()) env["TEMBRIX_KEYWORDS"] = "";
  return testsupport::run_command(argv, env, cwd);
}

// The command line overrides the file: `inputi=4,5` replaces `INPUTI` despite the lower case, and
// is padded to eight elements. `NAME=a # b ` keeps its `#` and trailing blank, where a file line
// would lose them.
TEST(Launcher, RunsWithFileAndOverrides) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("echo.keys"),
                          "# keywords of the echo\nNAME = from the file\nINPUTI = 1 2 3  # three\nEXIT = 0\n");
  ChildResult r = launch({"run", "env_keyword_echo", "inputi=4,5", "NAME=a # b ", "--keys", dir.file("echo.keys")},
                         tmp);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "keyword_echo\n"
            "arguments: 0 (env_keyword_echo)\n"
            "NAME=[a # b ]\n"
            "INPUTI=4 5 0 0 0 0 0 0\n"
            "EXIT=0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());  // the keyword file is gone
}

// `EXIT=-15` is expected to give status 143, that is 128 plus 15.
TEST(Launcher, PassesTheExitStatusOn) {
  TempDir tmp;
  struct {
    const char* exit_value;
    int status;
  } cases[] = {{"EXIT=0", 0}, {"EXIT=3", 3}, {"EXIT=-15", 128 + 15}};
  for (const auto& c : cases) {
    ChildResult r = launch({"run", "env_keyword_echo", "NAME=x", c.exit_value}, tmp);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << c.exit_value;
  }
  EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
}

// Without `--keys`, the run reads `keywords.txt` from the folder given as `cwd`.
TEST(Launcher, UsesKeywordsTxtOfTheWorkingFolder) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("keywords.txt"), "NAME = local\nEXIT = 0\n");
  ChildResult r = launch({"run", "env_keyword_echo"}, tmp, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("NAME=[local]\n"), std::string::npos) << r.out;
}

// Without `NAME` the program exits 2, naming the temporary keyword file the launcher wrote into
// `TMPDIR`. Only the prefix is compared, since the file's name varies, and the file must be gone
// after the failed run too.
TEST(Launcher, ProgramErrorsNameTheKeyword) {
  TempDir tmp;
  ChildResult r = launch({"run", "env_keyword_echo", "EXIT=0"}, tmp);
  EXPECT_EQ(r.status, 2);
  std::string prefix = "keyword_echo: keyword NAME: missing in " + tmp.path() + "/tembrix-keywords-";
  EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
  EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
}

struct UsageCase {
  std::vector<std::string> args;
  std::string err;  // empty: the usage text
};

// Every wrong call exits 2 with nothing on stdout; cases with an empty `err` must print text
// starting with the usage line.
TEST(Launcher, RefusesWrongCalls) {
  TempDir tmp;
  const UsageCase cases[] = {
      {{}, ""},
      {{"frob"}, ""},
      {{"run"}, ""},
      {{"run", "env_keyword_echo", "stray"}, ""},
      {{"show"}, ""},
      {{"show", "a", "b"}, ""},
      {{"run", "no_such_program_here"}, "tembrix: no_such_program_here: no such program next to tembrix or on PATH\n"},
      {{"run", "env_keyword_echo", "--keys", tmp.file("absent.keys")},
       "tembrix: " + tmp.file("absent.keys") + ": cannot read the keyword file: No such file or directory\n"},
  };
  for (const UsageCase& c : cases) {
    ChildResult r = launch(c.args, tmp);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // 15 is the length of `"usage: tembrix "`.
    if (c.err.empty())
      EXPECT_EQ(r.err.compare(0, 15, "usage: tembrix "), 0) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
}

// The frame is written to `star.fits` and listed with `NAXIS` followed by the seven descriptors in
// the order written, eight in all.
TEST(Launcher, ShowsAFrame) {
  TempDir dir, tmp;
  SCSPRO("envtest");
  int out = 0, unit = 0;
  SCFCRE(dir.file("star").c_str(), 10, 1, 1, 6, &out);
  int npix[2] = {3, 2}, nptot[2] = {3, 2};
  double start[2] = {4000.5, 1}, step[2] = {0.25, 1}, wstart[2] = {4000.5, 4100.5};
  float lhcuts[4] = {0, 0, 1.5f, 2500};
  SCDWRI(out, "NPIX", npix, 1, 2, &unit);
  SCDWRD(out, "START", start, 1, 2, &unit);
  SCDWRD(out, "STEP", step, 1, 2, &unit);
  SCDWRC(out, "IDENT", 1, "HD 60753", 1, 8, &unit);
  SCDWRD(out, "WSTART", wstart, 1, 2, &unit);
  SCDWRI(out, "NPTOT", nptot, 1, 2, &unit);
  SCDWRR(out, "LHCUTS", lhcuts, 1, 4, &unit);
  // The frame is closed before `show` runs, so the file on disk is complete.
  SCFCLO(out);
  ChildResult r = launch({"show", dir.file("star")}, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "frame " + dir.file("star.fits") +
                "\n"
                "  NPIX   3 x 2  (6 pixels, BITPIX -32)\n"
                "  START  4000.5, 1\n"
                "  STEP   0.25, 1\n"
                "  IDENT  HD 60753\n"
                "\n"
                "descriptors (8)\n"
                "  name    type  count  values\n"
                "  NAXIS   I         1  2\n"
                "  NPIX    I         2  3 2\n"
                "  START   D         2  4000.5 1\n"
                "  STEP    D         2  0.25 1\n"
                "  IDENT   C         8  \"HD 60753\"\n"
                "  WSTART  D         2  4000.5 4100.5\n"
                "  NPTOT   I         2  3 2\n"
                "  LHCUTS  R         4  0 0 1.5 2500\n");
}

// Row 2 is deselected, giving "2 selected". `4000.126` is printed through `F8.2` as `4000.13`, and
// the third wavelength is printed as `NULL`.
TEST(Launcher, ShowsATable) {
  TempDir dir, tmp;
  SCSPRO("envtest");
  int tid = 0, cw = 0, co = 0, off = 0;
  TCTINI(dir.file("lines").c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "F8.2", "Angstroem", "lambda", &cw);
  TCCINI(tid, 4, 1, "I4", "order", "order", &co);
  // The third value is the lowest finite double, which `show` prints as `NULL`.
  const double waves[] = {4000.126, 4010.5, -1.7976931348623157e308};
  for (int r = 1; r <= 3; ++r) {
    int o = 100 + r;
    TCEWRD(tid, r, cw, &waves[r - 1]);
    TCEWRI(tid, r, co, &o);
  }
  // Clears the selection of row 2 only; rows 1 and 3 stay marked with `*`.
  TCSPUT(tid, 2, &off);
  TCTCLO(tid);
  ChildResult r = launch({"show", dir.file("lines.fits")}, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "table " + dir.file("lines.fits") +
                ": 2 columns, 3 rows, 2 selected\n"
                "\n"
                "  #  label   type      unit       format\n"
                "  1  lambda  double    Angstroem  F8.2\n"
                "  2  order   int       order      I4\n"
                "\n"
                "row  sel   lambda  order\n"
                "  1   *   4000.13    101\n"
                "  2       4010.50    102\n"
                "  3   *      NULL    103\n"
                "\n"
                "(* = selected)\n");
}

// A file that is neither a frame nor a table is refused with status 2.
TEST(Launcher, ShowRefusesWhatIsNeither) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("notes.txt"), "plain text\n");
  ChildResult r = launch({"show", dir.file("notes.txt")}, tmp);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tembrix: " + dir.file("notes.txt") + ": not a FITS file\n");
}

}  // namespace
