/*
 * row_select.h -- which rows of a table an expression over its column
 * values selects.
 *
 * The language:
 *
 *   expression := term { "or" term }
 *   term       := factor { "and" factor }
 *   factor     := "not" factor | "(" expression ")" | "all" | comparison
 *   comparison := operand ( "<" | "<=" | ">" | ">=" | "==" | "!=" ) operand
 *   operand    := number | label | "quoted label"
 *
 * Numbers are decimal, with an optional sign and exponent (-5, 3.5e3).
 * Labels are letters, digits and '_' (not starting with a digit; a
 * leading ':' is allowed and ignored), matched without regard to case; a
 * label of any other characters, or one spelled like a keyword, is written
 * in double quotes.  The keywords and, or, not, all are recognised in any
 * case.  Blanks separate nothing but may stand between any two tokens.
 *
 * A comparison with a null element is unknown, and unknowns combine as in
 * SQL: "not unknown" is unknown, "unknown and false" is false, "unknown or
 * true" is true.  A row is selected when the whole expression is true, so
 * a row whose compared value is null is never selected by accident.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "env/inspect.h"

namespace tembrix_bridges {

/*
 * select_rows: the rows of table that expression selects.
 *
 * Given:    expression, in the language above; table as read_table gives
 *           it (columns with their numbers; nulls empty for none).
 * Returned: selected[0..rows-1].
 *
 * Notes:
 *  1. The whole expression is parsed, and every label checked against the
 *     table, before any row is looked at; a fault throws BridgeError with
 *     the position of the offending character (from 1; the expression
 *     length + 1 for its end) and, for an unknown column, its label.
 *  2. Faults: an empty expression, a character outside the language, a
 *     malformed number, a missing operand, operator or parenthesis, text
 *     after a complete expression, an unknown label, a label of a column
 *     that holds no numbers, "not" and "(" nested more than 100 deep.
 *  3. Values are compared as doubles: a Float column's values as the
 *     doubles they are (0.1 stored as a float is not == 0.1).
 */
std::vector<bool> select_rows(const std::string& expression, const tembrix::TableContents& table);

}  // namespace tembrix_bridges
