// Commit journals, and what ended runs left in a folder: the layer's way of
// making a set of outputs appear together although each is renamed alone,
// and of clearing up after a process that died without its cleanup.
//
// Files (docs/formats.md, "All or nothing"):
//   .BASE.PID.XXXXXX.tmp          a temporary output of process PID, locked
//                                 (flock) by it while it keeps it
//   .tembrix-commit.PID.XXXXXX    the journal of a set being committed, in
//                                 the folder of the set's first output
//   .tembrix-commit.PID.XXXXXX.pointer
//                                 in each other folder of the set: names
//                                 the journal
//
// Notes:
// 1. The journal is written under a temporary name and renamed into place
//    complete: its appearance is the moment the set is decided.  Before
//    it, nothing was renamed and the set's temporaries are plain leftovers;
//    after it, every temporary it names is complete and is to be renamed.
//    Pointers are written before the journal appears, and removed before it
//    goes, so a pointer whose journal is gone, left by an ended process,
//    belongs to a set that never started or that ended: it is removed.
// 2. The committing process holds a lock on the journal and its pointers.
//    Whoever gets the lock of a journal after it has ended completes the
//    commit: it renames each temporary that is still there onto its target
//    (one already renamed is gone, and temporaries are never reused), then
//    removes the pointers and the journal.  A rename that fails leaves the
//    journal: its targets are then refused, and its temporaries kept, until
//    a run that can complete it comes.
// 3. A temporary's process has ended when its lock is free and its process
//    id is gone: the lock alone could be free for a moment after creation,
//    the id alone could be taken by a new process.  A zombie still counts
//    as living: its temporary waits for a later run.  Where the file system
//    has no locks, the id alone decides.
// 4. Every folder is settled once per process, when it is first read from
//    (journals only) or written into (journals, then temporaries).  A
//    commit still in progress in another process is waited for, up to
//    kWaitForCommit; one that takes longer is treated as unfinished.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "env/internal.h"

