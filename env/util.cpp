// Names of frame and table files, and string helpers.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {

namespace {

// The length of the UTF-8 sequence at s[i] when it encodes a character
// other than a C1 control (U+0080..U+009F), else 0: shortest form, no
// surrogate, at most U+10FFFF.
std::size_t utf8_character(const std::string& s, std::size_t i) {
  // The lead byte fixes the length: 0xC2..0xDF gives 2, 0xE0..0xEF gives 3 and 0xF0..0xF4 gives 4.
  // Continuation bytes, the overlong leads 0xC0 and 0xC1, and bytes from 0xF5 up give 0, as does a
  // sequence that runs past the end of s.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  // Keeps only the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  unsigned long code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = code << 6 | (d & 0x3F);
  }
  // The smallest code point allowed for each length. 0xA0 for two bytes refuses overlong forms and
  // also the C1 controls. For example, C2 9B decodes to 0x9B, below 0xA0, so the result is 0.
  const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};
  bool ok = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  return ok ? length : 0;
}

}  // namespace

// "a/b/c" gives "a/b" and "c", "/x" gives "/" and "x", and "x" gives "." and "x". A trailing slash
// leaves base empty.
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

// Only the folder goes through realpath, so the last component need not exist. The result is ""
// when the folder cannot be resolved. Under the root folder the join yields "/x", not "//x".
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
  // The dot must also not be the last character: "spec.dat" stays as it is, while "spec",
  // ".hidden" and "spec." each get ".fits" appended.
  bool has_extension = dot != std::string::npos && dot > 0 && dot + 1 < base.size();
  return has_extension ? name : name + ".fits";
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares byte by byte after std::toupper, so names of different lengths never match.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(const std::string& s) {
  // An empty string, or one of only blanks, tabs, CRs and newlines, gives "".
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

// known stays false when the folder cannot be statted.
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

std::string visible(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII and well-formed UTF-8 outside the C1 range pass whole. Every other byte is
    // escaped on its own: ESC becomes \x1b, a lone 0xff becomes \xff, and C2 9B becomes \xc2\x9b.
    std::size_t length = c < 0x80 ? (c >= 32 && c != 127 ? 1 : 0) : utf8_character(text, i);
    if (length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // The longest escape, "\xff", takes five bytes with its terminator.
    char escape[8];
    if (c == '\t' || c == '\n' || c == '\r')
      std::snprintf(escape, sizeof escape, "\\%c", c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
    else
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
    ++i;
  }
  return out;
}

}  // namespace tembrix_env

int tembrix_same_file(const char* a, const char* b) {
  using namespace tembrix_env;
  // Both names get ".fits" the way frames are named, and a null pointer counts as "".
  const std::string pa = fits_path(a != nullptr ? a : ""), pb = fits_path(b != nullptr ? b : "");
  struct stat sa, sb;
  if (stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // When either file is absent, its folder's device and inode plus the last component stand in.
  // When a folder cannot be statted, the two path strings are compared as they are.
  FileIdentity ia = identity_of(pa), ib = identity_of(pb);
  if (!ia.known || !ib.known) return pa == pb;
  return ia.device == ib.device && ia.inode == ib.inode && ia.base == ib.base;
}
