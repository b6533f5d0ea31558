/*
 * Size checks shared by the toolkit's routines: a call whose count or
 * size would make a routine read or write outside its arrays is refused
 * through toolkit_errorf, with a message that names the routine and the
 * argument.  Internal to the toolkit.
 */
#pragma once

/*
 * require_size: refuses a count below the least the routine's index
 * arithmetic needs.
 *
 * Given:    routine and argument, the names for the message; value, the
 *           caller's count; least, the smallest count served.
 * Returned: only when value >= least; otherwise the program ends with
 *           "<routine>: <argument> must be at least <least>".
 */
void require_size(const char *routine, const char *argument, int value, int least);

/*
 * require_at_least: as require_size, with the value and the reason in the
 * message.
 *
 * Given:    routine, argument and reason for the message; value and least.
 * Returned: only when value >= least; otherwise the program ends with
 *           "<routine>: <argument> = <value> is below <least>, <reason>".
 */
void require_at_least(const char *routine, const char *argument, int value, int least,
                      const char *reason);
