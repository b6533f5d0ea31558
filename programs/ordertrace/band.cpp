/* band_profile: the median of each row over a band of columns (ordertrace.h). */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/median/median.h"
#include "programs/ordertrace/ordertrace.h"

// Gives each row's level across columns c0..c1 (1-based, inclusive) as their median, and its noise
// as the median absolute deviation, scaled by 1.4826 to a Gaussian sigma and by 1.2533 for a
// median's wider scatter, over sqrt(n).
void band_profile(const FlatFrame *f, int c0, int c1, double *level, double *noise) {
  const int n = c1 - c0 + 1;
  float *v = fvector(1, n);
  for (int r = 1; r <= f->npix2; ++r) {
    const float *row = f->pixels + static_cast<long long>(r - 1) * f->npix1;
    for (int k = 1; k <= n; ++k) v[k] = row[c0 + k - 2];
    const double median = median_select(v, n);
    for (int k = 1; k <= n; ++k) v[k] = std::fabs(v[k] - static_cast<float>(median));
    const double mad = median_select(v, n);
    level[r] = median;
    noise[r] = 1.2533 * 1.4826 * mad / std::sqrt(static_cast<double>(n));
  }
  free_fvector(v, 1, n);
}