namespace tembrix_env {
namespace {

const char kJournalStem[] = ".tembrix-commit.";
const char kPointerSuffix[] = ".pointer";
const char kTempSuffix[] = ".tmp";
const char kJournalHeading[] = "tembrix commit journal";
const char kPointerHeading[] = "tembrix commit pointer";
const int kWaitForCommitMs = 5000;
const int kPollMs = 10;

// ---- names ------------------------------------------------------------------

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The process id of ".PID.XXXXXX" at the end of name (six letters or
// digits, as mkstemps makes them), or 0.
pid_t owner_at_end(const std::string& name) {
  if (name.size() < 9) return 0;
  std::string::size_type random = name.size() - 7;
  if (name[random] != '.') return 0;
  for (std::string::size_type i = random + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return 0;
  std::string::size_type dot = name.rfind('.', random - 1);
  if (dot == std::string::npos || dot + 1 == random) return 0;
  std::string digits = name.substr(dot + 1, random - dot - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
  return static_cast<pid_t>(std::atol(digits.c_str()));
}

// .BASE.PID.XXXXXX.tmp, BASE not empty: its process, else 0.
pid_t temporary_owner(const std::string& name) {
  if (name.size() < 2 || name[0] != '.' || !ends_with(name, kTempSuffix)) return 0;
  std::string stem = name.substr(0, name.size() - std::strlen(kTempSuffix));
  pid_t pid = owner_at_end(stem);
  if (pid <= 0) return 0;
  // BASE lies between the leading dot and ".PID.XXXXXX".
  std::string::size_type base_end = stem.rfind('.', stem.size() - 8);
  return base_end != std::string::npos && base_end > 1 ? pid : 0;
}

// .tembrix-commit.PID.XXXXXX, with suffix after it: its process, else 0.
pid_t journal_owner(const std::string& name, const std::string& suffix) {
  if (name.compare(0, std::strlen(kJournalStem), kJournalStem) != 0 || !ends_with(name, suffix)) return 0;
  std::string stem = name.substr(0, name.size() - suffix.size());
  std::string::size_type random = stem.size() < 7 ? 0 : stem.size() - 7;
  std::string::size_type dot = stem.rfind('.', random > 0 ? random - 1 : 0);
  return dot + 1 == std::strlen(kJournalStem) ? owner_at_end(stem) : 0;
}

std::string folder_of(const std::string& path) {
  std::string folder, base;
  split_path(path, folder, base);
  return folder;
}

// The folder of path, absolute and without links; "" when it cannot be
// resolved.
std::string absolute_folder_of(const std::string& path) {
  char* resolved = realpath(folder_of(path).c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string folder = resolved;
  std::free(resolved);
  return folder;
}

// name in folder, as absolute_path writes it.
std::string joined(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// ---- journal text -----------------------------------------------------------

// A path on one line: backslash and newline escaped.
std::string escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

bool unescaped(const std::string& text, std::string& path) {
  path.clear();
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\') path += '\\';
    else if (text[i] == 'n') path += '\n';
    else return false;
  }
  return !path.empty();
}

struct JournalText {
  std::vector<std::string> pointers;
  std::vector<CommitMove> moves;
};

std::string journal_text(const JournalText& j) {
  std::string text = std::string(kJournalHeading) + "\n";
  for (const std::string& p : j.pointers) text += "pointer " + escaped(p) + "\n";
  for (const CommitMove& m : j.moves) text += "move " + escaped(m.temp_path) + "\nto " + escaped(m.target) + "\n";
  return text + "end\n";
}

// The lines of text after its heading, up to "end"; false when the text
// is not whole.
bool lines_after(const std::string& text, const char* heading, std::vector<std::string>& lines) {
  lines.clear();
  std::string::size_type at = 0;
  bool first = true;
  while (at < text.size()) {
    std::string::size_type end = text.find('\n', at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != heading) return false;
      first = false;
    } else if (line == "end") {
      return at == text.size();
    } else {
      lines.push_back(line);
    }
  }
  return false;
}

bool parse_journal(const std::string& text, JournalText& j) {
  std::vector<std::string> lines;
  if (!lines_after(text, kJournalHeading, lines)) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string path;
    if (line.compare(0, 8, "pointer ") == 0 && unescaped(line.substr(8), path)) {
      j.pointers.push_back(path);
    } else if (line.compare(0, 5, "move ") == 0 && i + 1 < lines.size() && lines[i + 1].compare(0, 3, "to ") == 0) {
      CommitMove m;
      if (!unescaped(line.substr(5), m.temp_path) || !unescaped(lines[++i].substr(3), m.target)) return false;
      j.moves.push_back(m);
    } else {
      return false;
    }
  }
  return !j.moves.empty();
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::string& text) {
  text.clear();
  char buf[4096];
  while (true) {
    ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1 << 24)) return false;  // no journal is that long
  }
}

// ---- who lives ----------------------------------------------------------------

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Whether the file open as fd is held by a living process: its lock is
// taken (and then kept by the caller when it was free), or, where the file
// system has no locks, its process pid still lives.
bool held(int fd, pid_t pid) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  if (errno == EWOULDBLOCK || errno == EINTR) return true;
  return process_alive(pid);
}

// Whether path still names the file open as fd.
bool still_named(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// ---- per process: what was settled ---------------------------------------------

struct Settled {
  pid_t pid = 0;
  std::set<std::string> read_folders, written_folders;
  std::map<std::string, std::string> refused;  // target -> why
  std::set<std::string> kept;                  // temporaries of unfinished commits
  std::set<pid_t> kept_owners;                 // whose unfinished commit could not be read
};

Settled& settled() {
  static auto* s = new Settled();
  // A forked child looks afresh: the folders may have changed meanwhile.
  if (s->pid != getpid()) *s = Settled{getpid(), {}, {}, {}, {}, {}};
  return *s;
}

void remember_unfinished(const JournalText& j, const std::string& journal, const std::string& why) {
  Settled& s = settled();
  for (const CommitMove& m : j.moves) {
    s.refused[m.target] = "an unfinished commit (" + journal + ") holds it: " + why;
    s.kept.insert(m.temp_path);
  }
}

// ---- completing a commit ---------------------------------------------------------

// Completes the journal at path of process pid, open as fd and locked by
// this process.
void complete(int fd, const std::string& path, pid_t pid) {
  std::string text;
  JournalText j;
  // A journal that does not read whole was not written by the layer: it is
  // left alone, and so are the temporaries of its process.
  if (!read_all(fd, text) || !parse_journal(text, j)) {
    settled().kept_owners.insert(pid);
    return;
  }
  for (const CommitMove& m : j.moves) {
    struct stat st;
    if (lstat(m.temp_path.c_str(), &st) != 0 && errno == ENOENT) continue;  // renamed already
    if (rename(m.temp_path.c_str(), m.target.c_str()) != 0) {
      remember_unfinished(j, path, "cannot move " + m.temp_path + " into place: " + errno_text());
      return;
    }
  }
  for (const std::string& p : j.pointers) unlink(p.c_str());
  unlink(path.c_str());
}

// Reads the journal at path without its lock, to refuse its targets.
void remember_unread(const std::string& path, const std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  JournalText j;
  if (read_all(fd, text) && parse_journal(text, j)) remember_unfinished(j, path, why);
  close(fd);
}

// Opens the journal or pointer at path once its process pid no longer
// holds it, waiting at most kWaitForCommitMs: the descriptor, locked by
// this process now, with *busy false; or the descriptor unlocked with
// *busy true when pid still holds it after the wait; -1 when the file is
// gone (completed meanwhile) or cannot be read (pid's temporaries are
// kept then).
int open_released(const std::string& path, pid_t pid, bool* busy) {
  for (int waited = 0;; waited += kPollMs) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT) settled().kept_owners.insert(pid);
      return -1;
    }
    *busy = held(fd, pid);
    if (!*busy || waited >= kWaitForCommitMs) return fd;
    close(fd);
    sleep_ms(kPollMs);
  }
}

