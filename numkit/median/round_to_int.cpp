/* round_to_int: float to int by adding one half and truncating. */
#include "numkit/median/median.h"

/* The half is added in double, so no float rounding can carry x just
   below a half up to the next integer.  Truncation makes values below
   -0.5 round toward zero at halves (-1.5 gives -1). */
int round_to_int(float x) { return static_cast<int>(x + 0.5); }
