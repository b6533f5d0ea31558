/*
 * trim_order: the bins of one order that merge keeps (merge.h).
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "programs/merge/merge.h"

const int kTrimHalfWindow = 25;

namespace {

bool measured(const float *f, const float *v, int j) {
  return v[j] > 0.0f && std::isfinite(v[j]) && std::isfinite(f[j]);
}

double snr(const float *f, const float *v, int j) { return f[j] / std::sqrt(static_cast<double>(v[j])); }

/* The median of values (sorted here; the upper of the two middle ones of
   an even count, so that it is one of them); 0 when there are none. */
double median_of(std::vector<double> *values) {
  if (values->empty()) return 0.0;
  const std::size_t half = values->size() / 2;
  std::nth_element(values->begin(), values->begin() + half, values->end());
  return (*values)[half];
}

/* The running median of the S/N at bin j: the measured bins within
   kTrimHalfWindow of j inside lo..hi. */
double running_snr(const float *f, const float *v, int lo, int hi, int j, std::vector<double> *work) {
  work->clear();
  for (int i = std::max(lo, j - kTrimHalfWindow); i <= std::min(hi, j + kTrimHalfWindow); ++i)
    if (measured(f, v, i)) work->push_back(snr(f, v, i));
  return median_of(work);
}

}  // namespace

void trim_order(const float *f, const float *v, int n, int edge, double fraction, int *first, int *last,
                double *median_snr) {
  int a = 0, b = n - 1;
  while (a < n && !measured(f, v, a)) ++a;
  while (b >= 0 && !measured(f, v, b)) --b;
  a += edge;
  b -= edge;
  *median_snr = 0.0;
  std::vector<double> values;
  for (int j = a; j <= b; ++j)
    if (measured(f, v, j)) values.push_back(snr(f, v, j));
  if (values.empty()) {
    *first = 0;
    *last = -1;
    return;
  }
  *median_snr = median_of(&values);
  *first = a;
  *last = b;
  if (!(fraction > 0.0)) return;
  const double limit = fraction * *median_snr;
  const int lo = a, hi = b;
  while (a <= hi && !(measured(f, v, a) && running_snr(f, v, lo, hi, a, &values) >= limit)) ++a;
  while (b >= a && !(measured(f, v, b) && running_snr(f, v, lo, hi, b, &values) >= limit)) --b;
  *first = a;
  *last = b;
}
