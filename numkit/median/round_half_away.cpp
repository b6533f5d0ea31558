/* round_half_away: a double to the nearest int, halves away from zero. */
#include <climits>
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/median/median.h"

/* std::round is exact for every double: it never forms x + 0.5, whose
   rounding carries 0.49999999999999994 up to 1. */
int round_half_away(double x) {
  const double nearest = std::round(x);
  /* Written so that a value that is not a number fails the test too. */
  if (!(nearest >= INT_MIN && nearest <= INT_MAX))
    toolkit_errorf("round_half_away: x = %.17g is outside the int range", x);
  return static_cast<int>(nearest);
}
