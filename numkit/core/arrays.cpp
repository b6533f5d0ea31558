/* Allocators and releasers of the one-based arrays. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"

namespace {

/* Every family shares one implementation over the element type and the
   memory service; they differ only in where the blocks come from and what
   a failure says. */

/* Environment memory: osmmget ends the program itself when it fails. */
struct EnvMemory {
  static void *get(std::size_t bytes, const char *) { return osmmget(bytes); }
  static void put(void *block) { osmmfree(block); }
};

/* Standard allocator: a failure ends the program with the caller's message. */
struct StdMemory {
  static void *get(std::size_t bytes, const char *failure) {
    void *block = std::malloc(bytes > 0 ? bytes : 1);
    if (block == nullptr) toolkit_error(failure);
    return block;
  }
  static void put(void *block) { std::free(block); }
};

/* The block for the elements nl..nh.  A count whose byte size cannot be
   represented asks for the largest size, which fails like any other request
   that cannot be met. */
template <typename T, typename Memory>
T *block_for(long nl, long nh, const char *failure) {
  long count = nh >= nl ? nh - nl + 1 : 0;
  std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  std::size_t bytes = static_cast<unsigned long>(count) > limit / sizeof(T)
                          ? limit
                          : static_cast<std::size_t>(count) * sizeof(T);
  return static_cast<T *>(Memory::get(bytes, failure));
}

/* The handle is the block's address moved back by the lower bound, so that
   v[nl] is the block's first element.  The arithmetic is done on integers:
   the handle may point outside the block, and only indices nl..nh are ever
   dereferenced through it. */
template <typename T>
T *handle_of(T *block, long nl) {
  return reinterpret_cast<T *>(reinterpret_cast<std::uintptr_t>(block) -
                               static_cast<std::uintptr_t>(nl) * sizeof(T));
}

template <typename T>
T *block_of(T *handle, long nl) {
  return reinterpret_cast<T *>(reinterpret_cast<std::uintptr_t>(handle) +
                               static_cast<std::uintptr_t>(nl) * sizeof(T));
}

template <typename T, typename Memory>
T *new_vector(long nl, long nh, const char *failure) {
  return handle_of(block_for<T, Memory>(nl, nh, failure), nl);
}

template <typename T, typename Memory>
void delete_vector(T *v, long nl) {
  Memory::put(block_of(v, nl));
}

/* Rows are allocated in order nrl..nrh after the row vector. */
template <typename T, typename Memory>
T **new_matrix(long nrl, long nrh, long ncl, long nch, const char *rows_failure,
               const char *row_failure) {
  T **m = new_vector<T *, Memory>(nrl, nrh, rows_failure);
  for (long i = nrl; i <= nrh; ++i) m[i] = new_vector<T, Memory>(ncl, nch, row_failure);
  return m;
}

template <typename T, typename Memory>
void delete_matrix(T **m, long nrl, long nrh, long ncl) {
  for (long i = nrh; i >= nrl; --i) delete_vector<T, Memory>(m[i], ncl);
  delete_vector<T *, Memory>(m, nrl);
}

}  // namespace

int *ivector(long nl, long nh) { return new_vector<int, EnvMemory>(nl, nh, ""); }
unsigned char *cvector(long nl, long nh) { return new_vector<unsigned char, EnvMemory>(nl, nh, ""); }
float *fvector(long nl, long nh) { return new_vector<float, EnvMemory>(nl, nh, ""); }
double *dvector(long nl, long nh) { return new_vector<double, EnvMemory>(nl, nh, ""); }
float *vector(long nl, long nh) {
  return new_vector<float, StdMemory>(nl, nh, "allocation failure in vector()");
}

void free_ivector(int *v, long nl, long) { delete_vector<int, EnvMemory>(v, nl); }
void free_cvector(unsigned char *v, long nl, long) { delete_vector<unsigned char, EnvMemory>(v, nl); }
void free_fvector(float *v, long nl, long) { delete_vector<float, EnvMemory>(v, nl); }
void free_dvector(double *v, long nl, long) { delete_vector<double, EnvMemory>(v, nl); }
void free_vector(float *v, long nl, long) { delete_vector<float, StdMemory>(v, nl); }

int **imatrix(long nrl, long nrh, long ncl, long nch) {
  return new_matrix<int, EnvMemory>(nrl, nrh, ncl, nch, "", "");
}
unsigned char **cmatrix(long nrl, long nrh, long ncl, long nch) {
  return new_matrix<unsigned char, EnvMemory>(nrl, nrh, ncl, nch, "", "");
}
float **fmatrix(long nrl, long nrh, long ncl, long nch) {
  return new_matrix<float, EnvMemory>(nrl, nrh, ncl, nch, "", "");
}
double **dmatrix(long nrl, long nrh, long ncl, long nch) {
  return new_matrix<double, EnvMemory>(nrl, nrh, ncl, nch, "", "");
}
float **matrix(long nrl, long nrh, long ncl, long nch) {
  return new_matrix<float, StdMemory>(nrl, nrh, ncl, nch, "allocation failure 1 in matrix()",
                                      "allocation failure 2 in matrix()");
}

void free_imatrix(int **m, long nrl, long nrh, long ncl, long) {
  delete_matrix<int, EnvMemory>(m, nrl, nrh, ncl);
}
void free_cmatrix(unsigned char **m, long nrl, long nrh, long ncl, long) {
  delete_matrix<unsigned char, EnvMemory>(m, nrl, nrh, ncl);
}
void free_fmatrix(float **m, long nrl, long nrh, long ncl, long) {
  delete_matrix<float, EnvMemory>(m, nrl, nrh, ncl);
}
void free_dmatrix(double **m, long nrl, long nrh, long ncl, long) {
  delete_matrix<double, EnvMemory>(m, nrl, nrh, ncl);
}
void free_matrix(float **m, long nrl, long nrh, long ncl, long) {
  delete_matrix<float, StdMemory>(m, nrl, nrh, ncl);
}

float **submatrix(float **a, long oldrl, long oldrh, long oldcl, long, long newrl, long newcl) {
  float **m = new_vector<float *, StdMemory>(newrl, newrl + (oldrh - oldrl),
                                             "allocation failure in submatrix()");
  for (long k = 0; k <= oldrh - oldrl; ++k) m[newrl + k] = handle_of(block_of(a[oldrl + k], oldcl), newcl);
  return m;
}

float **convert_matrix(float *a, long nrl, long nrh, long ncl, long nch) {
  float **m = new_vector<float *, StdMemory>(nrl, nrh, "allocation failure in convert_matrix()");
  long ncol = nch - ncl + 1;
  for (long i = 0; i <= nrh - nrl; ++i) m[nrl + i] = handle_of(a + i * ncol, ncl);
  return m;
}

void free_submatrix(float **b, long nrl, long, long, long) { delete_vector<float *, StdMemory>(b, nrl); }
void free_convert_matrix(float **b, long nrl, long, long, long) {
  delete_vector<float *, StdMemory>(b, nrl);
}
