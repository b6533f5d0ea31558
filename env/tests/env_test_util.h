// Helpers shared by the environment's tests.
#pragma once

#include <string>
#include <vector>

#include "env/inspect.h"

namespace envtest {

// Sets an environment variable for the life of the object, then restores
// its previous value.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_old_ = false;
};

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

bool fitsverify_available();
// fitsverify -q -e on path: empty when it reports no error, else its output.
std::string fitsverify_errors(const std::string& path);

// Folder of the build's executables (tembrix, the test programs).
std::string bin_dir();

// Three rows of every writable type (int order, float :X, double lambda,
// text ion), with a null in each number column and row 2 not selected.
tembrix::TableContents line_table();

// In a child process: when it runs as root, it becomes the unprivileged
// user and group 65534 (nobody), so that permissions bind it as they bind
// a user; folders it must reach need to be open to others.  Ends the
// child with status 99 when that fails.
void become_unprivileged();

// Ends any run an earlier test of this process left registered, so that
// fixtures written here appear at once.
void outside_a_run();

}  // namespace envtest
