// The run's shared pieces, each in a child process: refusals end the
// program with their status and one line, the keyword block reads every
// name and the parameter keywords, and the outputs' check refuses a run
// that could not write its outputs before it does any work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "programs/common/run.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

const KeywordLineDoc kDoc[] = {{"", "a keyword of the test", "", nullptr}};
const KeywordDeclaration kDemoKeywords[] = {
    {"IN", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kDoc)},
    {"OUT", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kDoc)},
    {"INPUTI", KEYWORD_INT, 8, nullptr, WITH_COUNT(kDoc)},
    {"INPUTR", KEYWORD_REAL, 8, nullptr, WITH_COUNT(kDoc)},
    {"INPUTD", KEYWORD_DOUBLE, 8, nullptr, WITH_COUNT(kDoc)},
    {"DEBUG", KEYWORD_INT, 1, nullptr, WITH_COUNT(kDoc)},
    {"STEP", KEYWORD_DOUBLE, 2, "1 0.5", WITH_COUNT(kDoc)},
    {"METHOD", KEYWORD_WORD, 1, "optimal", WITH_COUNT(kDoc)},
    {"GAIN", KEYWORD_REAL, 1, "x", WITH_COUNT(kDoc)},
};
const ProgramDeclaration kDemo = {"demo", "a program of the tests", WITH_COUNT(kDemoKeywords)};

struct RefusalCase {
  const char* name;
  int status;  // 0: refuse_input
  const char* err;
} const kRefusals[] = {
    {"plain", 0, "demo: lamp: 3 rows, at least 5 needed\n"},
    {"chosen_status", 9, "demo: lamp: 3 rows, at least 5 needed\n"},
};

