// tembrix run: checks the call, hands the program the keywords of one run
// and waits for it.
//
// Notes:
// 1. The program reads the base file's lines unchanged, with their numbers,
//    followed by one line per KEY=VALUE (a later line wins).
//    TEMBRIX_KEYWORDS_ORIGIN ("LINES:FILE") tells it that its first LINES
//    lines are FILE's and the rest came from the command line, so that its
//    messages name the user's file and line, or the command line.
// 2. The keywords live in a sealed in-memory file that the program opens as
//    /proc/self/fd/N: nothing is written to disk, so nothing is left behind
//    however tembrix or the program ends.
// 3. Only the programs of the registry run, and only from tembrix's own
//    folder; overrides must be keywords the program reads.  An override is
//    written so that the program reads back exactly the text given, or
//    refused when no keyword line can hold it.
// 4. A keyword of the file that no program of the suite declares is most
//    likely misspelt (DEBGU = 2 would be read as nothing): a warning names
//    the file, the line and the nearest keyword of the program.  Keywords
//    of other programs pass in silence, so that one file can serve several.
// 5. The signals that others send to end a process -- INT, TERM, HUP, QUIT,
//    USR1, USR2, ALRM -- are passed on to the program when sent to tembrix:
//    the program removes its partial outputs itself (it handles every
//    signal that ends a process) and tembrix then ends with the program's
//    status.  When tembrix is killed outright, the program gets
//    SIGTERM from the kernel (parent-death signal).  Signals ignored when
//    tembrix starts (a run under nohup) stay ignored in the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/internal.h"
#include "env/keywords.h"
#include "command/launcher.h"

