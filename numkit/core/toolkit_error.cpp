/* toolkit_error, toolkit_errorf: three lines on standard error, exit status 1. */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "numkit/core/arrays.h"

// Passing message as the argument of "%s" keeps any '%' in it as plain text.
void toolkit_error(const char *message) { toolkit_errorf("%s", message); }

void toolkit_errorf(const char *format, ...) {
  std::fprintf(stderr, "Numerical toolkit run-time error...\n");
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "\n...now exiting to system...\n");
  // Never returns, so callers such as require_size stop here on a refused count.
  std::exit(1);
}
