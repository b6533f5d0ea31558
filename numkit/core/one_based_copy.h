/*
 * Zero-based data from a caller copied into a one-based work vector.
 * Internal to the toolkit.
 */
#pragma once

#include "numkit/core/arrays.h"

/*
 * one_based_copy: a new dvector holding a caller's zero-based values.
 *
 * Given:    values[0..n-1] (zero-based), of any type that converts to
 *           double; n, the count (n <= 0 gives an empty vector).
 * Returned: copy[1..n] = values[0..n-1], each converted to double; the
 *           caller releases it with free_dvector(copy, 1, n).
 *
 * Notes:
 *  1. A float value converts to double exactly, so a copy of float data
 *     carries the caller's values bit for bit.
 */
template <typename T>
double *one_based_copy(const T *values, int n) {
  double *copy = dvector(1, n);
  for (int i = 1; i <= n; i++) copy[i] = values[i - 1];
  return copy;
}
