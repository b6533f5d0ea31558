/*
 * The vector allocators of arrays.h chosen by element type, for routines
 * written once over the element type.  Internal to the toolkit.
 */
#pragma once

#include <type_traits>

#include "numkit/core/arrays.h"

/* The two memory families of arrays.h. */
enum class VectorMemory {
  environment, /* ivector cvector fvector dvector: never tested for failure */
  standard     /* vector: a failure ends the program with its message */
};

/*
 * vector_of, free_vector_of: the allocator and releaser of arrays.h for
 * element type T in the family M.
 *
 * Given:    nl, nh the index range; for the releaser also v, the handle the
 *           allocator returned for the same nl.
 * Returned: the handle v[nl..nh] of ivector, cvector, fvector or dvector
 *           (environment), or of vector (standard, float only).
 *
 * Notes:
 *  1. A type or family with no allocator in arrays.h does not compile.
 */
template <typename T, VectorMemory M = VectorMemory::environment>
T *vector_of(long nl, long nh) {
  if constexpr (M == VectorMemory::standard) {
    static_assert(std::is_same<T, float>::value, "the standard family holds float vectors only");
    return vector(nl, nh);
  } else if constexpr (std::is_same<T, int>::value) {
    return ivector(nl, nh);
  } else if constexpr (std::is_same<T, unsigned char>::value) {
    return cvector(nl, nh);
  } else if constexpr (std::is_same<T, float>::value) {
    return fvector(nl, nh);
  } else {
    static_assert(std::is_same<T, double>::value, "no environment vector of this type");
    return dvector(nl, nh);
  }
}

template <typename T, VectorMemory M = VectorMemory::environment>
void free_vector_of(T *v, long nl, long nh) {
  if constexpr (M == VectorMemory::standard) {
    static_assert(std::is_same<T, float>::value, "the standard family holds float vectors only");
    free_vector(v, nl, nh);
  } else if constexpr (std::is_same<T, int>::value) {
    free_ivector(v, nl, nh);
  } else if constexpr (std::is_same<T, unsigned char>::value) {
    free_cvector(v, nl, nh);
  } else if constexpr (std::is_same<T, float>::value) {
    free_fvector(v, nl, nh);
  } else {
    static_assert(std::is_same<T, double>::value, "no environment vector of this type");
    free_dvector(v, nl, nh);
  }
}

/*
 * scratch_memory<T>: where the scratch of a single- and double-precision
 * pair of routines comes from when the single member must test its
 * allocation: vector (standard) for float, dvector (environment) for
 * double.
 */
template <typename T>
constexpr VectorMemory scratch_memory =
    std::is_same<T, float>::value ? VectorMemory::standard : VectorMemory::environment;