namespace {

using tembrix_env::KeywordError;
using tembrix_env::KeywordOrigin;

struct RunCall {
  const ProgramDeclaration* program = nullptr;
  std::string keys_file;
  bool keys_given = false;
  std::vector<std::string> override_lines;
};

std::string error_text() { return std::strerror(errno); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The keyword line that gives key the value typed, or "" when no line can.
// As in a keyword file, one pair of surrounding double quotes is not part
// of the value; a value with '#' or blanks at either end is quoted.
std::string override_line(const std::string& key, const std::string& value) {
  bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  bool needs_quotes = !quoted && (value.find('#') != std::string::npos ||
                                  (!value.empty() && (blank(value.front()) || blank(value.back()))));
  std::string line = key + " = " + (needs_quotes ? "\"" + value + "\"" : value);
  // Read it back as the program will.
  tembrix_env::KeywordSet set;
  KeywordError error;
  std::string read_back;
  if (!tembrix_env::parse_keyword_text(line, KeywordOrigin{"", 0}, set, error) ||
      !tembrix_env::keyword_text(set, key, 1, INT_MAX, read_back, error))
    return "";
  std::string meant = quoted ? value.substr(1, value.size() - 2) : value;
  return read_back == meant ? line : "";
}

int unknown_program(const std::string& name, const ProgramList& programs) {
  std::vector<std::string> names;
  for (const ProgramDeclaration* p : programs) names.push_back(p->name);
  std::string guess = nearest_name(name, names);
  return complain("unknown program " + name +
                  (guess.empty() ? "; tembrix help lists the programs" : "; did you mean " + guess + "?"));
}

int unknown_keyword(const std::string& key, const ProgramDeclaration& program) {
  std::vector<std::string> names;
  for (int k = 0; k < program.nkeywords; ++k) names.push_back(program.keywords[k].name);
  std::string guess = nearest_name(key, names);
  return complain("unknown keyword " + key + " for " + program.name +
                  (guess.empty() ? "; tembrix help " + std::string(program.name) + " lists its keywords"
                                 : "; did you mean " + guess + "?"));
}

// One KEY=VALUE; 0, or 2 after saying what is wrong.
int add_override(const std::string& arg, RunCall& call) {
  std::string::size_type eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return complain("expected KEY=VALUE, not " + arg);
  std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
  if (find_keyword_declaration(call.program, key.c_str()) == nullptr) return unknown_keyword(key, *call.program);
  if (value.find('\n') != std::string::npos) return complain("keyword " + key + ": a value cannot span lines");
  std::string line = override_line(key, value);
  if (line.empty()) return complain("keyword " + key + ": no keyword line can hold this value");
  call.override_lines.push_back(line);
  return 0;
}

bool declared_by_any(const ProgramList& programs, const std::string& key) {
  for (const ProgramDeclaration* p : programs)
    if (find_keyword_declaration(p, key.c_str()) != nullptr) return true;
  return false;
}

// The warnings of note 4, one line each on standard error, in the order of
// the file's lines.
void warn_unknown_keywords(const std::string& file, const std::string& text, const ProgramDeclaration& program,
                           const ProgramList& programs) {
  tembrix_env::KeywordSet set;
  KeywordError error;
  // A file that does not parse is the program's to refuse, with its line.
  if (!tembrix_env::parse_keyword_text(text, KeywordOrigin{file, -1}, set, error)) return;
  std::vector<const tembrix_env::KeywordLine*> unknown;
  for (const auto& entry : set.by_name)
    if (!declared_by_any(programs, entry.second.name)) unknown.push_back(&entry.second);
  std::sort(unknown.begin(), unknown.end(),
            [](const tembrix_env::KeywordLine* a, const tembrix_env::KeywordLine* b) { return a->line < b->line; });
  std::vector<std::string> names;
  for (int k = 0; k < program.nkeywords; ++k) names.push_back(program.keywords[k].name);
  for (const tembrix_env::KeywordLine* k : unknown) {
    std::string guess = nearest_name(k->name, names);
    std::fprintf(stderr, "tembrix: warning: %s, line %ld: %s is a keyword of no program%s\n", file.c_str(), k->line,
                 k->name.c_str(), guess.empty() ? "" : ("; did you mean " + guess + "?").c_str());
  }
}

int set_keys_file(const std::string& file, RunCall& call) {
  if (call.keys_given) return complain("--keys given twice");
  if (file.empty()) return complain("--keys needs a file name");
  call.keys_file = file;
  call.keys_given = true;
  return 0;
}

// The call's parts; 0, or 2 after saying what is wrong.
int parse_call(const std::vector<std::string>& args, const ProgramList& programs, RunCall& call) {
  if (args.empty()) return complain("run: no program given; tembrix help lists the programs");
  if (!args[0].empty() && args[0][0] == '-') return complain("run: the program comes first, before " + args[0]);
  call.program = find_program(programs, args[0]);
  if (call.program == nullptr) return unknown_program(args[0], programs);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    int status = 0;
    if (a == "--keys")
      status = i + 1 < args.size() ? set_keys_file(args[++i], call) : complain("--keys needs a file name");
    else if (a.compare(0, 7, "--keys=") == 0)
      status = set_keys_file(a.substr(7), call);
    else if (!a.empty() && a[0] == '-')
      status = complain("unknown option " + a);
    else
      status = add_override(a, call);
    if (status != 0) return status;
  }
  return 0;
}

bool own_folder(std::string& folder) {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return false;
  std::string self(buf.data(), static_cast<std::size_t>(n));
  folder = self.substr(0, self.rfind('/'));
  return true;
}

bool executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The base keyword file when --keys does not name one: $TEMBRIX_KEYWORDS,
// else keywords.txt of the working folder when there is one (named with
// its folder, as the programs name it), else none.
std::string default_base() {
  const char* env = std::getenv("TEMBRIX_KEYWORDS");
  if (env != nullptr && *env != '\0') return env;
  if (access("keywords.txt", F_OK) != 0) return "";
  std::vector<char> cwd(PATH_MAX + 1);
  return getcwd(cwd.data(), cwd.size()) != nullptr ? std::string(cwd.data()) + "/keywords.txt" : "keywords.txt";
}

// Lines as the keyword reader counts them: a last line without '\n' counts.
long count_lines(const std::string& text) {
  long n = 0;
  for (char c : text) n += c == '\n';
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// A sealed in-memory file holding text, or -1 with errno set.
int memory_file(const std::string& text) {
  int fd = memfd_create("tembrix-keywords", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The program may read the keywords but not change them.
  if (done < text.size() || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

const int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
const int kPassedCount = sizeof kPassedOn / sizeof kPassedOn[0];
volatile sig_atomic_t running_program = 0;

void pass_on(int sig) {
  if (running_program > 0) kill(static_cast<pid_t>(running_program), sig);
}

// Installs pass_on for the signals not ignored, keeping the old actions;
// *term_ignored tells whether SIGTERM was.
void install_passing_on(const sigset_t& passed, struct sigaction* old_actions, bool* term_ignored) {
  *term_ignored = false;
  for (int i = 0; i < kPassedCount; ++i) {
    sigaction(kPassedOn[i], nullptr, &old_actions[i]);
    if (old_actions[i].sa_handler == SIG_IGN) {
      if (kPassedOn[i] == SIGTERM) *term_ignored = true;
      continue;
    }
    struct sigaction action {};
    action.sa_handler = pass_on;
    action.sa_mask = passed;
    action.sa_flags = SA_RESTART;
    sigaction(kPassedOn[i], &action, nullptr);
  }
}

[[noreturn]] void start_in_child(const std::string& path, const std::string& name, int keywords_fd,
                                 pid_t launcher, bool term_ignored, const struct sigaction* old_actions,
                                 const sigset_t& old_mask) {
  for (int i = 0; i < kPassedCount; ++i) sigaction(kPassedOn[i], &old_actions[i], nullptr);
  // With SIGTERM ignored the program could not hear of tembrix's end.
  prctl(PR_SET_PDEATHSIG, term_ignored ? SIGKILL : SIGTERM);
  if (getppid() != launcher) _exit(1);  // tembrix ended before the signal was set
  fcntl(keywords_fd, F_SETFD, 0);       // the program inherits the keywords
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
  execv(path.c_str(), argv);
  std::fprintf(stderr, "tembrix: %s: cannot run: %s\n", path.c_str(), error_text().c_str());
  _exit(127);
}

// Runs the program and waits for it; its exit status, or 128 + the signal
// that ended it.
int run_program(const std::string& path, const std::string& name, int keywords_fd) {
  sigset_t passed, old_mask;
  sigemptyset(&passed);
  for (int sig : kPassedOn) sigaddset(&passed, sig);
  // Blocked until the program's id is known: a signal that comes meanwhile
  // waits and is then passed on.
  sigprocmask(SIG_BLOCK, &passed, &old_mask);
  struct sigaction old_actions[kPassedCount];
  bool term_ignored = false;
  install_passing_on(passed, old_actions, &term_ignored);
  pid_t launcher = getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) start_in_child(path, name, keywords_fd, launcher, term_ignored, old_actions, old_mask);
  if (pid < 0) return complain(name + ": cannot start: " + error_text());
  running_program = pid;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  // Wait without reaping, so that the id cannot pass to another process
  // while a signal may still be passed on to it.
  siginfo_t info {};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  sigprocmask(SIG_BLOCK, &passed, nullptr);
  running_program = 0;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_command(const std::vector<std::string>& args, const ProgramList& programs) {
  RunCall call;
  if (int status = parse_call(args, programs, call)) return status;
  std::string folder;
  if (!own_folder(folder)) return complain("cannot tell which folder tembrix is in: " + error_text());
  const std::string name = call.program->name;
  std::string path = folder + "/" + name;
  if (!executable_file(path)) return complain(name + ": not found next to tembrix in " + folder);

  std::string base_file = call.keys_given ? call.keys_file : default_base(), text;
  KeywordError error;
  if (!base_file.empty() && !tembrix_env::read_keyword_bytes(base_file, text, error))
    return complain(error.subject + ": " + error.what);
  warn_unknown_keywords(base_file, text, *call.program, programs);
  KeywordOrigin origin{base_file, count_lines(text)};
  if (!text.empty() && text.back() != '\n') text += '\n';
  for (const std::string& line : call.override_lines) text += line + "\n";

  int fd = memory_file(text);
  if (fd < 0) return complain("cannot hold the keywords in memory: " + error_text());
  setenv("TEMBRIX_KEYWORDS", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
  setenv("TEMBRIX_KEYWORDS_ORIGIN", tembrix_env::keyword_origin_text(origin).c_str(), 1);
  return run_program(path, name, fd);
}
