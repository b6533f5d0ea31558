/*
 * Internal to the median module: the straight insertion sort behind
 * insertion_sort and the lower medians, and the refusals of counts and
 * ranks outside the routines' contracts.
 */
#pragma once

#include "numkit/core/arrays.h"

namespace median_internal {

/* Sorts a[first..last] ascending by straight insertion.  The strict ">"
   never moves equal values past each other, so the sort is stable. */
template <typename T>
void sort_ascending(T *a, int first, int last) {
  for (int j = first + 1; j <= last; j++) {
    T v = a[j];
    int i = j - 1;
    while (i >= first && a[i] > v) {
      a[i + 1] = a[i];
      i--;
    }
    a[i + 1] = v;
  }
}

/* Ends the program with "<routine>: count n below 1" for an empty array. */
inline void require_count(const char *routine, long n) {
  if (n < 1) toolkit_errorf("%s: count n below 1", routine);
}

/* Ends the program with "<routine>: rank k outside 1..n" unless
   1 <= k <= n, compared in the caller's index type. */
template <typename Index>
void require_rank(const char *routine, Index k, Index n) {
  if (k < 1 || k > n) toolkit_errorf("%s: rank k outside 1..n", routine);
}

}  // namespace median_internal
