/*
 * has_close_neighbour, max_index: the neighbour and peak tests of the line
 * centring.
 */
#include <cmath>

#include "programs/arcsolve/arcsolve.h"

namespace {

/* A gap truncated toward zero, compared in double so that no gap is too
   large for an int; a gap that is not a number is never wide. */
bool wide_gap(double gap, int limit) { return std::trunc(gap) > limit; }

}  // namespace

int has_close_neighbour(const double *x, int count, int i, int limit) {
  if (count <= 1) return 0;
  bool wide_before = i == 1 || wide_gap(x[i] - x[i - 1], limit);
  bool wide_after = i == count || wide_gap(x[i + 1] - x[i], limit);
  return wide_before && wide_after ? 0 : 1;
}

double max_index(const double *y, int count, int *index) {
  double best = -1e30;
  for (int i = 0; i < count; i++) {
    if (y[i] > best) {
      best = y[i];
      *index = i;
    }
  }
  return best;
}
