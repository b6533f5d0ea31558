// tembrix_check_place: whether a frame or table can be written where it is
// named, asked before any work so that a run does not fail at its end.
//
// Notes:
// 1. The test is the system's own (faccessat with the effective ids), so it
//    sees read-only file systems and access lists as a write would; root
//    passes wherever the file system lets it write.
// 2. The layer writes every file under a temporary name beside its target
//    and renames it over the target: what matters is the folder, never the
//    target's own permissions -- except in a sticky folder (/tmp), where
//    only the file's owner (or the folder's, or root) may replace it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "env/fits.h"
#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

// The reason name's folder cannot take new files, or "".
std::string folder_problem(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0)
    return errno == ENOENT ? "the folder " + folder + " does not exist"
                           : "the folder " + folder + " cannot be reached: " + errno_text();
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "the folder " + folder + " cannot be written: " + errno_text();
  return "";
}

// In a sticky folder only the file's owner, the folder's owner or root may
// replace the file.
bool replaceable(const struct stat& folder, const struct stat& file) {
  uid_t me = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || me == 0 || me == file.st_uid || me == folder.st_uid;
}

std::string place_problem(const std::string& path, int mode) {
  std::string folder, base;
  split_path(path, folder, base);
  if (base.empty()) return "no file name";
  std::string problem = folder_problem(folder);
  if (!problem.empty()) return problem;
  struct stat st, folder_st;
  bool exists = stat(path.c_str(), &st) == 0;
  if (mode == 2) {
    if (!exists) return "the file does not exist";
    if (!S_ISREG(st.st_mode)) return "not a plain file";
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return "the file cannot be read: " + errno_text();
    if (is_gzip(path)) return "the file is gzip-compressed, and only plain FITS files are written: decompress it first";
  }
  if (exists && S_ISDIR(st.st_mode)) return "a folder has that name";
  if (exists && stat(folder.c_str(), &folder_st) == 0 && !replaceable(folder_st, st))
    return "the folder " + folder + " is sticky and the file belongs to another user";
  return "";
}

}  // namespace
}  // namespace tembrix_env

int tembrix_check_place(const char* name, int mode, char* reason, int size) {
  using namespace tembrix_env;
  std::string problem = mode == 1 || mode == 2 ? place_problem(fits_path(name != nullptr ? name : ""), mode)
                                               : "place mode " + std::to_string(mode) + " not supported (1 or 2)";
  if (reason != nullptr && size > 0) std::snprintf(reason, static_cast<std::size_t>(size), "%s", problem.c_str());
  return problem.empty() ? 0 : 1;
}
