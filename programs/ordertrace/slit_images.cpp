/* find_slit_images: the slit images of a band profile (ordertrace.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/median/median.h"
#include "programs/ordertrace/ordertrace.h"

namespace {

/* An edge of a band profile: its place (rows), rising (+1) or falling
   (-1), and its strength in noise sigma. */
struct Edge {
  double place;
  int sign;
  double strength;
};

/* The median of values[lo..hi] (one-based, clipped to 1..n). */
double median_over(const double *values, int n, int lo, int hi) {
  lo = std::max(lo, 1);
  hi = std::min(hi, n);
  double *w = dvector(1, hi - lo + 1);
  for (int k = lo; k <= hi; ++k) w[k - lo + 1] = values[k];
  const double m = dmedian_select(w, hi - lo + 1);
  free_dvector(w, 1, hi - lo + 1);
  return m;
}

/* The edges: local extremes of d[j] = level[j+1] - level[j] (at j + 1/2)
   beyond threshold times their noise, placed at the centroid of the
   differences within two rows; of two edges of one sign closer than two
   rows, the stronger. */
std::vector<Edge> find_edges(const double *level, const double *noise, int n, double threshold) {
  const int nd = n - 1;
  double *d = dvector(1, nd), *sd = dvector(1, nd);
  for (int j = 1; j <= nd; ++j) {
    d[j] = level[j + 1] - level[j];
    sd[j] = std::sqrt(noise[j] * noise[j] + noise[j + 1] * noise[j + 1]);
  }
  std::vector<Edge> edges;
  for (int j = 1; j <= nd; ++j) {
    for (int sign = 1; sign >= -1; sign -= 2) {
      const double v = sign * d[j];
      if (v <= 0.0 || (j > 1 && sign * d[j - 1] > v) || (j < nd && sign * d[j + 1] >= v)) continue;
      const double sigma = median_over(sd, nd, j - 4, j + 4);
      if (!(v > threshold * sigma)) continue;
      double sum = 0.0, moment = 0.0;
      for (int k = std::max(1, j - 2); k <= std::min(nd, j + 2); ++k) {
        if (sign * d[k] <= 0.0) continue;
        sum += sign * d[k];
        moment += sign * d[k] * (k + 0.5);
      }
      const Edge e = {moment / sum, sign, v / sigma};
      if (!edges.empty() && edges.back().sign == sign && e.place - edges.back().place < 2.0) {
        if (e.strength > edges.back().strength) edges.back() = e;
      } else {
        edges.push_back(e);
      }
    }
  }
  free_dvector(sd, 1, nd);
  free_dvector(d, 1, nd);
  return edges;
}

}  // namespace

int find_slit_images(const double *level, const double *noise, int n, double threshold, double min_rows,
                     int band_columns, int room, SlitImage *images, int *ncut, CutImage *cut) {
  const std::vector<Edge> edges = find_edges(level, noise, n, threshold);
  int count = 0;
  std::vector<double> heights;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    if (edges[k].sign != 1 || edges[k + 1].sign != -1) continue;
    const double lo = edges[k].place, hi = edges[k + 1].place;
    if (hi - lo < min_rows) continue;
    // The level inside against the rows beside it, half a slit away.
    const int w = std::max(2, static_cast<int>((hi - lo) / 2.0));
    const int in_lo = static_cast<int>(std::ceil(lo + 1.0)), in_hi = static_cast<int>(std::floor(hi - 1.0));
    if (in_hi < in_lo) continue;
    const double inside = median_over(level, n, in_lo, in_hi);
    const int below_hi = static_cast<int>(std::floor(lo - 1.0)), above_lo = static_cast<int>(std::ceil(hi + 1.0));
    const double below = below_hi >= 1 ? median_over(level, n, below_hi - w, below_hi) : -1e300;
    const double above = above_lo <= n ? median_over(level, n, above_lo, above_lo + w) : -1e300;
    const double beside = std::max(below, above);
    const double band_noise = median_over(noise, n, in_lo, in_hi);
    if (!(inside - beside > threshold * band_noise)) continue;
    if (count == room) break;
    // One pixel's noise, from that of the band's median.
    const double pixel_noise = band_noise * std::sqrt(static_cast<double>(band_columns)) / 1.2533;
    images[count++] = SlitImage{lo, hi, inside - beside, pixel_noise};
    heights.push_back(hi - lo);
  }
  *ncut = 0;
  if (heights.empty() || edges.empty()) return count;
  std::sort(heights.begin(), heights.end());
  const double typical = heights[heights.size() / 2];
  const Edge &first = edges.front(), &last = edges.back();
  if (first.sign == -1 && first.place < typical + 2.0) cut[(*ncut)++] = CutImage{-1, first.place};
  if (last.sign == 1 && last.place > n - typical - 2.0) cut[(*ncut)++] = CutImage{1, last.place};
  return count;
}
