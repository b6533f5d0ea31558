// combine_median, combine_clipped_mean: one pixel of the master frame from
// the values of the frames.
#include <cmath>

#include "numkit/median/median.h"
#include "programs/combine/combine.h"

namespace {

// The standard deviation of a normal distribution over its median absolute
// deviation, 1 / Phi^-1(3/4).
const double kSigmaPerMad = 1.482602218505602;

}  // namespace

float combine_median(const float *v, int n, float *work) {
  for (int i = 1; i <= n; ++i) work[i] = v[i];
  return median_select(work, n);
}

float combine_clipped_mean(const float *v, int n, double clip, float *work, double *dev, int *kept) {
  const double median = combine_median(v, n, work);
  for (int i = 1; i <= n; ++i) dev[i] = std::fabs(v[i] - median);
  const double limit = clip * (kSigmaPerMad * dmedian_select(dev, n));
  double sum = 0.0;
  int m = 0;
  for (int i = 1; i <= n; ++i) {
    if (std::fabs(v[i] - median) > limit) continue;
    sum += v[i];
    ++m;
  }
  *kept = m;
  return static_cast<float>(sum / m);
}
