// Shared pieces of the environment layer: the fatal-error path, temporary
// outputs and their commit at the end of a run, name resolution and small
// string helpers.  Not seen by the programs.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace tembrix_env {

// ---- run and failures (run.cpp) ---------------------------------------------

// The name given to SCSPRO, or "tembrix" before it.
const std::string& program_name();

// Writes "PROGRAM: subject: what" as one line to standard error (and to the
// log) and ends the program with exit status 2.  Temporary outputs go with
// it (see register_temporary).  Inside a FailuresThrow scope it throws
// Failure instead, writing nothing.
[[noreturn]] void fail(const std::string& subject, const std::string& what);

// The same line without ending the program (TCTINI reports and goes on).
void report(const std::string& subject, const std::string& what);

// What fail() throws inside a FailuresThrow scope: the line it would have
// written, without the program's name.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// While an object of this type lives, fail() throws Failure instead of
// ending the program.  For the fuzz targets, which feed thousands of bad
// files to one process; every store cleans up through its destructors.
class FailuresThrow {
 public:
  FailuresThrow();
  ~FailuresThrow();
  FailuresThrow(const FailuresThrow&) = delete;
  FailuresThrow& operator=(const FailuresThrow&) = delete;

 private:
  bool previous_;
};

// The HISTORY records of the registered run for the frames and tables it
// writes, "tembrix PROGRAM VERSION: keywords FILE" split into texts of at
// most 72 characters (the command line's overrides said as well); empty
// outside a registered run, so that tools and fixtures write none.
std::vector<std::string> run_history();
// Whether a run is registered and this process registered it (outputs.cpp).
bool run_is_registered();
// Where the run's keywords came from, as messages name it: the user's
// file, with " and the command line" for overrides, or "the command line";
// "" before the keywords are read (keywords.cpp).
std::string keyword_source();

// ---- memory (memory.cpp) ----------------------------------------------------

// Names the program in the out-of-memory message and gives the hook that
// ends a progress line before it; set by SCSPRO.  Kept in the memory
// service, which the toolkit links without the rest of the layer.
void set_memory_owner(const char* program, void (*end_terminal_line)());
// Writes "PROGRAM: out of memory: cannot allocate N bytes" (without the
// size when nbytes is 0, i.e. unknown) and ends the program with status 2.
// Allocates nothing.
[[noreturn]] void out_of_memory(std::size_t nbytes);

// ---- temporary outputs and the commit (outputs.cpp) -----------------------------

// A temporary output file that every exit() and the fatal signals remove
// until it has been moved into place.  lock_fd, when not -1, is a
// descriptor of the file that holds its lock (see reserve_temporary); it
// is closed when the temporary is forgotten or removed.
void register_temporary(const std::string& path, int lock_fd = -1);
void forget_temporary(const std::string& path);

// Reserves a fresh temporary name in the folder of target: the file
// .BASE.PID.XXXXXX.tmp (BASE the target's last component, PID this
// process) is created empty, mode 0600, locked (flock) for as long as this
// process keeps it, and registered.  Before the first reservation in a
// folder the folder is settled (settle_folder, with its dead temporaries
// removed); a target that an unfinished commit still holds is refused
// (fatal).  Returns false with errno set when the file cannot be created.
bool reserve_temporary(const std::string& target, std::string& temp_path);

// Hands over a complete temporary that is to become target.  Outside a
// registered run it is moved into place at once; inside one it waits for
// the run's end (commit_outputs), replacing an earlier waiting version of
// the same target.  Fatal when it cannot be moved.
void finish_output(const std::string& temp_path, const std::string& target);

// The file that holds target as this run sees it: its waiting new version,
// or target itself.
std::string current_file(const std::string& target);

// SCSPRO: a run is registered; waiting outputs of an unfinished earlier
// registration are dropped.
void begin_run();
// SCSEPI: moves every waiting output into place, all or none when a
// failure comes before the first rename; a set of more than one output is
// written into a commit journal first (commit_journal.cpp), so that a run
// killed between two renames leaves a commit that the next reader or
// writer in the folder completes.  The run is then no longer registered.
void commit_outputs();

