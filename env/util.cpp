// Names of frame and table files, and string helpers.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {

void split_path(const std::string& path, std::string& folder, std::string& base) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    base = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

std::string absolute_path(const std::string& path) {
  std::string folder, base;
  split_path(path, folder, base);
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string absolute = resolved;
  std::free(resolved);
  return (absolute == "/" ? "" : absolute) + "/" + base;
}

std::string fits_path(const std::string& name) {
  std::string folder, base;
  split_path(name, folder, base);
  // A dot in first place makes a hidden name, not an extension.
  std::string::size_type dot = base.rfind('.');
  bool has_extension = dot != std::string::npos && dot > 0 && dot + 1 < base.size();
  return has_extension ? name : name + ".fits";
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(const std::string& s) {
  std::string::size_type first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  std::string::size_type last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

namespace {

// The identity of a file that may not exist yet: its folder's device and
// inode, and its last component.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string base;
};

FileIdentity identity_of(const std::string& path) {
  FileIdentity id;
  std::string folder;
  split_path(path, folder, id.base);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

}  // namespace

}  // namespace tembrix_env

int tembrix_same_file(const char* a, const char* b) {
  using namespace tembrix_env;
  const std::string pa = fits_path(a != nullptr ? a : ""), pb = fits_path(b != nullptr ? b : "");
  struct stat sa, sb;
  if (stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  FileIdentity ia = identity_of(pa), ib = identity_of(pb);
  if (!ia.known || !ib.known) return pa == pb;
  return ia.device == ib.device && ia.inode == ib.inode && ia.base == ib.base;
}
