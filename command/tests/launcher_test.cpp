// The tembrix command end to end: runs with keyword files and overrides,
// where the program's messages point, exit statuses and signals, the checks
// of a call, help, and show of a frame and a table.
//
// Runs go through env_test_launcher, tembrix with the harmless stand-in
// env_keyword_echo added to its programs; everything else goes through
// tembrix itself, which must refuse that stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "programs/common/keywords.h"
#include "env/tests/env_test_util.h"
#include "programs/common/tests/kit.h"
#include "testsupport/child.h"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

std::string tembrix() { return envtest::bin_dir() + "/tembrix"; }
std::string test_launcher() { return envtest::bin_dir() + "/env_test_launcher"; }

// Runs launcher with its temporary files (if it made any) going to tmp,
// from folder cwd, with no keyword file of the caller's.
ChildResult launch_with(const std::string& launcher, const std::vector<std::string>& args, const TempDir& tmp,
                        const std::string& cwd = "") {
  std::vector<std::string> argv{launcher};
  argv.insert(argv.end(), args.begin(), args.end());
  // TEMBRIX_KEYWORDS is set empty so that a keyword file named in the test runner's own
  // environment cannot reach the run, and TMPDIR points at tmp so that a test can list tmp
  // afterwards and see that the launcher left nothing there.
  std::map<std::string, std::string> env{{"TMPDIR", tmp.path()}, {"TEMBRIX_KEYWORDS", ""}};
  return testsupport::run_command(argv, env, cwd);
}

ChildResult launch(const std::vector<std::string>& args, const TempDir& tmp, const std::string& cwd = "") {
  return launch_with(tembrix(), args, tmp, cwd);
}

ChildResult run_echo(const std::vector<std::string>& args, const TempDir& tmp, const std::string& cwd = "") {
  // The program name comes right after run and every other argument follows it, because tembrix
  // refuses a call that puts --keys before the program.
  std::vector<std::string> all{"run", "env_keyword_echo"};
  all.insert(all.end(), args.begin(), args.end());
  return launch_with(test_launcher(), all, tmp, cwd);
}

// The message about a default keywords.txt names its folder with links resolved, so expected texts
// resolve the folder the same way; if realpath fails, the path is kept as given.
std::string real_path(const std::string& path) {
  char real[4096];
  return realpath(path.c_str(), real) != nullptr ? real : path;
}

// ---- runs -------------------------------------------------------------------

TEST(LauncherRun, FileWithOverrides) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("echo.keys"),
                          "\xEF\xBB\xBF# keywords of the echo\nNAME = from the file\nINPUTI = 1 2 3  # three\nEXIT = 0");
  // The overrides come before --keys and still win over the file. inputi is lower case, and its
  // two values replace all three of the file's values rather than merging with them. The
  // override's "# b " is not a comment: on the command line the value keeps its hash and its
  // trailing blank.
  ChildResult r = run_echo({"inputi=4,5", "NAME=a # b ", "--keys", dir.file("echo.keys")}, tmp);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  // "arguments: 0" shows the program received no command-line arguments, so the keywords reached
  // it some other way. INPUTI lists the two given values and then 0 for the six elements not
  // given.
  EXPECT_EQ(r.out,
            "keyword_echo\n"
            "arguments: 0 (env_keyword_echo)\n"
            "NAME=[a # b ]\n"
            "INPUTI=4 5 0 0 0 0 0 0\n"
            "EXIT=0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());  // nothing written to disk
}

TEST(LauncherRun, ValuesArriveAsTyped) {
  TempDir tmp;
  struct {
    const char* typed;  // after NAME=
    const char* read;   // what the program gets
  } cases[] = {
      {"a # b ", "a # b "},  {"  lead", "  lead"}, {"tab\t", "tab\t"}, {"\"quoted\"", "quoted"},
      {"\" x \"", " x "},    {"a\"b", "a\"b"},     {"", ""},           {"k=v", "k=v"},
  };
  // Each value is typed after NAME= on the command line. One pair of surrounding double quotes is
  // stripped, and the blanks inside it are kept. A lone inner quote stays as typed. An empty value
  // gives an empty name, and "k=v" shows that only the first '=' splits key from value.
  for (const auto& c : cases) {
    ChildResult r = run_echo({std::string("NAME=") + c.typed, "EXIT=0"}, tmp);
    EXPECT_EQ(r.status, 0) << c.typed << ": " << r.err;
    // The test searches for the NAME line instead of comparing all of the output, because the
    // other lines do not change between cases.
    EXPECT_NE(r.out.find(std::string("NAME=[") + c.read + "]\n"), std::string::npos) << c.typed << ": " << r.out;
  }
}

