// tembrix run: writes the keyword file of one run and starts the program.
//
// Notes:
// 1. The keyword file is the base file with each KEY=VALUE override in
//    place of the base's line for that key (later lines for the same key
//    are dropped, since a later line would win); overrides the base lacks
//    are appended.  Comments and everything else are copied as they are.
// 2. The program is looked for next to tembrix first (the build puts all
//    executables in one folder), then on PATH, and started directly, never
//    through a shell.  While it runs, tembrix ignores the terminal's
//    interrupt and quit keys, which reach the program too, so that the
//    temporary keyword file is still removed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "env/internal.h"
#include "env/launcher/launcher.h"

namespace {

using tembrix_env::same_name;
using tembrix_env::trim;

struct Override {
  std::string key, value;
  bool used = false;
};

int complain(const std::string& subject, const std::string& what) {
  std::fprintf(stderr, "tembrix: %s: %s\n", subject.c_str(), what.c_str());
  return 2;
}

bool executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string own_folder(const std::string& launcher_path) {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  std::string self = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : launcher_path;
  std::string::size_type slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

// The program's path, or "" when it is nowhere to be found.
std::string find_program(const std::string& program, const std::string& launcher_path) {
  if (program.find('/') != std::string::npos) return executable_file(program) ? program : "";
  std::string beside = own_folder(launcher_path) + "/" + program;
  if (executable_file(beside)) return beside;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (executable_file(candidate)) return candidate;
  }
  return "";
}

// The key of a keyword line, or "" for a comment or blank line.
std::string key_of(const std::string& line) {
  std::string text = trim(line.substr(0, line.find('#')));
  std::string::size_type eq = text.find('=');
  return eq == std::string::npos ? "" : trim(text.substr(0, eq));
}

std::string quoted_if_needed(const std::string& value) {
  bool needs = value.find('#') != std::string::npos || (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  bool already = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return needs && !already ? "\"" + value + "\"" : value;
}

std::string merged_keywords(std::istream* base, std::vector<Override>& overrides) {
  std::string text, line;
  while (base != nullptr && std::getline(*base, line)) {
    std::string key = key_of(line);
    Override* match = nullptr;
    for (Override& o : overrides)
      if (!key.empty() && same_name(o.key, key)) match = &o;
    if (match == nullptr) {
      text += line + "\n";
    } else if (!match->used) {
      text += match->key + " = " + quoted_if_needed(match->value) + "\n";
      match->used = true;
    }
  }
  for (Override& o : overrides)
    if (!o.used) text += o.key + " = " + quoted_if_needed(o.value) + "\n";
  return text;
}

std::string default_base() {
  const char* env = std::getenv("TEMBRIX_KEYWORDS");
  if (env != nullptr && *env != '\0') return env;
  return access("keywords.txt", F_OK) == 0 ? "keywords.txt" : "";
}

bool write_temporary(const std::string& text, std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tembrix-keywords-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return false;
  path = buf.data();
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && done == text.size();
}

int run_child(const std::string& program_path, const std::string& program, const std::string& keywords) {
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    setenv("TEMBRIX_KEYWORDS", keywords.c_str(), 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(program_path.c_str(), argv);
    std::fprintf(stderr, "tembrix: %s: cannot run: %s\n", program_path.c_str(), std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  int result = 2;
  if (pid < 0) {
    complain(program, std::string("cannot start: ") + std::strerror(errno));
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

}  // namespace

int run_command(const std::vector<std::string>& args, const std::string& launcher_path) {
  if (args.empty() || args[0].empty() || args[0][0] == '-') return usage();
  std::string program = args[0], keys_file;
  bool keys_given = false;
  std::vector<Override> overrides;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--keys" && i + 1 < args.size()) {
      keys_file = args[++i];
      keys_given = true;
    } else if (a.compare(0, 7, "--keys=") == 0) {
      keys_file = a.substr(7);
      keys_given = true;
    } else if (a.find('=') != std::string::npos && a[0] != '=' && a[0] != '-') {
      std::string key = trim(a.substr(0, a.find('=')));
      if (key.empty() || key.find_first_of(" \t#") != std::string::npos) return usage();
      if (a.find('\n') != std::string::npos) return complain(key, "a value cannot span lines");
      overrides.push_back(Override{key, a.substr(a.find('=') + 1)});
    } else {
      return usage();
    }
  }
  std::string program_path = find_program(program, launcher_path);
  if (program_path.empty()) return complain(program, "no such program next to tembrix or on PATH");

  if (!keys_given) keys_file = default_base();
  std::ifstream base;
  if (!keys_file.empty()) {
    base.open(keys_file);
    if (!base) return complain(keys_file, "cannot read the keyword file: " + std::string(std::strerror(errno)));
  }
  std::string text = merged_keywords(keys_file.empty() ? nullptr : &base, overrides);
  std::string temp;
  if (!write_temporary(text, temp)) {
    if (!temp.empty()) unlink(temp.c_str());
    return complain("keyword file", "cannot write a temporary file: " + std::string(std::strerror(errno)));
  }
  int status = run_child(program_path, program, temp);
  unlink(temp.c_str());
  return status;
}
