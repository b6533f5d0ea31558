// Names of frame and table files, and string helpers.
#include <cctype>
#include <string>

#include "env/internal.h"

namespace tembrix_env {
namespace {

// Splits a path into its folder ("." when there is none) and last component.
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

}  // namespace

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

}  // namespace tembrix_env