TEST(LauncherRun, PassesTheExitStatusOn) {
  TempDir tmp;
  struct {
    const char* exit_value;
    int status;
  } cases[] = {{"EXIT=0", 0}, {"EXIT=3", 3}, {"EXIT=-15", 128 + 15}};
  for (const auto& c : cases) {
    ChildResult r = run_echo({"NAME=x", c.exit_value}, tmp);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << c.exit_value;
  }
  // The check comes after all three runs, the run ended by a signal among them.
  EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
}

TEST(LauncherRun, UsesKeywordsTxtOfTheWorkingFolder) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("keywords.txt"), "NAME = local\nEXIT = 0\n");
  // No --keys is given, so the keywords come from keywords.txt in the folder the run starts in,
  // which is dir here.
  ChildResult r = run_echo({}, tmp, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("NAME=[local]\n"), std::string::npos) << r.out;
}

// A keyword no program declares is named with its line and the nearest
// keyword of the program; keywords of other programs of the suite pass in
// silence, and the run goes on either way.
TEST(LauncherRun, WarnsOfKeywordsNoProgramReads) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("k.keys"),
                          "NAME = a\nDEBGU = 2\nIN_E = extinction\nTOL = 0.1\nEXIT = 0\nWHATEVER = 1\n");
  ChildResult r = run_echo({"--keys", dir.file("k.keys")}, tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tembrix: warning: " + dir.file("k.keys") +
                       ", line 2: DEBGU is a keyword of no program; did you mean DEBUG?\n"
                       "tembrix: warning: " + dir.file("k.keys") + ", line 6: WHATEVER is a keyword of no program\n");
  EXPECT_NE(r.out.find("NAME=[a]\n"), std::string::npos) << r.out;
}

// The program's messages name the user's file and line, or the command
// line, never the copy tembrix hands over.
TEST(LauncherRun, ProgramMessagesPointAtTheUsersFile) {
  struct Case {
    const char* title;
    const char* file;  // null: no --keys
    std::vector<std::string> overrides;
    const char* message;  // FILE: the user's file
  };
  const Case cases[] = {
      {"value in the file", "NAME = a\n# why\nEXIT = x\n", {}, "keyword EXIT: \"x\" is not an integer in FILE, line 3"},
      {"value on the command line", "NAME = a\nEXIT = 0\n", {"EXIT=x"},
       "keyword EXIT: \"x\" is not an integer on the command line"},
      {"file without a last newline", "NAME = a\nEXIT = 0\nINPUTI = 1,,2", {"EXIT=1"},
       "keyword INPUTI: element 2 is empty in FILE, line 3"},
      {"override after a last line without newline", "NAME = a\nEXIT = 0", {"INPUTI=1,"},
       "keyword INPUTI: element 2 is empty on the command line"},
      {"missing", "EXIT = 0\n", {}, "keyword NAME: missing in FILE"},
      {"missing, no file", nullptr, {"EXIT=0"}, "keyword NAME: missing: no keyword file, and not given on the command line"},
      {"malformed line", "NAME = a\nEXIT 0\n", {}, "FILE: line 2: expected NAME = value"},
  };
  TempDir dir, tmp;
  // Every case writes the same user.keys again. The case with no file passes no --keys and runs
  // outside dir, so an earlier case's file is not read.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.overrides;
    if (c.file != nullptr) {
      testsupport::write_text(dir.file("user.keys"), c.file);
      args.insert(args.end(), {"--keys", dir.file("user.keys")});
    }
    ChildResult r = run_echo(args, tmp);
    std::string expected = std::string("keyword_echo: ") + c.message + "\n";
    // Only the first FILE is replaced, which is enough because each message holds at most one.
    std::string::size_type at = expected.find("FILE");
    if (at != std::string::npos) expected.replace(at, 4, dir.file("user.keys"));
    // Every keyword error, whether in the file, on the command line or a missing keyword, ends the
    // run with status 2.
    EXPECT_EQ(r.status, 2) << c.title;
    EXPECT_EQ(r.err, expected) << c.title;
  }
}

