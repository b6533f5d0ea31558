/* median_lower, dmedian_lower: the lower median from a sorted scratch copy. */
#include "numkit/core/vector_of.h"
#include "numkit/median/median.h"
#include "numkit/median/median_internal.h"

namespace {

/* The scratch comes from vector for float, whose failure ends the program,
   and from dvector for double. */
template <typename T>
T lower_median(const char *routine, int n, const T *a) {
  median_internal::require_count(routine, n);
  T *s = vector_of<T, scratch_memory<T>>(0, n + 1);
  for (int i = 0; i < n; i++) s[i] = a[i];
  median_internal::sort_ascending(s, 0, n - 1);
  T median = s[(n - 1) / 2];
  free_vector_of<T, scratch_memory<T>>(s, 0, n + 1);
  return median;
}

}  // namespace

float median_lower(int n, const float *a) {
  return lower_median("median_lower", n, a);
}

double dmedian_lower(int n, const double *a) {
  return lower_median("dmedian_lower", n, a);
}
