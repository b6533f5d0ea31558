/*
 * refuse_argument: the one way the computing core refuses a call it cannot
 * serve, through the toolkit's fatal-error path.
 */
#include <cstdarg>
#include <cstdio>

#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"

void refuse_argument(const char *routine, const char *format, ...) {
  char reason[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  char message[260];
  std::snprintf(message, sizeof message, "%s: %s", routine, reason);
  toolkit_error(message);
}