std::string still_committing(pid_t pid) { return "process " + std::to_string(pid) + " has not finished it"; }

// Settles one journal: completes it when its process has ended, waits for
// it while the process commits.
void settle_journal(const std::string& path, pid_t pid) {
  if (pid == getpid()) return;
  bool busy = false;
  int fd = open_released(path, pid, &busy);
  if (fd < 0) return;
  if (busy)
    remember_unread(path, still_committing(pid));
  else if (still_named(fd, path))
    complete(fd, path, pid);
  close(fd);
}

// A pointer names the journal of its set: that journal is settled, or,
// when it is gone and the pointer's process has ended, the pointer goes.
void settle_pointer(const std::string& path, pid_t pid) {
  if (pid == getpid()) return;
  bool busy = false;
  int fd = open_released(path, pid, &busy);
  if (fd < 0) return;
  std::string text, journal;
  std::vector<std::string> lines;
  bool whole = read_all(fd, text) && lines_after(text, kPointerHeading, lines) && lines.size() == 1 &&
               unescaped(lines[0], journal);
  if (busy) {
    close(fd);
    if (whole) remember_unread(journal, still_committing(pid));
    return;
  }
  struct stat st;
  bool journal_there = whole && (lstat(journal.c_str(), &st) == 0 || errno != ENOENT);
  if (journal_there) {
    close(fd);
    std::string folder, base;
    split_path(journal, folder, base);
    settle_journal(journal, journal_owner(base, ""));
    // Not completed (or not ours to see): the set's temporaries here
    // are kept.
    if (lstat(journal.c_str(), &st) == 0 || errno != ENOENT) settled().kept_owners.insert(pid);
    return;
  }
  if (still_named(fd, path)) unlink(path.c_str());
  close(fd);
}

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') names.push_back(e->d_name);  // every file of ours is hidden
  }
  closedir(dir);
  return names;
}

void settle_journals(const std::string& folder) {
  std::vector<std::string> names = entries_of(folder);
  for (const std::string& n : names)
    if (pid_t pid = journal_owner(n, "")) settle_journal(joined(folder, n), pid);
  for (const std::string& n : names)
    if (pid_t pid = journal_owner(n, kPointerSuffix)) settle_pointer(joined(folder, n), pid);
}

