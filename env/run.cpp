// The run of a program: registration, the orderly end, the error exit and
// the fatal-error path that every other operation ends in.
//
// Notes:
// 1. SCSPRO registers the run: from then on closed outputs wait for SCSEPI,
//    which moves them into place together (outputs.cpp).  Every other way
//    out leaves none of them.
// 2. SCSPRO also installs the new-handler, so that memory refused to the
//    standard allocator ends the program with the same message as osmmget.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

std::string& name_storage() {
  static std::string* name = new std::string("tembrix");
  return *name;
}

bool failures_throw = false;

void new_handler_out_of_memory() { out_of_memory(0); }

// A run that ends early removes its temporary outputs and flushes what it
// printed, and then ends at once: the arrays it holds go with the process,
// so no exit handler (the leak checker's in the sanitizer build) looks at
// them.
[[noreturn]] void end_early(int status) {
  discard_temporaries();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

const std::string& program_name() { return name_storage(); }

std::vector<std::string> run_history() {
  if (!run_is_registered()) return {};
  std::string text = "tembrix " + program_name() + " " + TEMBRIX_VERSION;
  const std::string source = keyword_source();
  if (!source.empty()) text += ": keywords " + source;
  // A HISTORY card holds 72 characters; a longer text goes on in the next,
  // read by joining the cards' texts.  A card never ends with a blank,
  // which FITS readers would drop.
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t n = std::min<std::size_t>(72, text.size() - at);
    while (n > 1 && text[at + n - 1] == ' ') --n;
    pieces.push_back(text.substr(at, n));
    at += n;
  }
  return pieces;
}

void report(const std::string& subject, const std::string& what) {
  end_progress_line();
  std::string line = visible(program_name() + ": " + subject + ": " + what);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  log_line(line);
}

void fail(const std::string& subject, const std::string& what) {
  if (failures_throw) throw Failure(subject + ": " + what);
  report(subject, what);
  end_early(2);
}

FailuresThrow::FailuresThrow() : previous_(failures_throw) { failures_throw = true; }
FailuresThrow::~FailuresThrow() { failures_throw = previous_; }

std::string errno_text() { return std::strerror(errno); }

}  // namespace tembrix_env

using namespace tembrix_env;

int SCSPRO(const char* program) {
  name_storage() = (program != nullptr && *program != '\0') ? program : "tembrix";
  set_memory_owner(name_storage().c_str(), end_progress_line);
  begin_run();
  forget_keywords();
  std::set_new_handler(new_handler_out_of_memory);
  return 0;
}

int SCSEPI(void) {
  close_all_frames();
  close_all_tables();
  commit_outputs();
  end_progress_line();
  std::fflush(stdout);
  return 0;
}

int SCETER(int code, const char* text) {
  end_progress_line();
  std::fflush(stdout);
  std::string line = visible(text != nullptr ? text : "");
  std::fprintf(stderr, "%s\n", line.c_str());
  log_line(line);
  end_early(code);
}
