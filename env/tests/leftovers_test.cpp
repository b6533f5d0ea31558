// What a run leaves when it ends by a signal: every signal that ends a
// process and can be caught removes the run's temporaries first; a process
// killed outright (SIGKILL) leaves them, and the next run that writes into
// the folder removes the temporaries of processes that have ended -- and
// only those.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "env/inspect.h"
#include "env/internal.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

// A namespace of its own: the sources of env_tests compile as one unit.
namespace leftovers {
namespace {

using testsupport::TempDir;

// One output waiting for SCSEPI and one frame still open: two temporaries.
// Returns the open frame's id.
int start_two_outputs(const std::string& dir) {
  SCSPRO("envtest");
  int tid = 0, col = 0, id = 0;
  double v = 1.0;
  TCTINI((dir + "/lines").c_str(), 1, 1, 10, 1, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
  TCEWRD(tid, 1, col, &v);
  TCTCLO(tid);
  SCFCRE((dir + "/flux").c_str(), 10, 1, 1, 100, &id);
  return id;
}

// ---- signals ---------------------------------------------------------------------

volatile int zero = 0, hundred = 100;
volatile int no_end = 1 << 30;
int deeper(int n) {
  volatile char room[4096];
  room[0] = static_cast<char>(n);
  return n < no_end ? deeper(n + 1) + room[0] : 0;
}

struct SignalCase {
  const char* name;
  int sig;
  void (*deliver)();
  // A fault the sanitizers catch themselves, before the layer could.
  bool sanitizers_own;
};

const SignalCase kSignals[] = {
    {"SIGQUIT", SIGQUIT, [] { raise(SIGQUIT); }, false},
    {"SIGUSR1", SIGUSR1, [] { raise(SIGUSR1); }, false},
    {"SIGUSR2 in a second thread", SIGUSR2, [] { std::thread([] { raise(SIGUSR2); }).join(); }, false},
    {"SIGALRM of a timer", SIGALRM,
     [] {
       struct itimerval t = {{0, 0}, {0, 10000}};
       setitimer(ITIMER_REAL, &t, nullptr);
       pause();
     },
     false},
    {"SIGVTALRM", SIGVTALRM, [] { raise(SIGVTALRM); }, false},
    {"SIGPROF", SIGPROF, [] { raise(SIGPROF); }, false},
    {"SIGXCPU", SIGXCPU, [] { raise(SIGXCPU); }, false},
    {"SIGPIPE of a write to a closed pipe", SIGPIPE,
     [] {
       int fds[2];
       if (pipe(fds) != 0) return;
       close(fds[0]);
       (void)!write(fds[1], "x", 1);
     },
     false},
    {"SIGIO", SIGIO, [] { raise(SIGIO); }, false},
    {"SIGPWR", SIGPWR, [] { raise(SIGPWR); }, false},
    {"first real-time signal", 0, [] { raise(SIGRTMIN); }, false},
    {"SIGABRT of abort", SIGABRT, [] { std::abort(); }, false},
    {"SIGILL of a trap instruction", SIGILL, [] { __builtin_trap(); }, false},
    {"SIGSYS", SIGSYS, [] { raise(SIGSYS); }, false},
    {"SIGSEGV of a null pointer", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }, true},
    {"SIGSEGV of a stack overflow", SIGSEGV, [] { deeper(0); }, true},
    {"SIGFPE of a division by zero", SIGFPE, [] { std::printf("%d", hundred / zero); }, true},
    {"SIGBUS", SIGBUS, [] { raise(SIGBUS); }, true},
};

class FatalSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FatalSignals, RemoveTheTemporariesAndEndTheProcessAsTheSignalWould) {
  const SignalCase& c = GetParam();
#if defined(TEMBRIX_SANITIZER_BUILD)
  if (c.sanitizers_own) GTEST_SKIP() << "the sanitizers handle this fault themselves";
#endif
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    start_two_outputs(dir.path());
    c.deliver();
  });
  EXPECT_EQ(r.signal, c.sig != 0 ? c.sig : SIGRTMIN) << r.err;
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignals, ::testing::ValuesIn(kSignals), testsupport::ParamName());

// A signal ignored when the run starts (nohup) stays ignored.
TEST(FatalSignals, IgnoredStayIgnored) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    signal(SIGUSR1, SIG_IGN);
    start_two_outputs(dir.path());
    raise(SIGUSR1);
    std::printf("still running\n");
  });
  EXPECT_EQ(r.out, "still running\n");
}

// ---- temporaries of ended processes -------------------------------------------------

// A process id that no process has: a child's, once it has been reaped.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string temporary_name(const std::string& target, pid_t pid) {
  return "." + target + "." + std::to_string(pid) + ".Ab12Cd.tmp";
}

struct LeftoverCase {
  const char* name;
  // Makes the leftovers in dir; returns the names the next writer must
  // leave there.  May keep a process or a lock alive in *keep (closed or
  // ended after the writer ran).
  std::vector<std::string> (*make)(const std::string& dir, std::vector<int>* fds, std::vector<pid_t>* pids);
  bool a_reader_completes_it;  // an unfinished commit, which readers complete too
};