TEST(LauncherRun, NulByteNamesTheUsersFileAndLine) {
  TempDir dir, tmp;
  // The length is given explicitly because a std::string built from a plain C string would stop at
  // the NUL. 20 characters keep the NUL and the " 1" after it, and leave out the final newline.
  testsupport::write_text(dir.file("user.keys"), std::string("NAME = a\nEXIT = 0\0 1\n", 20));
  ChildResult r = run_echo({"--keys", dir.file("user.keys")}, tmp);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "keyword_echo: " + dir.file("user.keys") + ": line 2: contains a NUL byte\n");
}

TEST(LauncherRun, DefaultFileIsNamedWithItsFolder) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("keywords.txt"), "NAME = a\nEXIT = 0.5\n");
  ChildResult r = run_echo({}, tmp, dir.path());
  EXPECT_EQ(r.status, 2);
  // EXIT = 0.5 fails as an integer. The message names the default file through its resolved folder
  // plus /keywords.txt.
  EXPECT_EQ(r.err, "keyword_echo: keyword EXIT: \"0.5\" is not an integer in " + real_path(dir.path()) +
                       "/keywords.txt, line 2\n");
}

// ---- signals ----------------------------------------------------------------

struct Waiting {
  // The pid of the fork that execs env_test_launcher; -1 until fork.
  pid_t launcher = -1;
  pid_t program = -1;
  int out = -1;  // the read end of the run's standard output and error
  // Everything read from the pipe so far, kept so that a failing assertion can show it.
  std::string text;
};

// Starts a run of the stand-in that creates the frame dir/half and waits
// for a signal; returns once it waits.
Waiting start_waiting_run(const TempDir& dir, const TempDir& tmp) {
  Waiting w;
  int fds[2];
  // Both of the child's standard output and standard error are sent into this one pipe.
  if (pipe(fds) != 0) std::abort();
  std::string launcher = test_launcher(), half = dir.file("half");
  w.launcher = fork();
  if (w.launcher == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    // The child closes both original ends after dup2, so that later only standard output and
    // standard error hold the write end.
    close(fds[1]);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("TEMBRIX_KEYWORDS", "", 1);
    // The core size limit of 0 keeps the SIGQUIT case from leaving a core file behind.
    struct rlimit no_core = {0, 0};  // SIGQUIT dumps core
    setrlimit(RLIMIT_CORE, &no_core);
    std::string name = "NAME=" + half;
    // The argument list of execl must end with a null pointer cast to char*.
    execl(launcher.c_str(), launcher.c_str(), "run", "env_keyword_echo", name.c_str(), "EXIT=0", "DEBUG=1",
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves at once, without running the cleanup of the test
    // process this child was copied from.
    _exit(127);
  }
  // The parent closes its write end; otherwise a read would never see end of file.
  close(fds[1]);
  w.out = fds[0];
  char buf[4096];
  std::string::size_type at;
  // The loop reads until "waiting " has been seen and a newline after it, so that the whole pid
  // has arrived. It gives up on end of file or a read error.
  while ((at = w.text.find("waiting ")) == std::string::npos || w.text.find('\n', at) == std::string::npos) {
    ssize_t n = read(w.out, buf, sizeof buf);
    if (n <= 0) break;
    w.text.append(buf, static_cast<std::size_t>(n));
  }
  // Adding 8 skips "waiting ", and atol stops at the newline: "waiting 4242\n" gives 4242.
  if (at != std::string::npos) w.program = static_cast<pid_t>(std::atol(w.text.c_str() + at + 8));
  return w;
}

// A watchdog for a run that should have ended: a failing test ends it
// instead of hanging on its output.
volatile pid_t watched_program = -1;
void end_watched_program(int) {
  // Killing the program closes its copy of the pipe's write end, so a read blocked in drain can
  // reach end of file instead of hanging the test.
  if (watched_program > 0) kill(watched_program, SIGKILL);
}

// Reads the run's output to its end.
void drain(Waiting& w) {
  char buf[4096];
  ssize_t n;
  while ((n = read(w.out, buf, sizeof buf)) > 0) w.text.append(buf, static_cast<std::size_t>(n));
  close(w.out);
}

TEST(LauncherSignals, ReachTheProgramWhichCleansUp) {
  // SIGALRM is sent with kill to the launcher, not to this process, so it does not set off the
  // watchdog's handler here.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    TempDir dir, tmp;
    Waiting w = start_waiting_run(dir, tmp);
    ASSERT_GT(w.program, 0) << w.text;
    // The half-written frame is there, the keywords are not on disk.
    EXPECT_EQ(testsupport::list_dir(dir.path()).size(), 1u);
    EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());
    watched_program = w.program;
    signal(SIGALRM, end_watched_program);
    alarm(60);
    // Only the launcher gets the signal; the program can only learn of it through the launcher.
    kill(w.launcher, sig);
    drain(w);
    alarm(0);
    watched_program = -1;
    int status = 0;
    ASSERT_EQ(waitpid(w.launcher, &status, 0), w.launcher);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    // The launcher does not die by the signal: it exits normally with 128 + the signal number, for
    // example 130 for SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_TRUE(testsupport::list_dir(dir.path()).empty()) << sig;
    // kill with signal 0 still succeeds on an unreaped zombie, so -1 means the program is gone
    // entirely.
    EXPECT_EQ(kill(w.program, 0), -1) << sig;  // ended and reaped by tembrix
  }
}

