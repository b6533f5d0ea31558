// Test support: run code or a command in a child process and capture what it
// prints, so that fatal paths (exit status, exact lines on standard error)
// can be checked without ending the test runner.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
  bool exited = false;   // ended through exit(), not a signal
  int status = -1;       // exit status when exited
  int signal = 0;        // terminating signal otherwise
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

// Runs body in a forked child. Returning from body ends the child with
// exit(0), so buffered standard output is flushed as by a normal program end.
ChildResult run_in_child(const std::function<void()>& body);

// Runs argv[0] (a path) with the arguments argv[1..] in directory cwd
// (unchanged when empty), with the given variables added to the environment.
ChildResult run_command(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env = {},
                        const std::string& cwd = "");

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What toolkit_error writes to standard error for message: three lines.
std::string toolkit_error_text(const std::string& message);

// Checks that a child ended through toolkit_error with message: it exited,
// with status 1, and wrote those three lines (and nothing else of its own)
// to standard error.
void expect_toolkit_exit(const ChildResult& r, const std::string& message);

// Standard error with the sanitizers' own notes removed (lines that start
// "==<pid>==", which the sanitizer build prints when it answers a failed
// allocation with a null pointer); other builds print none.
std::string without_sanitizer_notes(const std::string& err);

// The folder of the running executable: build/bin for the suite's tests,
// which are built beside its programs.
std::string executable_dir();

// The path of the executable name built beside the running one; it lives
// as long as the process.  The tests name the programs they run through it
// (FLUXAPPLY_PATH and the like): paths found when the test runs, not
// compiled in, so that a clone elsewhere compiles the same code.
const char* built_program(const char* name);

// The source tree: $TEMBRIX_SOURCE_DIR (ctest sets it), else two folders
// up from executable_dir() (build/bin of a build inside the tree).
std::string source_dir();

// Whole contents of a file; empty when it cannot be read.
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

}  // namespace testsupport
