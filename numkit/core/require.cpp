/* require_size, require_at_least: refusal of counts below what a routine needs. */
#include "numkit/core/require.h"

#include "numkit/core/arrays.h"

void require_size(const char *routine, const char *argument, int value, int least) {
  // A value equal to least passes; only a strictly smaller one reaches toolkit_errorf, which does
  // not return.
  if (value < least) toolkit_errorf("%s: %s must be at least %d", routine, argument, least);
}

void require_at_least(const char *routine, const char *argument, int value, int least,
                      const char *reason) {
  // The message also carries the refused value and the caller's reason.
  if (value < least)
    toolkit_errorf("%s: %s = %d is below %d, %s", routine, argument, value, least, reason);
}
