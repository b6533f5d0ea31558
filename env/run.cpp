// The run of a program: registration, the orderly end, the error exit and
// the fatal-error path that every other operation ends in.
//
// Notes:
// 1. Outputs are written under temporary names and renamed into place only
//    when closed.  An atexit handler removes the temporaries still listed,
//    so every way out through exit() -- a fatal environment error, the
//    toolkit's exit(1), SCETER, a program that simply returns without
//    closing -- leaves no partial output behind.
// 2. The lists live in heap objects that are never destroyed: the atexit
//    handler may run after static destructors have begun.
// 3. An interrupt, hang-up or termination signal removes the temporaries
//    too and then ends the program as the signal would have; signals that
//    are ignored (a run under nohup) stay ignored.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

std::string& name_storage() {
  static std::string* name = new std::string("tembrix");
  return *name;
}

std::vector<std::string>& temporaries() {
  static std::vector<std::string>* list = new std::vector<std::string>();
  return *list;
}

void remove_temporaries() {
  for (const std::string& path : temporaries()) unlink(path.c_str());
  temporaries().clear();
}

void remove_temporaries_on_signal(int sig) {
  // Only unlink here, which is safe in a signal handler; the list is not
  // changed.
  for (const std::string& path : temporaries()) unlink(path.c_str());
  signal(sig, SIG_DFL);
  raise(sig);
}

void ensure_cleanup_registered() {
  static bool registered = false;
  if (registered) return;
  std::atexit(remove_temporaries);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  registered = true;
}

// A run that ends early removes its temporary outputs and flushes what it
// printed, and then ends at once: the arrays it holds go with the process,
// so no exit handler (the leak checker's in the sanitizer build) looks at
// them.
[[noreturn]] void end_early(int status) {
  remove_temporaries();
  std::fflush(nullptr);
  _exit(status);
}

void out_of_memory() {
  // No file to name: the message names the program only.
  std::fprintf(stderr, "%s: out of memory\n", program_name().c_str());
  end_early(2);
}

}  // namespace

const std::string& program_name() { return name_storage(); }

void report(const std::string& subject, const std::string& what) {
  end_progress_line();
  std::string line = program_name() + ": " + subject + ": " + what;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  log_line(line);
}

void fail(const std::string& subject, const std::string& what) {
  report(subject, what);
  end_early(2);
}

void register_temporary(const std::string& path) {
  ensure_cleanup_registered();
  temporaries().push_back(path);
}

void forget_temporary(const std::string& path) {
  auto& list = temporaries();
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace tembrix_env

using namespace tembrix_env;

int SCSPRO(const char* program) {
  name_storage() = (program != nullptr && *program != '\0') ? program : "tembrix";
  ensure_cleanup_registered();
  forget_keywords();
  std::set_new_handler(out_of_memory);
  return 0;
}

int SCSEPI(void) {
  close_all_frames();
  close_all_tables();
  end_progress_line();
  std::fflush(stdout);
  return 0;
}

int SCETER(int code, const char* text) {
  end_progress_line();
  std::fflush(stdout);
  std::string line = text != nullptr ? text : "";
  std::fprintf(stderr, "%s\n", line.c_str());
  log_line(line);
  end_early(code);
}
