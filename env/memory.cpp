// The environment's memory service: blocks for the toolkit's one-based
// arrays.  A request that cannot be met ends the program here, so callers
// never see a null block.
#include <cstdio>
#include <cstdlib>

#include "env/tembrix.h"

void *osmmget(std::size_t nbytes) {
  // malloc(0) may answer null; a one-byte block keeps empty arrays valid.
  void *block = std::malloc(nbytes > 0 ? nbytes : 1);
  if (block == nullptr) {
    std::fprintf(stderr, "osmmget: cannot allocate %zu bytes: out of memory\n", nbytes);
    std::exit(2);
  }
  return block;
}

void osmmfree(void *block) { std::free(block); }
