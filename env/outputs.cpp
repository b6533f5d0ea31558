// Temporary outputs and their commit: every new or changed frame and table
// is written under a temporary name in the folder of its target and becomes
// visible under its own name only when it is moved into place.
//
// Notes:
// 1. Inside a registered run (SCSPRO to SCSEPI) a closed output waits:
//    SCSEPI moves all waiting outputs into place together.  Every other way
//    out -- SCETER, a fatal environment error, the toolkit's exit(1), a
//    program that returns without SCSEPI, a fatal signal (note 6) -- removes
//    them, so the files a run leaves are all its outputs or none of them,
//    and its inputs stay as they were.  A return (or exit(0)) that drops
//    waiting outputs is turned into status 1 with a message.  Outside a
//    registered run (tools and test fixtures that never call SCSPRO) a
//    close moves its output at once.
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
// 4. Signals that are ignored or handled when the cleanup is installed (a
//    run under nohup; the sanitizers' fault handlers) keep their action.
// 5. Every temporary belongs to the process that made it.  A child forked
//    from a run (the tests do that) sees the parent's waiting outputs, but
//    never removes or renames them: its cleanup, its SCSPRO and its SCSEPI
//    touch only its own files.
// 6. Every signal whose default action ends the process, and that can be
//    caught, removes the temporaries and then ends the process as the
//    signal would have.  Those sent from outside (HUP, INT, QUIT, TERM,
//    USR1, USR2, ALRM, VTALRM, PROF, IO, PWR, STKFLT, the real-time
//    signals) and those a process draws on itself by its work (PIPE, XCPU,
//    XFSZ) wait for a change of the lists to end, as note 3 says.  The
//    faults (SEGV, BUS, ILL, FPE, ABRT, SYS) cannot wait -- the code that
//    faulted will never end its change -- so a fault in the middle of one
//    ends the process at once, leaving the temporaries to the next run
//    (note 7); otherwise it removes them as the others do.  The main
//    thread's handler runs on a stack of its own, so that a stack overflow
//    is caught too.  SIGTRAP is left to debuggers.
// 7. A temporary's name carries the process id, and the process holds a
//    lock (flock) on it for as long as it keeps it: a later run that writes
//    into the folder removes the temporaries whose process has ended (the
//    lock free and the id gone), whatever way it ended -- SIGKILL included.
// 8. A set of more than one output is committed through a journal
//    (commit_journal.cpp): a run killed between two renames leaves the
//    journal, and the next run that reads or writes in the folder completes
//    the renames.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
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

// Note 6: the signals that wait for a change of the lists to end, and the
// faults, which cannot.
const int kWaitingSignals[] = {SIGHUP, SIGINT,    SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,
                               SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGPIPE, SIGXCPU, SIGXFSZ};
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

bool is_fault(int sig) {
  for (int f : kFaultSignals)
    if (f == sig) return true;
  return false;
}

struct Temporary {
  std::string path;
  pid_t owner;
  int lock_fd;  // holds the file's lock while the process keeps it; -1 when none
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

void (*commit_hook)(int moved) = nullptr;

// Removes this process's temporaries.  Safe in a signal handler (getpid
// and unlink are; the list is only read).
void unlink_own_temporaries() {
  pid_t me = getpid();
  for (const Temporary& t : temporaries())
    if (t.owner == me) unlink(t.path.c_str());
}

// Ends the process as sig would have, without removing anything.
[[noreturn]] void die_at_once(int sig) {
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

[[noreturn]] void die_of(int sig) {
  unlink_own_temporaries();
  die_at_once(sig);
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

void close_lock(const Temporary& t) {
  if (t.owner == getpid() && t.lock_fd >= 0) close(t.lock_fd);
}

void remove_temporaries() {
  ListsBusy busy;
  unlink_own_temporaries();
  for (const Temporary& t : temporaries()) close_lock(t);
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
    if (is_fault(sig)) die_at_once(sig);
    deferred_signal.store(sig);
    handler_reading.store(false);
    return;
  }
  die_of(sig);
}

void catch_where_default(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = remove_temporaries_on_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// A stack for the main thread's handler, unless it has one already.
void give_handler_a_stack() {
  static char stack[1 << 16];
  stack_t current {};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t own {};
  own.ss_sp = stack;
  own.ss_size = sizeof stack;
  sigaltstack(&own, nullptr);
}

void ensure_cleanup_installed() {
  static bool installed = false;
  if (installed) return;
  on_exit(at_exit, nullptr);
  give_handler_a_stack();
  for (int sig : kWaitingSignals) catch_where_default(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_where_default(sig);
  for (int sig : kFaultSignals) catch_where_default(sig);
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

// The journal of a set of outputs; fatal when a folder cannot be resolved.
CommitJournal journal_of(const std::vector<Waiting>& own) {
  std::vector<CommitMove> moves;
  for (const Waiting& w : own) {
    CommitMove m{absolute_path(w.temp_path), absolute_path(w.target)};
    if (m.temp_path.empty() || m.target.empty())
      fail(w.target, "cannot move the new file into place: its folder cannot be resolved: " + errno_text());
    moves.push_back(m);
  }
  return write_commit_journal(moves);
}

}  // namespace

void register_temporary(const std::string& path, int lock_fd) {
  ensure_cleanup_installed();
  ListsBusy busy;
  temporaries().push_back(Temporary{path, getpid(), lock_fd});
}

void forget_temporary(const std::string& path) {
  ListsBusy busy;
  auto& list = temporaries();
  auto forgotten = std::remove_if(list.begin(), list.end(), [&](const Temporary& t) { return t.path == path; });
  for (auto it = forgotten; it != list.end(); ++it) close_lock(*it);
  list.erase(forgotten, list.end());
}

bool reserve_temporary(const std::string& target, std::string& temp_path) {
  settle_folder_of(target, true);
  refuse_unsettled(target);
  std::string pattern = temporary_pattern(target);
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemps(buf.data(), 4, O_CLOEXEC);
  if (fd < 0) return false;
  // A fresh file: the lock is free.  Where the file system has no locks
  // the process id in the name still tells (commit_journal.cpp).
  flock(fd, LOCK_EX | LOCK_NB);
  temp_path = buf.data();
  register_temporary(temp_path, fd);
  return true;
}

void set_commit_hook(void (*step)(int moved)) { commit_hook = step; }

void commit_step(int moved) {
  if (commit_hook != nullptr) commit_hook(moved);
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

bool run_is_registered() { return run_registered && run_owner == getpid(); }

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
  // One rename cannot be cut in two; a set of them is journaled first.
  const bool journaled = own.size() > 1;
  CommitJournal journal;
  if (journaled) {
    journal = journal_of(own);
    // The set is decided: its temporaries belong to the journal, and no
    // end of this process removes them any more.
    for (const Waiting& w : own) forget_temporary(w.temp_path);
  }
  int moved = 0;
  for (const Waiting& w : own) {
    commit_step(moved++);
    if (std::rename(w.temp_path.c_str(), w.target.c_str()) != 0) {
      std::string why = errno_text();
      fail(w.target, "cannot move the new file into place: " + why +
                         (journaled ? "; the commit " + journal.path + " waits for the next run in its folder"
                                    : std::string()));
    }
    forget_temporary(w.temp_path);
  }
  commit_step(moved);
  if (journaled) remove_commit_journal(journal);
  waiting().swap(others);
  run_registered = false;
}

}  // namespace tembrix_env
