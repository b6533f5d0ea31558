// Fuzz target for the keyword reader.  The input is the bytes of a keyword
// file; every keyword in it, and the optional ones, is read as text, int,
// float and double, as a program started directly would see it and as one
// started by tembrix run would (half the lines from a user's file, the rest
// from the command line).  The reader reports faults through its inner
// entry points instead of ending the process, so one process takes every
// input.
//
// Besides the sanitizers, the target checks what a program relies on: a
// text value never longer than asked for, real values finite, and a fault
// never without its message.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "env/keywords.h"

namespace {

using tembrix_env::KeywordError;
using tembrix_env::KeywordOrigin;
using tembrix_env::KeywordSet;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void require_message(const KeywordError& error) { require(!error.subject.empty() && !error.what.empty()); }

// The in-memory file the inputs are written to, as the launcher passes
// keywords: no disk traffic per input.
const std::string& keyword_file(const uint8_t* data, std::size_t size) {
  static int fd = memfd_create("keywords_fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  require(fd >= 0);
  require(ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
  return path;
}

template <typename T>
void read_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals) {
  std::vector<T> values(static_cast<std::size_t>(maxvals));
  KeywordError error;
  if (!tembrix_env::keyword_numbers(set, key, felem, maxvals, values.data(), error)) {
    require_message(error);
    return;
  }
  for (T v : values) require(std::isfinite(static_cast<double>(v)));
}

void read_every_way(const KeywordSet& set, const std::string& key) {
  for (int maxvals : {1, 8, 60}) {
    std::string text;
    KeywordError error;
    if (tembrix_env::keyword_text(set, key, 1, maxvals, text, error))
      require(text.size() <= static_cast<std::size_t>(maxvals));
    else
      require_message(error);
  }
  for (int felem : {1, 3}) {
    read_numbers<int>(set, key, felem, 8);
    read_numbers<float>(set, key, felem, 8);
    read_numbers<double>(set, key, felem, 2);
  }
}

void read_all(const std::string& path, const KeywordOrigin& origin) {
  KeywordSet set;
  KeywordError error;
  if (!tembrix_env::load_keyword_file(path, origin, set, error)) {
    require_message(error);
    return;
  }
  std::vector<std::string> keys;
  for (const auto& entry : set.by_name) keys.push_back(entry.second.name);
  for (const char* optional : {"INPUTI", "INPUTR", "INPUTD", "DEBUG", "NOT_THERE"}) keys.push_back(optional);
  for (const std::string& key : keys) read_every_way(set, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = keyword_file(data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  long lines = 0;
  for (char c : text) lines += c == '\n';
  read_all(path, KeywordOrigin{path, -1});
  read_all(path, KeywordOrigin{"/home/obs/user.keys", lines / 2});
  // The origin variable's own reader takes any text.
  KeywordOrigin origin;
  if (tembrix_env::parse_keyword_origin(text, origin))
    require(origin.file_lines >= 0 && !(origin.file.empty() && origin.file_lines > 0));
  return 0;
}
