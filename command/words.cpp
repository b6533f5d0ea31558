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
#include "env/internal.h"

namespace {

bool listed(const std::vector<std::string>& list, const std::string& word) {
  for (const std::string& w : list)
    if (w == word) return true;
  return false;
}

}  // namespace

// The first pair with this option wins; an option that is absent and one given an empty value both
// yield an empty string, so has tells them apart.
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

// Arguments are read left to right: an argument is taken as an option only while "--" has not been
// seen, it is longer than one character and it starts with '-'. Anything else is an operand, so a
// lone "-" is one. For {"-o","x","--","-y"} the result is values {(-o,x)} and operands {-y}. A
// repeated option, a value option without a value, and an unknown option each set *status through
// complain and stop at once.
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
    // The check runs against what words already holds, so an option that words held before the
    // call also counts as given twice.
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
      // The next argument is taken as the value even when it starts with '-': "-o -v" gives -o the
      // value "-v".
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
  // A directory is refused up front with the EISDIR text, since opening one as a stream need not
  // fail.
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

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // The check compares device and inode, so two different names for one file match. It is false
  // when either path cannot be stat'ed.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* why) {
  std::string temp;
  if (!tembrix_env::reserve_temporary(path, temp)) {
    *why = tembrix_env::errno_text();
    return false;
  }
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The result of fclose counts too, since a buffered write can fail only when the file is closed.
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  // On failure the temporary file is removed and forgotten, so the target is left as it was.
  if (!ok) {
    *why = tembrix_env::errno_text();
    std::remove(temp.c_str());
    tembrix_env::forget_temporary(temp);
    return false;
  }
  tembrix_env::finish_output(temp, path);  // as the layer's own outputs: new-file permissions, then rename
  return true;
}
