/* dlm_keep_iterating: the stopping rule of every fit that iterates the engine. */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/lm/lm.h"

int dlm_keep_iterating(double previous, double chisq, double alamda, int calls,
                       const DlmStopRule *rule) {
  if (rule == nullptr) toolkit_error("dlm_keep_iterating: rule is a null pointer");
  /* Below the smallest subnormal the damping is 0, the final call's mark. */
  if (alamda == 0.0) return 0;
  if (rule->max_calls > 0 && calls >= rule->max_calls) return 0;
  if (calls <= rule->min_calls) return 1;
  /* The engine hands back the best chi-square after a rejected step, so
     equality is a rejection (an accepted step lowers it strictly). */
  if (chisq == previous) return rule->retry_rejected;
  return std::fabs(previous - chisq) / chisq > rule->tolerance;
}
