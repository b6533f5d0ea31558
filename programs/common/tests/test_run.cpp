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
      start_program("demo");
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
    start_program("demo");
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

}  // namespace
