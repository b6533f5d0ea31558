/*
 * Internal to the svd module: the one test that decides whether a divisor
 * of the decomposition or of its solver may be divided by.
 */
#pragma once

/*
 * Only an exact zero is skipped.  Every guarded operation (division by a
 * Householder scale, by a pivot g, by a rotation norm z, by a singular
 * value) is sound for any other value, however small; treating small but
 * nonzero values as zero would skip whole reflections of a matrix whose
 * entries are all below 1 and return factors that do not reproduce it.
 */
inline bool counts_as_nonzero(double value) { return value != 0.0; }