// For the tests: a function called at each step of commit_outputs with the
// number of outputs moved so far: -1 once a journal's pointers are written
// but the journal is not yet in place, 0 .. n-1 before each rename, n after
// the last one, before the journal goes (nullptr: none).
void set_commit_hook(void (*step)(int moved));
// Calls that function, if any.
void commit_step(int moved);

// ---- commit journals and what dead runs left (commit_journal.cpp) ------------

// One output of a set: its temporary and its target, absolute paths.
struct CommitMove {
  std::string temp_path, target;
};

// A commit journal written and published, held (locked) by this process
// until it is removed.
struct CommitJournal {
  std::string path;                   // the journal, in the folder of the first target
  std::vector<std::string> pointers;  // one in each other folder of a target
  std::vector<int> fds;               // their locks
};

// Writes and publishes the journal of moves.  Once it returns, the set is
// decided: the moves belong to the journal, and a process that finds it
// after this one has ended completes them.  Fatal (nothing published, the
// journal's own files removed) on failure.
CommitJournal write_commit_journal(const std::vector<CommitMove>& moves);
// Removes the journal and its pointers after every move was made.
void remove_commit_journal(CommitJournal& journal);

// Brings the folder of path to rest, once per process: completes each
// commit that an ended process left unfinished there (waiting a few
// seconds for one still in progress), and, when remove_dead_temporaries,
// removes the temporaries of processes that have ended.  A commit that
// cannot be completed is remembered: its targets are refused
// (refuse_unsettled) and its temporaries kept.
void settle_folder_of(const std::string& path, bool remove_dead_temporaries);
// Fatal, naming path, when an unfinished commit that could not be
// completed holds path.
void refuse_unsettled(const std::string& path);

// The name of a temporary for target in its folder, with a pattern
// ending "XXXXXX.tmp" for mkstemps: FOLDER/.BASE.PID.XXXXXX.tmp.
std::string temporary_pattern(const std::string& target);

// ---- starting afresh (for the fuzz targets) -------------------------------------

// Drop every open frame or table without writing it (their files are
// closed; ids count from 1 again), and remove every temporary output.
// A fuzz target's way to forget what one input left behind after a
// Failure was thrown halfway.
void discard_all_frames();
void discard_all_tables();
void discard_temporaries();

// ---- hooks of other parts ---------------------------------------------------

// Hooks run by SCSEPI: close every open frame and table as it stands.
void close_all_frames();
void close_all_tables();
// Ends a progress line on the terminal before other text is written there.
void end_progress_line();
// Drops the keywords read so far, so that the next read loads the file again.
void forget_keywords();
// Appends one line to the log named by TEMBRIX_LOG, when it is set.
void log_line(const std::string& text);

// ---- names and strings (util.cpp) -------------------------------------------

// The folder of a path ("." when it has none) and its last component.
void split_path(const std::string& path, std::string& folder, std::string& base);
// path with its folder resolved to an absolute path without links (the
// last component as it stands); "" when the folder cannot be resolved.
std::string absolute_path(const std::string& path);

// The file of a frame or table named name: name itself, or name.fits when
// its last path component has no extension.
std::string fits_path(const std::string& name);

// Case-insensitive equality of two names.
bool same_name(const std::string& a, const std::string& b);
std::string upper(std::string s);
std::string trim(const std::string& s);
// Text of errno for messages.
std::string errno_text();
// text as a terminal may show it: control characters (codes 0-31, 127,
// the C1 controls) and bytes that are not UTF-8 as \t, \n, \r or \xNN,
// so that a name or label from the input cannot move the cursor, recolour
// the terminal or split a message over lines.  Every fatal line of the
// layer and every message of the command goes through it.
std::string visible(const std::string& text);

// ---- compressed inputs (inflate.cpp) ------------------------------------------

// For the tests: the bound on what a gzip-compressed input may inflate to
// (0 or less: back to kMaxInflatedBytes, fits.h).
void set_inflate_limit(long long bytes);

}  // namespace tembrix_env
