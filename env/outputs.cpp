// Temporary outputs and their commit: every new or changed frame and table
// is written under a temporary name in the folder of its target and becomes
// visible under its own name only when it is moved into place.
//
// Notes:
// 1. Inside a registered run (SCSPRO to SCSEPI) a closed output waits:
//    SCSEPI moves all waiting outputs into place together.  Every other way
//    out -- SCETER, a fatal environment error, the toolkit's exit(1), a
//    program that returns without SCSEPI, SIGINT, SIGTERM, SIGHUP -- removes
//    them, so the files a run leaves are all its outputs or none of them,
//    and its inputs stay as they were.  A return (or exit(0)) that drops
//    waiting outputs is turned into status 1 with a message.  Outside a registered run (tools and
//    test fixtures that never call SCSPRO) a close moves its output at once.
// 2. A waiting output is what the run sees under that name: opening it
//    again reads the waiting file (current_file), and a later close of the
//    same name replaces it.
// 3. The lists live in heap objects that are never destroyed: the exit
//    handler may run after static destructors have begun.  Only the main
//    thread changes them.  The signal handler only reads them, in whatever
//    thread the signal arrives (a library may start threads): while the main
//    thread changes a list or renames (ListsBusy), a handler leaves the
//    signal to it and returns, and the main thread acts on it when it is
//    done; while a handler reads, the main thread waits -- the handler
//    ends the process.  So a signal never meets a list half changed and
//    never cuts the renames of SCSEPI short.
// 4. Signals that are ignored when the cleanup is installed (a run under
//    nohup) stay ignored.
// 5. Every temporary belongs to the process that made it.  A child forked
//    from a run (the tests do that) sees the parent's waiting outputs, but
//    never removes or renames them: its cleanup, its SCSPRO and its SCSEPI
//    touch only its own files.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/internal.h"

namespace tembrix_env {
namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Temporary {
  std::string path;
  pid_t owner;
};

struct Waiting {
  std::string temp_path;
  std::string target;
  pid_t owner;
};

std::vector<Temporary>& temporaries() {
  static auto* list = new std::vector<Temporary>();
  return *list;
}

std::vector<Waiting>& waiting() {
  static auto* list = new std::vector<Waiting>();
  return *list;
}

bool run_registered = false;
pid_t run_owner = 0;  // the process that registered the run

std::atomic<bool> lists_busy{false};
std::atomic<bool> handler_reading{false};
std::atomic<int> deferred_signal{0};
int busy_depth = 0;  // main thread only

// Removes this process's temporaries.  Safe in a signal handler (getpid
// and unlink are; the list is only read).
void unlink_own_temporaries() {
  pid_t me = getpid();
  for (const Temporary& t : temporaries())
    if (t.owner == me) unlink(t.path.c_str());
}

[[noreturn]] void die_of(int sig) {
  unlink_own_temporaries();
  // Ends the process as the signal would have: its default action, with
  // the signal unblocked (a handler runs with its own signal blocked).
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached
}

// The main thread changes the lists or renames outputs for the life of the
// object; a cleanup signal that arrives meanwhile is acted on at its end.
class ListsBusy {
 public:
  ListsBusy() {
    if (busy_depth++ > 0) return;
    lists_busy.store(true);
    while (handler_reading.load()) {
    }
  }
  ~ListsBusy() {
    if (--busy_depth > 0) return;
    lists_busy.store(false);
    if (int sig = deferred_signal.exchange(0)) die_of(sig);
  }
  ListsBusy(const ListsBusy&) = delete;
  ListsBusy& operator=(const ListsBusy&) = delete;
};

void remove_temporaries() {
  ListsBusy busy;
  unlink_own_temporaries();
  temporaries().clear();
  waiting().clear();
}

// A run that ends with status 0 while outputs of its own still wait for
// SCSEPI (its program returned or exited without it) loses them: that is
// no success.
void at_exit(int status, void*) {
  bool lost = false;
  if (run_registered && run_owner == getpid())
    for (const Waiting& w : waiting()) lost = lost || w.owner == run_owner;
  remove_temporaries();
  if (lost && status == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the run ended without SCSEPI: its outputs were not written\n",
                 program_name().c_str());
    _exit(1);
  }
}

