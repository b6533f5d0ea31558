/* scattered_light: the smooth surface of light between the orders (extract.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/median/median.h"
#include "programs/extract/extract.h"

namespace {

const int kBlock = 32;        // columns of a block
const int kEvery = 8;         // of which every kEvery-th is read
const double kClear = 3.0;    // rows a gap keeps clear of either slit edge
const int kLeastRows = 3;     // rows a gap needs

/* The rows of the gap between orders p (below) and q (above) in column c:
   false where either order is not usable or too few rows remain. */
bool gap_rows(const OrderGeometry *p, const OrderGeometry *q, int c, int *lo, int *hi) {
  if (!p->usable[c] || !q->usable[c]) return false;
  *lo = static_cast<int>(std::ceil(p->yc[c] + p->hi + kClear));
  *hi = static_cast<int>(std::floor(q->yc[c] + q->lo - kClear));
  return *hi - *lo + 1 >= kLeastRows;
}

/* One gap's level along x: per block, the median of its pixels (or none),
   then smoothed by a running median of three blocks. */
std::vector<double> gap_levels(const RawFrame *f, const OrderGeometry *p, const OrderGeometry *q, int nblocks,
                               float *work, int room) {
  std::vector<double> level(nblocks, NAN);
  for (int b = 0; b < nblocks; ++b) {
    int n = 0;
    for (int c = b * kBlock + 1; c <= std::min(f->npix1, (b + 1) * kBlock); c += kEvery) {
      int lo, hi;
      if (!gap_rows(p, q, c, &lo, &hi)) continue;
      for (int r = lo; r <= hi && n < room; ++r) work[++n] = f->pixels[static_cast<long long>(r - 1) * f->npix1 + (c - 1)];
    }
    if (n >= kLeastRows) level[b] = median_select(work, n);
  }
  std::vector<double> smooth(level);
  for (int b = 0; b < nblocks; ++b) {
    double three[3];
    int n = 0;
    for (int d = -1; d <= 1; ++d)
      if (b + d >= 0 && b + d < nblocks && !std::isnan(level[b + d])) three[n++] = level[b + d];
    if (std::isnan(level[b]) || n < 3) continue;
    std::sort(three, three + 3);
    smooth[b] = three[1];
  }
  return smooth;
}

/* A gap's level at column c: linear between the centres of the blocks
   that have one, held beyond the outermost. */
double level_at(const std::vector<double> &level, int c) {
  const int nblocks = static_cast<int>(level.size());
  const double at = (c - 0.5) / kBlock - 0.5;  // in blocks, from the first block's centre
  int below = -1, above = -1;
  for (int b = std::min(nblocks - 1, std::max(0, static_cast<int>(std::floor(at)))); b >= 0; --b)
    if (!std::isnan(level[b])) {
      below = b;
      break;
    }
  for (int b = std::max(0, static_cast<int>(std::ceil(at))); b < nblocks; ++b)
    if (!std::isnan(level[b])) {
      above = b;
      break;
    }
  if (below < 0) return level[above];
  if (above < 0 || above == below) return level[below];
  const double w = (at - below) / (above - below);
  return (1.0 - w) * level[below] + w * level[above];
}

}  // namespace

void scattered_light(const RawFrame *f, const OrderGeometry *geometry, int norders, int fit, Background *bg) {
  bg->a = dmatrix(1, norders, 1, f->npix1);
  bg->b = dmatrix(1, norders, 1, f->npix1);
  bg->gaps = 0;
  for (int o = 1; o <= norders; ++o)
    for (int c = 1; c <= f->npix1; ++c) bg->a[o][c] = bg->b[o][c] = 0.0;
  if (!fit || norders < 2) return;

  // The orders from the lowest up, by their centre at the middle column.
  const int mid = (f->npix1 + 1) / 2;
  std::vector<int> up(norders);
  for (int o = 0; o < norders; ++o) up[o] = o + 1;
  std::sort(up.begin(), up.end(), [&](int a, int b) { return geometry[a].yc[mid] < geometry[b].yc[mid]; });

  const int nblocks = (f->npix1 + kBlock - 1) / kBlock, room = (kBlock / kEvery + 1) * f->npix2;
  float *work = fvector(1, room);
  std::vector<std::vector<double>> level(norders - 1);  // gap i: between up[i] and up[i + 1]
  std::vector<int> measured(norders - 1, 0);
  for (int i = 0; i + 1 < norders; ++i) {
    level[i] = gap_levels(f, &geometry[up[i]], &geometry[up[i + 1]], nblocks, work, room);
    for (double v : level[i])
      if (!std::isnan(v)) measured[i] = 1;
    bg->gaps += measured[i];
  }
  free_fvector(work, 1, room);
  if (bg->gaps == 0) return;

  // Per column, the gaps' rows and levels; under each order the line
  // through the nearest gap below and above it, or beside the outermost
  // gaps through the two nearest (flat with a single gap).
  std::vector<int> have;
  for (int i = 0; i + 1 < norders; ++i)
    if (measured[i]) have.push_back(i);
  const int n = static_cast<int>(have.size());
  std::vector<double> row(norders - 1), value(norders - 1);
  for (int c = 1; c <= f->npix1; ++c) {
    for (int i : have) {
      const OrderGeometry &p = geometry[up[i]], &q = geometry[up[i + 1]];
      row[i] = 0.5 * ((p.yc[c] + p.hi) + (q.yc[c] + q.lo));
      value[i] = level_at(level[i], c);
    }
    int next = 0;  // the first measured gap at or above the order
    for (int k = 0; k < norders; ++k) {
      const int o = up[k];
      // Gap i lies above order up[i] and below up[i + 1].
      while (next < n && have[next] < k) ++next;
      int g1 = next > 0 ? have[next - 1] : -1, g2 = next < n ? have[next] : -1;
      if (g1 < 0) {
        g1 = have[0];
        g2 = n > 1 ? have[1] : -1;
      } else if (g2 < 0) {
        g1 = have[n - 1];
        g2 = n > 1 ? have[n - 2] : -1;
      }
      if (g2 < 0) {
        bg->a[o][c] = value[g1];
        bg->b[o][c] = 0.0;
      } else {
        const double slope = (value[g2] - value[g1]) / (row[g2] - row[g1]);
        bg->a[o][c] = value[g1] + slope * (geometry[o].yc[c] - row[g1]);
        bg->b[o][c] = slope;
      }
    }
  }
}

void free_background(Background *bg, int norders, int npix1) {
  free_dmatrix(bg->b, 1, norders, 1, npix1);
  free_dmatrix(bg->a, 1, norders, 1, npix1);
}
