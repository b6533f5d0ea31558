/*
 * Runs a callback or an external program in a forked child and returns its exit status or signal,
 * along with everything it wrote to standard output and error, so tests can check fatal paths.
 * spawn does the work for both entry points. The child points its output descriptors at two pipes
 * and runs the callback, while the parent reads both pipes until they close and only then reaps
 * the child. The remaining helpers support tests: a self-removing scratch directory, a check
 * against the toolkit's error text that drops sanitizer notes, simple file access, and lookups of
 * the build and source folders.
 */
#include "testsupport/child.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Present only in the sanitizer build.
extern "C" void __lsan_disable(void) __attribute__((weak));

namespace testsupport {
namespace {

// Reads both pipes until the child closes them; reading them together keeps
// a child that fills one pipe from blocking while we wait on the other.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // A finished descriptor is set to -1, which poll skips; open_count ends the loop once both sides
  // are closed.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // Waits with no timeout. An interrupting signal is retried; any other poll failure stops
    // reading and keeps what was gathered.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file (read returns 0) or a real read error closes that side, while an interrupted
        // read leaves it open for the next round.
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
}

ChildResult spawn(const std::function<void()>& in_child) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  // Flushing before the fork keeps output still buffered in the parent from being copied into the
  // child and written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    in_child();
    std::exit(0);
  }
  // The parent must close its write ends, or its own copies would keep the pipes open and drain
  // would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult r;
  drain(out_pipe[0], err_pipe[0], r.out, r.err);
  int wstatus = 0;
  // The pipes are drained before waiting, so a child that writes more than a pipe holds cannot
  // stall against a parent blocked in waitpid.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
  return r;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body) {
  // The leak checker is switched off only inside the child. The weakly declared function's address
  // is null outside the sanitizer build, so the call is skipped there.
  return spawn([&] {
    // A fatal path ends the child with its scratch still allocated, and the
    // toolkit's handles point before their blocks, where the leak checker
    // cannot see them: what the child allocates is not a leak to report.
    if (__lsan_disable) __lsan_disable();
    body();
  });
}

ChildResult run_command(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env,
                        const std::string& cwd) {
  return spawn([&] {
    // Status 127 marks a child that could not enter cwd or start the program; callers see it as an
    // ordinary exit.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // With overwrite set to 1, a variable already in the inherited environment takes the given
    // value.
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  });
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tembrix-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so the template is copied into a writable,
  // NUL-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

namespace {
void remove_tree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat st;
      // lstat rather than stat, so a symbolic link to a directory is unlinked itself instead of
      // being followed into its target.
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_tree(full);
      else
        unlink(full.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}
}  // namespace

TempDir::~TempDir() { remove_tree(path_); }

std::string toolkit_error_text(const std::string& message) {
  return "Numerical toolkit run-time error...\n" + message + "\n...now exiting to system...\n";
}

void expect_toolkit_exit(const ChildResult& r, const std::string& message) {
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_sanitizer_notes(r.err), toolkit_error_text(message));
}

std::string without_sanitizer_notes(const std::string& err) {
  std::string kept;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(pos, end - pos);
    // A line such as "==4321==WARNING: ..." is dropped, while "== total" has no second "==" and is
    // kept.
    bool note = line.size() > 2 && line.compare(0, 2, "==") == 0 && line.find("==", 2) != std::string::npos;
    if (!note) kept += line;
    pos = end;
  }
  return kept;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string executable_dir() {
  std::vector<char> buf(4096);
  // readlink does not NUL-terminate, so its returned length bounds the string. On failure the path
  // is ".", which has no slash, so the whole "." is returned.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  const std::string self = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string(".");
  return self.substr(0, self.rfind('/'));
}

const char* built_program(const char* name) {
  // The map is never freed, so the returned pointers stay valid while other statics are destroyed
  // at exit. Each name is resolved once, and later calls return the same string.
  static std::map<std::string, std::string>* paths = new std::map<std::string, std::string>();
  std::string& path = (*paths)[name];
  if (path.empty()) path = executable_dir() + "/" + name;
  return path.c_str();
}

std::string source_dir() {
  const char* env = std::getenv("TEMBRIX_SOURCE_DIR");
  if (env != nullptr && *env != '\0') return env;
  const std::string bin = executable_dir();
  const std::string build = bin.substr(0, bin.rfind('/'));
  return build.substr(0, build.rfind('/'));
}

}  // namespace testsupport
