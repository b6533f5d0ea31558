// The environment's memory service: blocks for the toolkit's one-based
// arrays, and the one out-of-memory message of the layer.  A request that
// cannot be met ends the program here, so callers never see a null block.
//
// Notes:
// 1. The message is built in a fixed buffer and written with one write():
//    nothing is allocated on the way out of a failed allocation.
// 2. The program's name is copied here by SCSPRO; the toolkit links this
//    file without the rest of the layer, and then the name is "tembrix".
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

char owner[256] = "tembrix";
void (*end_line_hook)() = nullptr;

}  // namespace

void set_memory_owner(const char* program, void (*end_terminal_line)()) {
  std::snprintf(owner, sizeof owner, "%s", program != nullptr ? program : "tembrix");
  end_line_hook = end_terminal_line;
}

void out_of_memory(std::size_t nbytes) {
  if (end_line_hook != nullptr) end_line_hook();
  std::fflush(stdout);
  char line[400];
  int n = nbytes > 0 ? std::snprintf(line, sizeof line, "%s: out of memory: cannot allocate %zu bytes\n", owner, nbytes)
                     : std::snprintf(line, sizeof line, "%s: out of memory\n", owner);
  if (n > 0) {
    std::size_t length = std::min(static_cast<std::size_t>(n), sizeof line - 1);
    ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
  }
  std::exit(2);
}

}  // namespace tembrix_env

void *osmmget(std::size_t nbytes) {
  // malloc(0) may answer null; a one-byte block keeps empty arrays valid.
  void *block = std::malloc(nbytes > 0 ? nbytes : 1);
  if (block == nullptr) tembrix_env::out_of_memory(nbytes);
  return block;
}

void osmmfree(void *block) { std::free(block); }
