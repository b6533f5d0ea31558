/*
 * numbers.h -- numbers as text and back, without losing a bit: for the
 * bridges' files and for what tembrix shows.
 */
#pragma once

#include <string>

namespace tembrix_bridges {

/*
 * shortest_number: v with the fewest significant digits (up to 17; up to
 * 9 when single) that read back to v (to the same float when single).
 *
 * Notes:
 *  1. Values from 1e-4 up to 1e15 in size are written without an
 *     exponent (3220, not 3.22e+03), others as %g writes them (1e-20).
 *  2. NaN, Inf and -Inf for the values without digits; read_decimal does
 *     not take them, the text tables do.
 */
std::string shortest_number(double v, bool single = false);

/* read_decimal: s as a decimal number: an optional sign, digits with an
   optional point, an optional exponent (e or E, optional sign, digits).
   False when s has another form or lies beyond the range of doubles; a
   value below the smallest double becomes strtod's nearest. */
bool read_decimal(const std::string& s, double& value);

/* Whether s has the form read_decimal reads, whatever its size. */
bool decimal_form(const std::string& s);

}  // namespace tembrix_bridges
