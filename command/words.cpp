// The words of a bridge's call, opening an input file, and text as a
// terminal may show it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command/launcher.h"

namespace {

bool listed(const std::vector<std::string>& list, const std::string& word) {
  for (const std::string& w : list)
    if (w == word) return true;
  return false;
}

// The length of the UTF-8 sequence at s[i] when it encodes a character
// other than a C1 control (U+0080..U+009F), else 0: shortest form, no
// surrogate, at most U+10FFFF.
std::size_t utf8_character(const std::string& s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > s.size()) return 0;
  unsigned long code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = code << 6 | (d & 0x3F);
  }
  const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};
  bool ok = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  return ok ? length : 0;
}

}  // namespace

std::string CallWords::value(const std::string& option) const {
  for (const auto& v : values)
    if (v.first == option) return v.second;
  return "";
}

bool CallWords::has(const std::string& option) const {
  if (listed(flags, option)) return true;
  for (const auto& v : values)
    if (v.first == option) return true;
  return false;
}

bool split_words(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                 const std::vector<std::string>& flag_options, const std::string& command, CallWords& words,
                 int* status) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool option = !options_ended && a.size() > 1 && a[0] == '-';
    if (!option) {
      words.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (words.has(a)) {
      *status = complain(command + ": " + a + " given twice");
      return false;
    }
    if (listed(flag_options, a)) {
      words.flags.push_back(a);
    } else if (listed(value_options, a)) {
      if (i + 1 == args.size()) {
        *status = complain(command + ": " + a + " needs a value");
        return false;
      }
      words.values.emplace_back(a, args[++i]);
    } else {
      *status = complain(command + ": unknown option " + a + "; tembrix --help lists the options");
      return false;
    }
  }
  return true;
}

bool open_input(const std::string& path, std::ifstream& in, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  in.open(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

std::string visible(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? (c >= 32 && c != 127 ? 1 : 0) : utf8_character(text, i);
    if (length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    }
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

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