TEST(LauncherSignals, ProgramEndsWhenTheLauncherIsKilled) {
  TempDir dir, tmp;
  // In a child that adopts the orphaned program, so that it can see how the
  // program ended.
  ChildResult r = testsupport::run_in_child([&] {
    // Makes this child adopt the program once the launcher dies, so that waitpid on the program's
    // pid works here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Waiting w = start_waiting_run(dir, tmp);
    // Exit status 3 makes the test fail when the run never reported that it waits.
    if (w.program <= 0) std::exit(3);
    watched_program = w.program;
    signal(SIGALRM, end_watched_program);
    alarm(60);
    // SIGKILL cannot be caught, so the launcher has no chance to pass anything on. The expected
    // output shows that the program nonetheless ends by signal 15.
    kill(w.launcher, SIGKILL);
    drain(w);
    int launcher_status = 0, program_status = 0;
    waitpid(w.launcher, &launcher_status, 0);
    waitpid(w.program, &program_status, 0);
    // Each process is reported as "signal N" or "exit N", so that the parent can compare one
    // string.
    std::printf("launcher %s %d\n", WIFSIGNALED(launcher_status) ? "signal" : "exit",
                WIFSIGNALED(launcher_status) ? WTERMSIG(launcher_status) : WEXITSTATUS(launcher_status));
    std::printf("program %s %d\n", WIFSIGNALED(program_status) ? "signal" : "exit",
                WIFSIGNALED(program_status) ? WTERMSIG(program_status) : WEXITSTATUS(program_status));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "launcher signal 9\nprogram signal 15\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());  // the program removed its partial frame
  EXPECT_TRUE(testsupport::list_dir(tmp.path()).empty());  // and no keyword file was ever written
}

// ---- checks of the call -------------------------------------------------------

struct RefusedCall {
  std::vector<std::string> args;
  std::string err;  // the one line on standard error
};

TEST(LauncherCalls, EachFaultInOneLine) {
  TempDir tmp;
  // Near misses get a suggestion, such as fluxaply, OUTS, TOLL, and OUT_S for fluxgain. A name
  // close to nothing gets a pointer to help instead. A value that cannot be written as one keyword
  // line is refused before anything runs.
  const RefusedCall cases[] = {
      {{"frob"}, "tembrix: unknown command frob; tembrix --help lists the commands"},
      {{"run"}, "tembrix: run: no program given; tembrix help lists the programs"},
      {{"run", "--keys", "k"}, "tembrix: run: the program comes first, before --keys"},
      // Only the suite's programs run: nothing from PATH, no paths, not
      // even the tests' stand-in next to tembrix.
      {{"run", "false"}, "tembrix: unknown program false; tembrix help lists the programs"},
      {{"run", "/bin/false"}, "tembrix: unknown program /bin/false; tembrix help lists the programs"},
      {{"run", "env_keyword_echo"}, "tembrix: unknown program env_keyword_echo; tembrix help lists the programs"},
      {{"run", "fluxaply"}, "tembrix: unknown program fluxaply; did you mean fluxapply?"},
      {{"run", "fluxapply", "OUTS=x"}, "tembrix: unknown keyword OUTS for fluxapply; did you mean OUT_S?"},
      {{"run", "arcsolve", "TOLL=1"}, "tembrix: unknown keyword TOLL for arcsolve; did you mean TOL?"},
      {{"run", "fluxgain", "OUT_S=x"}, "tembrix: unknown keyword OUT_S for fluxgain; did you mean OUT_F?"},
      {{"run", "fluxapply", "IN=x"}, "tembrix: unknown keyword IN for fluxapply; tembrix help fluxapply lists its keywords"},
      {{"run", "fluxapply", "stray"}, "tembrix: expected KEY=VALUE, not stray"},
      {{"run", "fluxapply", "=x"}, "tembrix: expected KEY=VALUE, not =x"},
      {{"run", "fluxapply", "-x"}, "tembrix: unknown option -x"},
      {{"run", "fluxapply", "--keys"}, "tembrix: --keys needs a file name"},
      {{"run", "fluxapply", "--keys="}, "tembrix: --keys needs a file name"},
      {{"run", "fluxapply", "--keys", "a", "--keys=b"}, "tembrix: --keys given twice"},
      {{"run", "fluxapply", "IN_S=a\nb"}, "tembrix: keyword IN_S: a value cannot span lines"},
      {{"run", "fluxapply", "IN_S=a\"b#c"}, "tembrix: keyword IN_S: no keyword line can hold this value"},
      {{"help", "nosuch"}, "tembrix: unknown program nosuch; tembrix help lists the programs"},
      {{"help", "fluxapply", "fluxgain"}, "tembrix: help: one program at a time"},
  };
  for (const RefusedCall& c : cases) {
    ChildResult r = launch(c.args, tmp);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << c.err;
    // The same check for every case: status 2, exactly this one line on standard error, and
    // nothing on standard output.
    EXPECT_EQ(r.out, "") << c.err;  // no program ran
    EXPECT_EQ(r.err, c.err + "\n");
  }
}

TEST(LauncherCalls, UnreadableKeywordFileRunsNothing) {
  TempDir dir, tmp;
  const RefusedCall cases[] = {
      {{"--keys", dir.path()}, "tembrix: " + dir.path() + ": cannot read the keyword file: Is a directory"},
      {{"--keys", dir.file("absent.keys")},
       "tembrix: " + dir.file("absent.keys") + ": cannot read the keyword file: No such file or directory"},
  };
  for (const RefusedCall& c : cases) {
    ChildResult r = run_echo(c.args, tmp);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
  }
}

TEST(LauncherCalls, BareCommandPrintsTheUsageAsAnError) {
  TempDir tmp;
  ChildResult r = launch({}, tmp);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // 15 is the length of "usage: tembrix ".
  EXPECT_EQ(r.err.compare(0, 15, "usage: tembrix "), 0) << r.err;
}

// ---- help ---------------------------------------------------------------------

TEST(LauncherHelp, UsageOnStandardOutput) {
  TempDir tmp;
  for (const char* flag : {"--help", "-h", "help"}) {
    ChildResult r = launch({flag}, tmp);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_EQ(r.out.compare(0, 15, "usage: tembrix "), 0) << flag << ": " << r.out;
    // The trailing blank in the search keeps "fluxapply " from matching the line of
    // fluxapply_rows.
    for (const char* program : {"arcsolve", "fluxgain", "fluxapply", "fluxapply_rows"})
      EXPECT_NE(r.out.find(std::string("\n  ") + program + " "), std::string::npos) << flag << ": " << program;
  }
}

TEST(LauncherHelp, Version) {
  TempDir tmp;
  ChildResult r = launch({"--version"}, tmp);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("tembrix ") + TEMBRIX_VERSION + "\n");
}

// Help lists every keyword a program declares, in the order declared, and
// says which must be given.
TEST(LauncherHelp, ListsEveryDeclaredKeyword) {
  TempDir tmp;
  for (int p = 0; p < suite_program_count; ++p) {
    const ProgramDeclaration& program = *suite_programs[p];
    ChildResult r = launch({"help", program.name}, tmp);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Help starts with the program's name, a colon and a blank.
    EXPECT_EQ(r.out.compare(0, std::strlen(program.name) + 2, std::string(program.name) + ": "), 0) << r.out;
    // Keyword lines: two blanks, an upper-case name, what it holds.
    std::vector<std::string> listed;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
      if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && std::isupper(static_cast<unsigned char>(line[2])))
        listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    std::vector<std::string> declared;
    for (int k = 0; k < program.nkeywords; ++k) declared.push_back(program.keywords[k].name);
    // Comparing the two vectors checks order and count as well as the names.
    EXPECT_EQ(listed, declared) << program.name;
  }
}

