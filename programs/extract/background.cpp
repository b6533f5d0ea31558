/* The scattered light between the orders: the gaps' levels and each
   order's light under it (extract.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/median/median.h"
#include "programs/extract/extract.h"

namespace {

const int kBlock = 32;        // columns of a block
const int kEvery = 8;         // of which every kEvery-th is read...
const int kEveryRow = 2;      // ...in every other row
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

/* A gap's level at every column 1..npix1, into at[1..npix1], from the
   levels of its blocks (NaN where a block has none): linear between the
   centres of the blocks that have one, held beyond the outermost. */
void levels_along_x(const std::vector<double> &level, int npix1, double *at) {
  const int nblocks = static_cast<int>(level.size());
  std::vector<int> have;
  for (int b = 0; b < nblocks; ++b)
    if (!std::isnan(level[b])) have.push_back(b);
  std::size_t next = 0;  // the first block with a level whose centre is at or beyond the column
  for (int c = 1; c <= npix1; ++c) {
    const double in_blocks = (c - 0.5) / kBlock - 0.5;  // from the first block's centre
    while (next < have.size() && have[next] < in_blocks) ++next;
    if (next == 0) {
      at[c] = level[have.front()];
    } else if (next == have.size()) {
      at[c] = level[have.back()];
    } else {
      const int below = have[next - 1], above = have[next];
      const double w = (in_blocks - below) / (above - below);
      at[c] = (1.0 - w) * level[below] + w * level[above];
    }
  }
}

/* The row in the middle of gap i (between orders up[i] and up[i + 1]) at
   column c. */
double gap_row(const OrderGeometry *geometry, const int *up, int i, int c) {
  const OrderGeometry &p = geometry[up[i]], &q = geometry[up[i + 1]];
  return 0.5 * ((p.yc[c] + p.hi) + (q.yc[c] + q.lo));
}

}  // namespace

void alloc_background(Background *bg, const OrderGeometry *geometry, int norders, int npix1, int fit) {
  bg->norders = norders;
  bg->npix1 = npix1;
  bg->fit = fit && norders >= 2;
  bg->up = ivector(0, norders - 1);
  bg->measured = ivector(0, std::max(norders - 2, 0));
  bg->level = dmatrix(0, std::max(norders - 2, 0), 1, npix1);
  // The orders from the lowest up, by their centre at the middle column.
  const int mid = (npix1 + 1) / 2;
  for (int o = 0; o < norders; ++o) bg->up[o] = o + 1;
  std::sort(bg->up, bg->up + norders, [&](int a, int b) { return geometry[a].yc[mid] < geometry[b].yc[mid]; });
  for (int i = 0; i + 1 < norders; ++i) bg->measured[i] = 0;
}

void free_background(Background *bg) {
  const int last = std::max(bg->norders - 2, 0);
  free_dmatrix(bg->level, 0, last, 1, bg->npix1);
  free_ivector(bg->measured, 0, last);
  free_ivector(bg->up, 0, bg->norders - 1);
}

void measure_gap(const RawFrame *f, const OrderGeometry *geometry, Background *bg, int i) {
  if (!bg->fit) return;
  const OrderGeometry *p = &geometry[bg->up[i]], *q = &geometry[bg->up[i + 1]];
  const int nblocks = (f->npix1 + kBlock - 1) / kBlock, room = (kBlock / kEvery + 1) * f->npix2;
  std::vector<float> work(room + 1);
  std::vector<double> level(nblocks, NAN);
  for (int b = 0; b < nblocks; ++b) {
    int n = 0;
    for (int c = b * kBlock + 1; c <= std::min(f->npix1, (b + 1) * kBlock); c += kEvery) {
      int lo, hi;
      if (!gap_rows(p, q, c, &lo, &hi)) continue;
      for (int r = lo; r <= hi && n < room; r += kEveryRow)
        work[++n] = f->pixels[static_cast<long long>(r - 1) * f->npix1 + (c - 1)];
    }
    if (n >= kLeastRows) level[b] = median_select(work.data(), n);
  }
  // A running median of three blocks.
  std::vector<double> smooth(level);
  int have = 0;
  for (int b = 0; b < nblocks; ++b) {
    if (std::isnan(level[b])) continue;
    ++have;
    double three[3];
    int n = 0;
    for (int d = -1; d <= 1; ++d)
      if (b + d >= 0 && b + d < nblocks && !std::isnan(level[b + d])) three[n++] = level[b + d];
    if (n < 3) continue;
    std::sort(three, three + 3);
    smooth[b] = three[1];
  }
  if (have == 0) return;
  levels_along_x(smooth, f->npix1, bg->level[i]);
  bg->measured[i] = 1;
}

int measured_gaps(const Background *bg) {
  int n = 0;
  for (int i = 0; i + 1 < bg->norders; ++i) n += bg->measured[i];
  return n;
}

void order_background(const OrderGeometry *geometry, const Background *bg, int o, double *a, double *b) {
  const int n1 = bg->npix1;
  for (int c = 1; c <= n1; ++c) a[c] = b[c] = 0.0;
  if (!bg->fit) return;
  // The order's place from the lowest up; gap i lies above order up[i]
  // and below up[i + 1].  Under the order the line through the nearest
  // measured gap below and above it, beside the outermost measured gaps
  // through the two nearest (flat with a single one).  Only the gaps up
  // to the first measured one above the order are looked at (and the
  // next above it, for the lowest): the others may still be measured.
  const int ngaps = bg->norders - 1;
  int k = 0;
  while (bg->up[k] != o) ++k;
  auto above = [&](int from) {
    for (int i = from; i < ngaps; ++i)
      if (bg->measured[i]) return i;
    return -1;
  };
  auto below = [&](int from) {
    for (int i = from; i >= 0; --i)
      if (bg->measured[i]) return i;
    return -1;
  };
  int g1 = below(k - 1), g2 = above(k);
  if (g1 < 0 && g2 < 0) return;  // no gap measured at all
  if (g1 < 0) {
    g1 = g2;
    g2 = above(g1 + 1);
  } else if (g2 < 0) {
    g2 = below(g1 - 1);
  }
  for (int c = 1; c <= n1; ++c) {
    const double row1 = gap_row(geometry, bg->up, g1, c), value1 = bg->level[g1][c];
    if (g2 < 0) {
      a[c] = value1;
    } else {
      const double row2 = gap_row(geometry, bg->up, g2, c), slope = (bg->level[g2][c] - value1) / (row2 - row1);
      a[c] = value1 + slope * (geometry[o].yc[c] - row1);
      b[c] = slope;
    }
  }
}
