/*
 * Implements the shared test helpers: scoped changes to an environment variable and to the working
 * directory that undo themselves in their destructors, a wrapper around the fitsverify program at
 * a fixed path, a fixed three-row line table, a drop of root privileges for child processes, and
 * the ending of a run left registered.
 */
#include "env/tests/env_test_util.h"

#include <grp.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "env/tembrix.h"
#include "testsupport/child.h"

namespace envtest {

namespace {
const char* const kFitsverify = "/usr/bin/fitsverify";
}

// had_old_ records whether the variable existed, so the destructor unsets it rather than leaving
// an empty value.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name.c_str());
  if (old != nullptr) {
    had_old_ = true;
    old_ = old;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_old_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  std::vector<char> buf(4096);
  // If getcwd fails, old_ stays empty and the destructor leaves the directory as it is; a failed
  // chdir aborts the process.
  if (getcwd(buf.data(), buf.size()) != nullptr) old_ = buf.data();
  if (chdir(dir.c_str()) != 0) std::abort();
}

ScopedCwd::~ScopedCwd() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) std::abort();
}

bool fitsverify_available() { return access(kFitsverify, X_OK) == 0; }

std::string fitsverify_errors(const std::string& path) {
  testsupport::ChildResult r = testsupport::run_command({kFitsverify, "-q", "-e", path});
  // Success needs a clean exit, status 0 and "verification OK" on stdout; otherwise both streams
  // are returned for the failure message.
  if (r.exited && r.status == 0 && r.out.find("verification OK") != std::string::npos) return "";
  return r.out + r.err;
}

std::string bin_dir() { return testsupport::executable_dir(); }

tembrix::TableContents line_table() {
  using tembrix::ColumnType;
  const double nan = std::nan("");
  tembrix::TableContents t;
  t.rows = 3;
  tembrix::TableColumn order = tembrix::number_column("order", ColumnType::Int, {101, 0, -7}, "order", "I4");
  order.nulls = {false, true, false};
  t.columns.push_back(order);
  t.columns.push_back(tembrix::number_column(":X", ColumnType::Float, {1.0 / 3.0, 2.5, nan}, "pxl", "F8.2"));
  t.columns.push_back(
      tembrix::number_column("lambda", ColumnType::Double, {4000.125, nan, -1e-300}, "Angstroem", "E18.8"));
  t.columns.push_back(tembrix::text_column("ion", {"Th I", "", "  it's  "}, "", "A10"));
  t.selected = {true, false, true};
  return t;
}

void become_unprivileged() {
  if (geteuid() != 0) return;
  // Groups go first and the gid before the uid, since after setuid the process can no longer
  // change its groups.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

void outside_a_run() {
  SCSPRO("envtest");
  SCSEPI();
}

}  // namespace envtest
