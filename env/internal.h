// Shared pieces of the environment layer: the fatal-error path, the list of
// temporary outputs that an ending process removes, name resolution and
// small string helpers.  Not seen by the programs.
#pragma once

#include <string>

namespace tembrix_env {

// The name given to SCSPRO, or "tembrix" before it.
const std::string& program_name();

// Writes "PROGRAM: subject: what" as one line to standard error (and to the
// log) and ends the program with exit status 2.  Temporary outputs go with
// it (see register_temporary).
[[noreturn]] void fail(const std::string& subject, const std::string& what);

// The same line without ending the program (TCTINI reports and goes on).
void report(const std::string& subject, const std::string& what);

// A temporary output file that every exit() removes until it is forgotten,
// which happens once it has been renamed into place.
void register_temporary(const std::string& path);
void forget_temporary(const std::string& path);

// Hooks run by SCSEPI: close every open frame and table as it stands.
void close_all_frames();
void close_all_tables();
// Ends a progress line on the terminal before other text is written there.
void end_progress_line();
// Drops the keywords read so far, so that the next read loads the file again.
void forget_keywords();
// Appends one line to the log named by TEMBRIX_LOG, when it is set.
void log_line(const std::string& text);

// The file of a frame or table named name: name itself, or name.fits when
// its last path component has no extension.
std::string fits_path(const std::string& name);

// Reserves a fresh temporary name in the folder of target (the file is
// created empty, mode 0600).  Returns false with errno set on failure.
bool reserve_temporary(const std::string& target, std::string& temp_path);
// Renames temp over target, giving it the permissions of a new file.
// Returns false with errno set on failure.
bool move_into_place(const std::string& temp_path, const std::string& target);

// Case-insensitive equality of two names.
bool same_name(const std::string& a, const std::string& b);
std::string upper(std::string s);
std::string trim(const std::string& s);
// Text of errno for messages.
std::string errno_text();

}  // namespace tembrix_env
