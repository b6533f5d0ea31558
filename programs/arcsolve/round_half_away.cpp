/*
 * round_half_away: rounding of positions to pixel indices.
 *
 * REPLACE: a private copy until the toolkit's round_half_away
 * (numkit/median/median.h) is in place; then delete this file and its
 * declaration in arcsolve.h.
 */
#include <cmath>

#include "programs/arcsolve/arcsolve.h"

int round_half_away(double x) { return static_cast<int>(std::round(x)); }
