/*
 * One-based work vectors that the fitting wrappers build for a call: a
 * copy of a caller's zero-based data, and a vector of one value (unit
 * weights, all parameters fitted).  Internal to the toolkit.
 */
#pragma once

#include "numkit/core/arrays.h"
#include "numkit/core/vector_of.h"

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

/*
 * one_based_filled: a new environment vector of n equal elements.
 *
 * Given:    n, the count (n <= 0 gives an empty vector); value.
 * Returned: v[1..n], every element value, from ivector or dvector by the
 *           type of value; the caller releases it with free_vector_of.
 */
template <typename T>
T *one_based_filled(int n, T value) {
  T *v = vector_of<T>(1, n);
  for (int i = 1; i <= n; i++) v[i] = value;
  return v;
}
