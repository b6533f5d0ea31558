// The run's shared pieces, each in a child process: refusals end the
// program with their status and one line, the keyword block reads every
// name and the parameter keywords.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "env/tembrix.h"
#include "programs/common/run.h"
#include "testsupport/child.h"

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

}  // namespace
