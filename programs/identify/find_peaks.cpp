/* find_peaks: the lines of an order's summed spectrum (identify.h). */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/median/median.h"
#include "programs/identify/identify.h"

namespace {

const int kBlock = 64;            // columns per background block
const double kSpike = 0.1;        // the least height of a line's neighbours, in its own height

/* The background under flux[1..n]: the median of each block of kBlock
   valid columns at the block's mean column, linear between the blocks
   and flat beyond the first and last. */
void background(const double *flux, const int *valid, int n, double *bg) {
  const int nblocks = (n + kBlock - 1) / kBlock;
  double *at = dvector(1, nblocks), *level = dvector(1, nblocks), *work = dvector(1, kBlock);
  int m = 0;
  for (int b = 0; b < nblocks; ++b) {
    int k = 0;
    double sum = 0.0;
    for (int c = b * kBlock + 1; c <= n && c <= (b + 1) * kBlock; ++c)
      if (valid[c]) {
        work[++k] = flux[c];
        sum += c;
      }
    // A block mostly off the order says little about its background.
    if (k < kBlock / 4) continue;
    ++m;
    at[m] = sum / k;
    level[m] = dmedian_select(work, k);
  }
  int b = 1;
  for (int c = 1; c <= n; ++c) {
    if (m == 0) {
      bg[c] = 0.0;
      continue;
    }
    while (b < m && at[b + 1] < c) ++b;
    if (c <= at[1])
      bg[c] = level[1];
    else if (b == m)
      bg[c] = level[m];
    else
      bg[c] = level[b] + (level[b + 1] - level[b]) * (c - at[b]) / (at[b + 1] - at[b]);
  }
  free_dvector(work, 1, kBlock);
  free_dvector(level, 1, nblocks);
  free_dvector(at, 1, nblocks);
}

}  // namespace

int find_peaks(const double *flux, const double *var, const int *valid, int n, double threshold, Peak *peaks,
               int room) {
  double *bg = dvector(1, n);
  background(flux, valid, n, bg);
  int found = 0;
  for (int c = 2; c < n && found < room; ++c) {
    if (!valid[c - 1] || !valid[c] || !valid[c + 1]) continue;
    if (!(flux[c] > flux[c - 1] && flux[c] >= flux[c + 1])) continue;
    const double h = flux[c] - bg[c], left = flux[c - 1] - bg[c - 1], right = flux[c + 1] - bg[c + 1];
    if (!(h > threshold * std::sqrt(var[c]))) continue;
    if (left < kSpike * h || right < kSpike * h) continue;
    Peak p;
    p.height = h;
    // left, right >= kSpike h > 0: the logarithms exist.
    const double la = std::log(left), lb = std::log(h), lc = std::log(right);
    const double curve = la - 2.0 * lb + lc;
    if (curve < 0.0) {
      p.x = c + 0.5 * (la - lc) / curve;
      p.width = std::sqrt(-1.0 / curve);
    } else {
      const double flat = left - 2.0 * h + right;
      p.x = flat < 0.0 ? c + 0.5 * (left - right) / flat : c;
      p.width = 0.0;
    }
    peaks[++found] = p;
  }
  free_dvector(bg, 1, n);
  return found;
}
