/* catalogue_range: the catalogue lines within a wavelength range
   (identify.h). */
#include "programs/identify/identify.h"

namespace {

/* The index of the first line of lambda[1..n] not below value (strictly
   above it when above is set), n + 1 when none, by bisection. */
int first_index(const double *lambda, int n, double value, bool above) {
  int lo = 1, hi = n + 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (lambda[mid] < value || (above && lambda[mid] == value))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

int catalogue_range(const Catalogue *cat, double lo, double hi, int *end) {
  *end = first_index(cat->lambda, cat->n, hi, true);
  return first_index(cat->lambda, cat->n, lo, false);
}