// The guide's keyword table of each program is its declaration's:
// tools/guide_keywords.py writes them.
TEST(LauncherHelp, GuideTablesAreTheDeclarations) {
  const std::string guide = testsupport::read_text(testsupport::source_dir() + "/docs/guide.md");
  TempDir tmp;
  for (int p = 0; p < suite_program_count; ++p) {
    const std::string name = suite_programs[p]->name;
    const std::string mark = "<!-- keywords of " + name + ": from its declaration, tools/guide_keywords.py -->\n";
    const std::size_t at = guide.find(mark);
    ASSERT_NE(at, std::string::npos) << "docs/guide.md has no keyword table of " << name;
    const std::size_t start = at + mark.size(), end = guide.find("<!-- end of keywords -->", start);
    ASSERT_NE(end, std::string::npos) << name;
    ChildResult r = launch({"help", "--markdown", name}, tmp);
    // The guide's text between the two marks must equal the output of help --markdown byte for
    // byte.
    EXPECT_EQ(guide.substr(start, end - start), r.out)
        << "the guide's table of " << name << " differs from its declaration: run "
        << "tools/guide_keywords.py build/bin/tembrix";
  }
}

// Every keyword help lists is accepted as an override, in any case.
TEST(LauncherHelp, OverridesAcceptEveryListedKeyword) {
  TempDir tmp;
  ChildResult r = launch_with(test_launcher(), {"run", "env_keyword_echo", "name=x", "Exit=0", "inputi=1", "DEBUG=0"},
                              tmp);
  EXPECT_EQ(r.status, 0) << r.err;
}

