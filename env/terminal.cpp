// Terminal and log: SCTPUT for lasting lines, SCTDIS for progress lines that
// replace each other, and the log that keeps both.
//
// Notes:
// 1. A progress line is drawn as "\r" + text, padded with blanks over what
//    the previous one left on the screen, with no newline; a text of blanks
//    only erases the line and puts the cursor back at its start.  Any other
//    output first ends a progress line that is showing with a newline, so
//    that it stays readable above the next line.
// 2. The log is opened for each line and closed again: lines are few, and
//    nothing is lost when the program dies.
// 3. The log holds the same lines whatever the terminal: every lasting
//    line, every progress line (its text, as shown), and the fatal lines.
//    A process's first line in it is preceded by the program's name, the
//    banner its standard output starts with, so that runs appended to one
//    log stay apart.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

bool progress_showing = false;
std::string::size_type progress_length = 0;
bool log_failing = false;
bool banner_logged = false;

bool append_to_log(const char* path, const std::string& text) {
  std::FILE* log = std::fopen(path, "a");
  bool written = log != nullptr && std::fprintf(log, "%s\n", text.c_str()) >= 0;
  if (log != nullptr && std::fclose(log) != 0) written = false;
  return written;
}

std::string without_trailing_blanks(const std::string& s) {
  std::string::size_type last = s.find_last_not_of(' ');
  return last == std::string::npos ? "" : s.substr(0, last + 1);
}

}  // namespace

void end_progress_line() {
  if (!progress_showing) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  progress_showing = false;
  progress_length = 0;
}

void log_line(const std::string& text) {
  const char* path = std::getenv("TEMBRIX_LOG");
  if (path == nullptr || *path == '\0' || log_failing) return;
  bool written = true;
  if (!banner_logged) {
    banner_logged = true;
    written = append_to_log(path, program_name());
  }
  if (written) written = append_to_log(path, text);
  if (!written) {
    log_failing = true;  // the failure message itself must not recurse here
    fail(path, "cannot write to the log: " + errno_text());
  }
}

}  // namespace tembrix_env

using namespace tembrix_env;

int SCTPUT(const char* text) {
  std::string line = text != nullptr ? text : "";
  end_progress_line();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  log_line(line);
  return 0;
}

int SCTDIS(const char* text, int width) {
  std::string line = text != nullptr ? text : "";
  if (width > 0 && line.size() > static_cast<std::string::size_type>(width)) line.resize(width);
  std::string visible = without_trailing_blanks(line);
  if (!visible.empty()) log_line(visible);
  if (!isatty(STDERR_FILENO)) return 0;
  std::string shown = "\r" + visible;
  if (progress_length > visible.size()) shown.append(progress_length - visible.size(), ' ');
  if (visible.empty()) {
    shown += "\r";
    progress_showing = false;
    progress_length = 0;
  } else {
    progress_showing = true;
    progress_length = visible.size();
  }
  std::fputs(shown.c_str(), stderr);
  std::fflush(stderr);
  return 0;
}