void remove_dead_temporaries(const std::string& folder) {
  const Settled& s = settled();
  for (const std::string& n : entries_of(folder)) {
    pid_t pid = temporary_owner(n);
    if (pid == 0 || pid == getpid()) continue;
    std::string path = joined(folder, n);
    if (s.kept.count(path) != 0 || s.kept_owners.count(pid) != 0) continue;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !held(fd, pid) && !process_alive(pid) && still_named(fd, path))
      unlink(path.c_str());
    close(fd);
  }
}

// A file created in folder from pattern (mkostemps, suffix characters
// after the X's), locked and registered as a temporary; fatal on failure,
// naming shown.
int locked_file(const std::string& pattern, int suffix, const std::string& shown, std::string& path) {
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemps(buf.data(), suffix, O_CLOEXEC);
  if (fd < 0) fail(shown, "cannot write the commit journal: " + errno_text());
  flock(fd, LOCK_EX | LOCK_NB);
  // Readable by whoever may have to complete the commit.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  path = buf.data();
  register_temporary(path);
  return fd;
}

}  // namespace

std::string temporary_pattern(const std::string& target) {
  std::string folder, base;
  split_path(target, folder, base);
  return folder + "/." + base + "." + std::to_string(getpid()) + ".XXXXXX" + kTempSuffix;
}

CommitJournal write_commit_journal(const std::vector<CommitMove>& moves) {
  const std::string& first = moves.front().target;
  const std::string home = folder_of(first);
  CommitJournal journal;
  std::string temp;
  journal.fds.push_back(locked_file(temporary_pattern(home + "/tembrix-commit"), 4, first, temp));
  journal.path = temp.substr(0, temp.size() - std::strlen(kTempSuffix));
  JournalText text;
  text.moves = moves;
  std::set<std::string> folders{home};
  for (const CommitMove& m : moves) {
    std::string folder = folder_of(m.target);
    if (!folders.insert(folder).second) continue;
    std::string pointer;
    std::string pattern = folder + "/" + kJournalStem + std::to_string(getpid()) + ".XXXXXX" + kPointerSuffix;
    int fd = locked_file(pattern, static_cast<int>(std::strlen(kPointerSuffix)), m.target, pointer);
    journal.fds.push_back(fd);
    journal.pointers.push_back(pointer);
    text.pointers.push_back(pointer);
    if (!write_all(fd, std::string(kPointerHeading) + "\n" + escaped(journal.path) + "\nend\n"))
      fail(pointer, "cannot write the commit journal: " + errno_text());
  }
  if (!write_all(journal.fds[0], journal_text(text))) fail(temp, "cannot write the commit journal: " + errno_text());
  commit_step(-1);
  if (rename(temp.c_str(), journal.path.c_str()) != 0)
    fail(journal.path, "cannot write the commit journal: " + errno_text());
  // Decided: the journal and its pointers stay until the commit is done.
  forget_temporary(temp);
  for (const std::string& p : journal.pointers) forget_temporary(p);
  return journal;
}

void remove_commit_journal(CommitJournal& journal) {
  for (const std::string& p : journal.pointers) unlink(p.c_str());
  unlink(journal.path.c_str());
  for (int fd : journal.fds) close(fd);
  journal = CommitJournal{};
}

void settle_folder_of(const std::string& path, bool remove_dead) {
  std::string folder = absolute_folder_of(path);
  if (folder.empty()) return;
  Settled& s = settled();
  if (s.read_folders.insert(folder).second) settle_journals(folder);
  if (remove_dead && s.written_folders.insert(folder).second) remove_dead_temporaries(folder);
}

void refuse_unsettled(const std::string& path) {
  const Settled& s = settled();
  if (s.refused.empty()) return;
  auto it = s.refused.find(absolute_path(path));
  if (it != s.refused.end()) fail(path, it->second);
}

}  // namespace tembrix_env