TEST(Run, RefusalsEndWithOneLineAndTheirStatus) {
  testsupport::TempDir dir;
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::run_in_child([&] {
      setenv("TEMBRIX_KEYWORDS", dir.file("none.txt").c_str(), 1);
      start_program(&kDemo);
      if (c.status == 0) refuse_input("lamp", "%d rows, at least %d needed", 3, 5);
      refuse_input_status(c.status, "lamp", "%d rows, at least %d needed", 3, 5);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status == 0 ? 2 : c.status);
    EXPECT_EQ(r.out, "demo\n");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Run, ProgramKeywordsReadEveryNameAndTheParameters) {
  testsupport::TempDir dir;
  testsupport::write_text(dir.file("k.txt"),
                          "OUT = result\nIN = \"star 1\"\nINPUTI = 3 -4\nINPUTR = 1.5\nDEBUG = 2\n");
  auto r = testsupport::run_in_child([&] {
    setenv("TEMBRIX_KEYWORDS", dir.file("k.txt").c_str(), 1);
    start_program(&kDemo);
    char in[64], out[64];
    const NameKeyword names[] = {{"IN", in}, {"OUT", out}};
    ParameterKeywords p;
    read_program_keywords(names, 2, &p);
    std::printf("%s|%s|%d %d %d|%g %g|%g|%d\n", in, out, p.inputi[0], p.inputi[1], p.inputi[7],
                static_cast<double>(p.inputr[0]), static_cast<double>(p.inputr[1]), p.inputd[0],
                p.debug);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Parameter keywords the file lacks, or elements it lacks, read as 0.
  EXPECT_EQ(r.out, "demo\nstar 1|result|3 -4 0|1.5 0|0|2\n");
}

// A keyword left out reads its declared default, one given reads as given,
// and keyword_given tells which.
TEST(Keywords, DefaultsFillWhatTheFileLeavesOut) {
  testsupport::TempDir dir;
  testsupport::write_text(dir.file("k.txt"), "METHOD = sum\n");
  auto r = testsupport::run_in_child([&] {
    setenv("TEMBRIX_KEYWORDS", dir.file("k.txt").c_str(), 1);
    start_program(&kDemo);
    double step[2];
    char method[64];
    read_double_keyword("STEP", step);
    read_name_keyword("METHOD", method);
    std::printf("%g %g %s %d %d\n", step[0], step[1], method, keyword_given("STEP"), keyword_given("method"));
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "demo\n1 0.5 sum 0 1\n");
}

// Reads the program got wrong end it with status 1; a default that does
// not parse is named as the default.
TEST(Keywords, FaultsOfTheDeclarationAndOfADefault) {
  testsupport::TempDir dir;
  testsupport::write_text(dir.file("k.txt"), "IN = a\n");
  struct {
    const char* name;
    void (*read)();
    int status;
    const char* err;
  } const cases[] = {
      {"undeclared", [] { int v; read_int_keyword("NPIX", &v); }, 1, "demo: keyword NPIX: not declared\n"},
      {"wrong_kind", [] { float v[8]; read_real_keyword("INPUTI", v); }, 1,
       "demo: keyword INPUTI: declared as integers, read as reals\n"},
      {"text_as_number", [] { int v; read_int_keyword("IN", &v); }, 1,
       "demo: keyword IN: declared as a name, read as integers\n"},
      {"bad_default", [] { float v; read_real_keyword("GAIN", &v); }, 2,
       "demo: keyword GAIN: \"x\" is not a real number in its default\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::run_in_child([&] {
      setenv("TEMBRIX_KEYWORDS", dir.file("k.txt").c_str(), 1);
      start_program(&kDemo);
      c.read();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// ---- the outputs' check ---------------------------------------------------

// Names under D: in/ holds the input frame a.fits and the table t.fits;
// out/ is a writable folder; locked/ a folder without write permission
// holding the table t.fits.
void make_folders(const testsupport::TempDir& d) {
  chmod(d.path().c_str(), 0755);
  for (const char* f : {"in", "out", "locked"}) mkdir(d.file(f).c_str(), 0777);
  chmod(d.file("in").c_str(), 0777);
  chmod(d.file("out").c_str(), 0777);
  for (const char* f : {"in/a.fits", "in/t.fits", "locked/t.fits"}) testsupport::write_text(d.file(f), "SIMPLE");
  chmod(d.file("locked").c_str(), 0555);
}

struct OutputsCase {
  const char* name;
  const char* in;     // IN, read
  const char* table;  // TABLE, read and written
  const char* out;    // OUT, a new file
  const char* err;    // "" when the run may go on; D stands for the folder
};

const OutputsCase kOutputs[] = {
    {"all in place", "in/a", "in/t", "out/b", ""},
    // The table only gains columns: it may be another keyword's input.
    {"table read as another input", "in/t", "in/t", "out/b", ""},
    {"output in a missing folder", "in/a", "in/t", "gone/b",
     "demo: OUT: D/gone/b cannot be written: the folder D/gone does not exist\n"},
    {"output in a locked folder", "in/a", "in/t", "locked/b",
     "demo: OUT: D/locked/b cannot be written: the folder D/locked cannot be written: Permission denied\n"},
    {"table in a locked folder", "in/a", "locked/t", "out/b",
     "demo: TABLE: D/locked/t cannot be written: the folder D/locked cannot be written: Permission denied\n"},
    {"table missing", "in/a", "in/none", "out/b", "demo: TABLE: D/in/none cannot be written: the file does not exist\n"},
    {"output over an input", "in/a", "in/t", "in/a.fits",
     "demo: OUT: names the same file as IN (D/in/a): the run would write over it\n"},
    {"output over the table", "in/a", "in/t", "in/t",
     "demo: OUT: names the same file as TABLE (D/in/t): the run would write over it\n"},
};

class Outputs : public ::testing::TestWithParam<OutputsCase> {};

TEST_P(Outputs, AreCheckedBeforeAnyWork) {
  const OutputsCase& c = GetParam();
  testsupport::TempDir d;
  make_folders(d);
  const std::string in = d.file(c.in), table = d.file(c.table), out = d.file(c.out);
  auto r = testsupport::run_in_child([&] {
    envtest::become_unprivileged();
    setenv("TEMBRIX_KEYWORDS", d.file("none.txt").c_str(), 1);
    start_program(&kDemo);
    const FileKeyword files[] = {{"IN", in.c_str(), 0}, {"TABLE", table.c_str(), 2}, {"OUT", out.c_str(), 1}};
    refuse_shared_outputs(files, 3);
    std::printf("work\n");
  });
  std::string expected = c.err;
  for (std::string::size_type at = 0; (at = expected.find("D/", at)) != std::string::npos; at += d.path().size()) expected.replace(at, 1, d.path());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, expected.empty() ? 0 : 2);
  EXPECT_EQ(r.out, expected.empty() ? "demo\nwork\n" : "demo\n");
  EXPECT_EQ(r.err, expected);
  chmod(d.file("locked").c_str(), 0755);  // for the folder's removal
}

INSTANTIATE_TEST_SUITE_P(Cases, Outputs, ::testing::ValuesIn(kOutputs), testsupport::ParamName());

}  // namespace