void remove_temporaries_on_signal(int sig) {
  handler_reading.store(true);
  if (lists_busy.load()) {
    deferred_signal.store(sig);
    handler_reading.store(false);
    return;
  }
  die_of(sig);
}

void ensure_cleanup_installed() {
  static bool installed = false;
  if (installed) return;
  on_exit(at_exit, nullptr);
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  installed = true;
}

// Removes a waiting output's file, when this process made it, and forgets it.
void drop_waiting(const Waiting& w) {
  if (w.owner == getpid()) unlink(w.temp_path.c_str());
  forget_temporary(w.temp_path);
}

// A finished output gets the permissions of a new file (mkstemps gave 0600).
bool give_new_file_permissions(const std::string& path) {
  mode_t mask = umask(0);
  umask(mask);
  return chmod(path.c_str(), 0666 & ~mask) == 0;
}

// Checks that nothing but a rename stands between a waiting output and its
// place, so that a failure comes before the first rename.
void prepare_move(const Waiting& w) {
  struct stat st;
  if (stat(w.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    fail(w.target, "cannot move the new file into place: a folder has that name");
  if (!give_new_file_permissions(w.temp_path))
    fail(w.target, "cannot move the new file into place: " + errno_text());
}

void move_now(const std::string& temp_path, const std::string& target) {
  Waiting w{temp_path, target, getpid()};
  prepare_move(w);
  if (std::rename(temp_path.c_str(), target.c_str()) != 0)
    fail(target, "cannot move the new file into place: " + errno_text());
  forget_temporary(temp_path);
}

}  // namespace

void register_temporary(const std::string& path) {
  ensure_cleanup_installed();
  ListsBusy busy;
  temporaries().push_back(Temporary{path, getpid()});
}

void forget_temporary(const std::string& path) {
  ListsBusy busy;
  auto& list = temporaries();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Temporary& t) { return t.path == path; }),
             list.end());
}

bool reserve_temporary(const std::string& target, std::string& temp_path) {
  std::string::size_type slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = folder + "/." + base + ".XXXXXX.tmp";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), 4);
  if (fd < 0) return false;
  close(fd);
  temp_path = buf.data();
  register_temporary(temp_path);
  return true;
}

void finish_output(const std::string& temp_path, const std::string& target) {
  if (!run_registered) {
    move_now(temp_path, target);
    return;
  }
  Waiting replaced{"", "", 0};
  {
    ListsBusy busy;
    auto& list = waiting();
    auto same_target = [&](const Waiting& w) { return w.target == target; };
    auto it = std::find_if(list.begin(), list.end(), same_target);
    if (it != list.end()) {
      replaced = *it;
      *it = Waiting{temp_path, target, getpid()};
    } else {
      list.push_back(Waiting{temp_path, target, getpid()});
    }
  }
  if (!replaced.temp_path.empty() && replaced.temp_path != temp_path) drop_waiting(replaced);
}

std::string current_file(const std::string& target) {
  for (const Waiting& w : waiting())
    if (w.target == target) return w.temp_path;
  return target;
}

void discard_temporaries() { remove_temporaries(); }

void begin_run() {
  ensure_cleanup_installed();
  ListsBusy busy;
  pid_t me = getpid();
  std::vector<Waiting> kept;
  for (const Waiting& w : waiting()) {
    if (w.owner == me)
      drop_waiting(w);
    else
      kept.push_back(w);  // a parent's: still what its name stands for
  }
  waiting().swap(kept);
  run_registered = true;
  run_owner = me;
}

void commit_outputs() {
  ListsBusy busy;
  pid_t me = getpid();
  std::vector<Waiting> own, others;
  for (const Waiting& w : waiting()) (w.owner == me ? own : others).push_back(w);
  for (const Waiting& w : own) prepare_move(w);
  for (const Waiting& w : own) {
    if (std::rename(w.temp_path.c_str(), w.target.c_str()) != 0)
      fail(w.target, "cannot move the new file into place: " + errno_text());
    forget_temporary(w.temp_path);
  }
  waiting().swap(others);
  run_registered = false;
}

}  // namespace tembrix_env
