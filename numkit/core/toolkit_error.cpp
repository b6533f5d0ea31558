#include <cstdio>
#include <cstdlib>

#include "numkit/core/arrays.h"

void toolkit_error(const char *message) {
  std::fprintf(stderr, "Numerical toolkit run-time error...\n");
  std::fprintf(stderr, "%s\n", message);
  std::fprintf(stderr, "...now exiting to system...\n");
  std::exit(1);
}
