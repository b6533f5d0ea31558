// Terminal and log: SCTPUT, SCTDIS on a terminal and elsewhere, SCETER, and
// the run's end.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"

namespace {

using envtest::ScopedEnv;
using testsupport::TempDir;

TEST(Terminal, SctputGoesToOutputAndLog) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", dir.file("run.log"));
  testsupport::ChildResult r = testsupport::run_in_child([] {
    SCSPRO("envtest");
    SCTPUT("first line");
    SCTPUT("**** Error while creating output table");
  });
  EXPECT_EQ(r.out, "first line\n**** Error while creating output table\n");
  EXPECT_EQ(r.err, "");
  // The program's name heads the process's lines in the log.
  EXPECT_EQ(testsupport::read_text(dir.file("run.log")),
            "envtest\nfirst line\n**** Error while creating output table\n");
}

TEST(Terminal, NoLogWithoutTheVariable) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", "");
  envtest::ScopedCwd cwd(dir.path());
  testsupport::ChildResult r = testsupport::run_in_child([] { SCTPUT("only here"); });
  EXPECT_EQ(r.out, "only here\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

TEST(Terminal, ProgressOffTerminalGoesOnlyToTheLog) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", dir.file("run.log"));
  testsupport::ChildResult r = testsupport::run_in_child([] {
    SCSPRO("envtest");
    char line[80];
    for (int o = 1; o <= 2; ++o) {
      std::snprintf(line, sizeof line, "calculate response: order %d - %d pixels", o, 4000 + o);
      SCTDIS(line, 80);
    }
    SCTDIS(std::string(54, ' ').c_str(), 80);  // the clearing line has nothing to log
    SCSEPI();
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::read_text(dir.file("run.log")),
            "envtest\ncalculate response: order 1 - 4001 pixels\ncalculate response: order 2 - 4002 pixels\n");
}

// Runs body with standard error on a pseudo-terminal and returns what the
// terminal received.
std::string on_terminal(void (*body)()) {
  testsupport::ChildResult r = testsupport::run_in_child([body] {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::exit(3);
    dup2(slave, STDERR_FILENO);
    body();
    std::fflush(stderr);
    // Read back everything the terminal holds (no echo processing: raw).
    std::string got;
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    std::fwrite(got.data(), 1, got.size(), stdout);
    std::exit(0);
  });
  EXPECT_TRUE(r.exited);
  return r.out;
}

TEST(Terminal, ProgressLinesReplaceEachOther) {
  std::string got = on_terminal([] {
    SCSPRO("envtest");
    SCTDIS("calculate response: order 9 - 4000 pixels", 80);
    SCTDIS("calculate response: order 10 - 12 pixels", 80);
    SCTDIS(std::string(54, ' ').c_str(), 80);
    SCSEPI();
  });
  // The terminal turns "\n" into "\r\n"; "\r" passes as it is.
  EXPECT_EQ(got,
            "\rcalculate response: order 9 - 4000 pixels"
            "\rcalculate response: order 10 - 12 pixels "  // one blank over the longer line's last character
            // blanks over the 40 characters of the last text, cursor back to the start
            "\r" + std::string(40, ' ') + "\r");
}

TEST(Terminal, ProgressOnATerminalIsLoggedToo) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", dir.file("run.log"));
  std::string got = on_terminal([] {
    SCSPRO("envtest");
    SCTDIS("... final: radius  7", 80);
    SCTDIS("... final: radius  6   ", 80);
    SCTDIS("    ", 80);
    SCSEPI();
  });
  EXPECT_EQ(got, "\r... final: radius  7\r... final: radius  6\r" + std::string(20, ' ') + "\r");
  // The same lines as off a terminal: the log does not depend on it.
  EXPECT_EQ(testsupport::read_text(dir.file("run.log")),
            "envtest\n... final: radius  7\n... final: radius  6\n");
}

TEST(Terminal, ProgressLineEndsBeforeOtherOutput) {
  std::string got = on_terminal([] {
    SCSPRO("envtest");
    SCTDIS("order 1", 80);
    SCSEPI();  // a progress line still showing is ended with a newline
  });
  EXPECT_EQ(got, "\rorder 1\r\n");
}

TEST(Terminal, ProgressLineIsCutToItsWidth) {
  std::string got = on_terminal([] {
    SCTDIS("abcdefghij", 4);
    SCTDIS("", 4);
  });
  EXPECT_EQ(got, "\rabcd\r    \r");
}

TEST(Terminal, SceterWritesItsTextAndExitsWithItsCode) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", dir.file("run.log"));
  testsupport::ChildResult r = testsupport::run_in_child([] {
    SCSPRO("arcsolve");
    SCTPUT("Error: missing input column in table cat");
    SCETER(9, "Exiting...");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "Error: missing input column in table cat\n");
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "Exiting...\n");
  EXPECT_EQ(testsupport::read_text(dir.file("run.log")),
            "arcsolve\nError: missing input column in table cat\nExiting...\n");
}

TEST(Terminal, FatalErrorsAreLoggedToo) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", dir.file("run.log"));
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("fluxgain");
    int id = 0;
    SCFOPN(dir.file("absent").c_str(), 10, 0, 1, &id);
  });
  std::string line = "fluxgain: " + dir.file("absent.fits") + ": cannot open: No such file or directory\n";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), line);
  EXPECT_EQ(testsupport::read_text(dir.file("run.log")), "fluxgain\n" + line);
}


// A file name from a keyword file, and a program's refusal quoting its
// input, reach the terminal escaped: one line, no escape sequence run.
TEST(Terminal, FatalLinesShowControlCharactersEscaped) {
  TempDir dir;
  const std::string name = dir.file("lamp\x1b[2J\r\nx\xff");
  testsupport::ChildResult opened = testsupport::run_in_child([&] {
    SCSPRO("arcsolve");
    int id = 0;
    SCFOPN(name.c_str(), 10, 0, 1, &id);
  });
  EXPECT_EQ(opened.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(opened.err),
            "arcsolve: " + dir.file("lamp\\x1b[2J\\r\\nx\\xff.fits") + ": cannot open: No such file or directory\n");
  testsupport::ChildResult refused = testsupport::run_in_child([] {
    SCSPRO("fluxgain");
    SCETER(2, "fluxgain: label \x07\x9b\xc2\x9b: not a column; \xc3\xa9 stays");
  });
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(refused.err),
            "fluxgain: label \\x07\\x9b\\xc2\\x9b: not a column; \xc3\xa9 stays\n");
}
TEST(Terminal, UnwritableLogIsFatal) {
  TempDir dir;
  ScopedEnv log("TEMBRIX_LOG", dir.file("no/such/folder/run.log"));
  testsupport::ChildResult r = testsupport::run_in_child([] {
    SCSPRO("envtest");
    SCTPUT("hello");
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "envtest: " + dir.file("no/such/folder/run.log") + ": cannot write to the log: No such file or directory\n");
}

}  // namespace