const LeftoverCase kLeftovers[] = {
    {"of a run killed outright",
     [](const std::string& d, std::vector<int>*, std::vector<pid_t>*) {
       testsupport::run_in_child([&] {
         start_two_outputs(d);
         raise(SIGKILL);
       });
       return std::vector<std::string>{};
     },
     false},
    {"of a run killed outright in its commit",
     [](const std::string& d, std::vector<int>*, std::vector<pid_t>*) {
       // Killed between its two renames: the next writer completes the
       // commit rather than removing the temporary the journal names.
       testsupport::run_in_child([&] {
         SCFCLO(start_two_outputs(d));
         tembrix_env::set_commit_hook(+[](int moved) {
           if (moved == 1) raise(SIGKILL);
         });
         SCSEPI();
       });
       return std::vector<std::string>{"flux.fits", "lines.fits"};
     },
     true},
    {"of an ended process, unlocked",
     [](const std::string& d, std::vector<int>*, std::vector<pid_t>*) {
       testsupport::write_text(d + "/" + temporary_name("x.fits", ended_pid()), "half");
       return std::vector<std::string>{};
     },
     false},
    {"of a living run",
     [](const std::string& d, std::vector<int>* fds, std::vector<pid_t>* pids) {
       // The run waits with its temporaries until the pipe closes.
       int go[2], ready[2];
       if (pipe(go) != 0 || pipe(ready) != 0) std::abort();
       std::fflush(nullptr);
       pid_t pid = fork();
       if (pid == 0) {
         close(go[1]);
         start_two_outputs(d);
         (void)!write(ready[1], "r", 1);
         char c;
         (void)!read(go[0], &c, 1);
         _exit(0);
       }
       close(go[0]);
       close(ready[1]);
       char c;
       (void)!read(ready[0], &c, 1);
       close(ready[0]);
       fds->push_back(go[1]);
       pids->push_back(pid);
       std::vector<std::string> names;
       for (const std::string& n : testsupport::list_dir(d))
         if (n[0] == '.') names.push_back(n);
       return names;
     },
     false},
    {"whose process id lives, unlocked",
     [](const std::string& d, std::vector<int>*, std::vector<pid_t>*) {
       // A process id in use (this test's): the id alone keeps the file, as
       // in the moment between a temporary's creation and its lock.
       std::string name = temporary_name("x.fits", getpid());
       testsupport::write_text(d + "/" + name, "half");
       return std::vector<std::string>{name};
     },
     false},
    {"of an ended process id, locked by a living one",
     [](const std::string& d, std::vector<int>* fds, std::vector<pid_t>*) {
       // The id has passed on; the lock tells that the file is in use.
       std::string name = temporary_name("x.fits", ended_pid());
       testsupport::write_text(d + "/" + name, "half");
       int fd = open((d + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
       flock(fd, LOCK_EX);
       fds->push_back(fd);
       return std::vector<std::string>{name};
     },
     false},
    {"names that only look alike",
     [](const std::string& d, std::vector<int>*, std::vector<pid_t>*) {
       pid_t pid = ended_pid();
       std::vector<std::string> names = {
           ".x.fits.Ab12Cd.tmp",                                          // no process id
           ".x.fits." + std::to_string(pid) + ".tmp",                     // no random part
           "." + std::to_string(pid) + ".Ab12Cd.tmp",                     // no target
           "x.fits." + std::to_string(pid) + ".Ab12Cd.tmp",               // not hidden
           ".x.fits." + std::to_string(pid) + ".Ab12Cd.tmp.keep",         // another ending
       };
       for (const std::string& n : names) testsupport::write_text(d + "/" + n, "mine");
       return names;
     },
     false},
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Leftovers : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftovers, TheNextWriterRemovesThoseOfEndedProcessesOnly) {
  TempDir dir;
  testsupport::ChildResult fixture = testsupport::run_in_child([&] {
    envtest::outside_a_run();
    tembrix::write_table(dir.file("input"), envtest::line_table());
  });
  ASSERT_EQ(fixture.status, 0) << fixture.err;
  std::vector<int> fds;
  std::vector<pid_t> pids;
  std::vector<std::string> kept = GetParam().make(dir.path(), &fds, &pids);
  // A run that only reads from the folder leaves the files to a writer.
  const std::vector<std::string> left = testsupport::list_dir(dir.path());
  testsupport::ChildResult reader = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    int tid = 0;
    TCTOPN(dir.file("input").c_str(), 0, &tid);
    SCSEPI();
  });
  EXPECT_EQ(reader.status, 0) << reader.err;
  if (!GetParam().a_reader_completes_it) {
    EXPECT_EQ(testsupport::list_dir(dir.path()), left);
  }
  testsupport::ChildResult writer = testsupport::run_in_child([&] {
    envtest::outside_a_run();
    tembrix::write_table(dir.file("new"), envtest::line_table());
  });
  ASSERT_EQ(writer.status, 0) << writer.err;
  kept.insert(kept.end(), {"input.fits", "new.fits"});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testsupport::list_dir(dir.path()), kept);
  for (int fd : fds) close(fd);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Leftovers, ::testing::ValuesIn(kLeftovers), testsupport::ParamName());

}  // namespace
}  // namespace leftovers
