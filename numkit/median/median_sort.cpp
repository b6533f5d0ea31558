/* insertion_sort, median_sort: in-place sort and the median of the sorted array. */
#include "numkit/median/median.h"
#include "numkit/median/median_internal.h"

void insertion_sort(int n, float *a) { median_internal::sort_ascending(a, 1, n); }

float median_sort(float *a, int n) {
  median_internal::require_count("median_sort", n);
  insertion_sort(n, a);
  int h = n / 2;
  if (n % 2 == 1) return a[h + 1];
  /* In double, so that the sum of two large values cannot overflow and the
     mean is rounded to float only once. */
  return static_cast<float>((static_cast<double>(a[h]) + a[h + 1]) * 0.5);
}
