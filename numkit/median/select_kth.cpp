/* select_kth, select_kth_signed, dselect_kth: quickselect; median_select, dmedian_select. */
#include <utility>

#include "numkit/median/median.h"
#include "numkit/median/median_internal.h"

namespace {

/* One implementation for every element type and for signed and unsigned
   indices; the index type only decides how k and n compare. */
template <typename T, typename Index>
T select(const char *routine, Index k, Index n, T *a) {
  median_internal::require_rank(routine, k, n);
  Index l = 1, r = n;
  for (;;) {
    if (r <= l + 1) {
      if (r == l + 1 && a[r] < a[l]) std::swap(a[l], a[r]);
      return a[k];
    }
    Index mid = (l + r) / 2;
    std::swap(a[mid], a[l + 1]);
    /* Order a[l+1] <= a[l] <= a[r]: the pivot a[l] is the median of three,
       and a[l+1] and a[r] stop the scans below without bound checks. */
    if (a[l + 1] > a[r]) std::swap(a[l + 1], a[r]);
    if (a[l] > a[r]) std::swap(a[l], a[r]);
    if (a[l + 1] > a[l]) std::swap(a[l + 1], a[l]);
    T p = a[l];
    Index i = l + 1, j = r;
    for (;;) {
      do i++;
      while (a[i] < p);
      do j--;
      while (a[j] > p);
      if (j < i) break;
      std::swap(a[i], a[j]);
    }
    a[l] = a[j];
    a[j] = p;
    if (j >= k) r = j - 1;
    if (j <= k) l = i;
  }
}

/* The lower central value is the largest of a[1..h] once the upper one
   has been selected; the mean is formed in double. */
template <typename T, T (*select_rank)(unsigned long, unsigned long, T *)>
double median_by_selection(const char *routine, T *a, int n) {
  median_internal::require_count(routine, n);
  unsigned long h = static_cast<unsigned long>(n) / 2;
  T upper = select_rank(h + 1, static_cast<unsigned long>(n), a);
  if (n % 2 == 1) return upper;
  T lower = select_rank(h, h, a);
  return (static_cast<double>(lower) + upper) * 0.5;
}

}  // namespace

float select_kth(unsigned long k, unsigned long n, float *a) {
  return select("select_kth", k, n, a);
}

float select_kth_signed(int k, int n, float *a) {
  return select("select_kth_signed", k, n, a);
}

double dselect_kth(unsigned long k, unsigned long n, double *a) {
  return select("dselect_kth", k, n, a);
}

float median_select(float *a, int n) {
  return static_cast<float>(
      median_by_selection<float, select_kth>("median_select", a, n));
}

double dmedian_select(double *a, int n) {
  return median_by_selection<double, dselect_kth>("dmedian_select", a, n);
}