// ---- show -----------------------------------------------------------------------

TEST(LauncherShow, AFrame) {
  TempDir dir, tmp;
  envtest::outside_a_run();
  kit::Frame f;
  // A 3 x 2 frame gives the 6 pixels of the listing. Only the first axis's START and STEP are set,
  // and the listing shows 1 for the second.
  f.npix1 = 3;
  f.npix2 = 2;
  f.pixels.assign(6, 0.0f);
  f.start[0] = 4000.5;
  f.step[0] = 0.25;
  f.wstart = {4000.5, 4100.5};
  f.nptot = {3, 2};
  f.lhcuts = {0, 0, 1.5f, 2500};
  f.ident = "HD 60753";
  // The listing names the frame star.fits although it was written as star.
  kit::write_frame(dir.file("star"), f);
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

TEST(LauncherShow, ATable) {
  TempDir dir, tmp;
  SCSPRO("envtest");
  int tid = 0, cw = 0, co = 0, off = 0;
  TCTINI(dir.file("lines").c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "F8.2", "Angstroem", "lambda", &cw);
  TCCINI(tid, 4, 1, "I4", "order", "order", &co);
  // The third value is the lowest double, and the listing shows it as NULL.
  const double waves[] = {4000.126, 4010.5, -1.7976931348623157e308};
  for (int r = 1; r <= 3; ++r) {
    // The order column gets 101, 102 and 103, one value per row.
    int o = 100 + r;
    TCEWRD(tid, r, cw, &waves[r - 1]);
    TCEWRI(tid, r, co, &o);
  }
  // The expected listing shows row 2 unselected after this call and rows 1 and 3 selected, hence
  // "2 selected".
  TCSPUT(tid, 2, &off);
  TCTCLO(tid);
  SCSEPI();  // the run's outputs reach the folder when it ends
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

TEST(LauncherShow, RefusesWhatIsNeither) {
  TempDir dir, tmp;
  testsupport::write_text(dir.file("notes.txt"), "plain text\n");
  ChildResult r = launch({"show", dir.file("notes.txt")}, tmp);
  EXPECT_EQ(r.status, 2);
  // A text file is refused with status 2.
  EXPECT_EQ(r.err, "tembrix: " + dir.file("notes.txt") + ": not a FITS file\n");
}

}  // namespace
