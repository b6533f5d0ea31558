// Scratch files and the fresh start between inputs.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/internal.h"

namespace fuzz {
namespace {

// Allocated on first use and never freed, so remove_scratch_folder can still read it at exit.
std::string* folder = nullptr;

void remove_scratch_folder() {
  if (folder == nullptr) return;
  std::string command = "rm -rf '" + *folder + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "fuzz: cannot remove %s\n", folder->c_str());
}

}  // namespace

const std::string& scratch_folder() {
  if (folder == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tembrix-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("fuzz: mkdtemp");
      std::abort();
    }
    folder = new std::string(buf.data());
    // Registered only once, together with the folder's creation.
    std::atexit(remove_scratch_folder);
  }
  return *folder;
}

std::string write_input(const std::string& file_name, const uint8_t* data, std::size_t size) {
  std::string path = scratch_folder() + "/" + file_name;
  // "wb" truncates the previous input of the same name. A failed open, a short write or a failed
  // close aborts.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::perror("fuzz: cannot write the input");
    std::abort();
  }
  return path;
}

// Clears frames, tables and temporaries, so nothing an earlier input opened survives into the
// next.
void start_afresh() {
  tembrix_env::discard_all_frames();
  tembrix_env::discard_all_tables();
  tembrix_env::discard_temporaries();
}

}  // namespace fuzz
