/*
 * alloc_merge_work, free_merge_work, add_order: an order resampled onto
 * the merged grid and added with the weight of its inverse variance
 * (merge.h).
 */
#include <cmath>

#include "numkit/core/arrays.h"
#include "programs/merge/merge.h"

namespace {

/* An order's outer edge e (in the grid's coordinate) that lies on an edge
   of the grid but for rounding, set to that edge exactly as rebin_row
   computes it: (j - 1/2) du + u0 for the lower edge of bin j (lower), (j +
   1/2) du + u0 for the upper edge of bin j.  An order on the grid's own
   bins then covers its first and last grid bin, which an edge a rounding
   error inside would leave out. */
double snap_to_grid(double e, const struct MergeGrid *g, int lower) {
  const double k = std::floor((e - g->u0) / g->du + 0.5);  // the grid edge nearest e is k - 1/2
  const double edge = lower ? (k - 0.5) * g->du + g->u0 : (k - 1.0 + 0.5) * g->du + g->u0;
  return std::fabs(edge - e) <= 1e-9 * g->du ? edge : e;
}

}  // namespace

void alloc_merge_work(struct MergeWork *w, int npix, int nbins) {
  alloc_rebin_work(&w->rebin, npix);
  w->edge = dvector(0, npix);
  w->f = fvector(1, npix);
  w->v = fvector(1, npix);
  w->out = fvector(0, nbins - 1);
  w->out_v = fvector(0, nbins - 1);
  w->npix = npix;
  w->nbins = nbins;
}

void free_merge_work(struct MergeWork *w) {
  free_fvector(w->out_v, 0, w->nbins - 1);
  free_fvector(w->out, 0, w->nbins - 1);
  free_fvector(w->v, 1, w->npix);
  free_fvector(w->f, 1, w->npix);
  free_dvector(w->edge, 0, w->npix);
  free_rebin_work(&w->rebin, w->npix);
}

int add_order(const struct OrderBins *o, const struct MergeGrid *g, struct MergeWork *w, struct MergeSums *s) {
  const int n = o->last - o->first + 1;
  if (n < 1) return 0;
  if (n > w->npix || g->nbins != w->nbins)
    toolkit_errorf("add_order: %d bins for work room of %d, a grid of %d for %d", n, w->npix, g->nbins, w->nbins);
  for (int k = 0; k <= n; ++k)
    w->edge[k] = grid_coordinate(g, (o->wstart + (o->first + k - 0.5) * o->step) * o->stretch);
  w->edge[0] = snap_to_grid(w->edge[0], g, 1);
  w->edge[n] = snap_to_grid(w->edge[n], g, 0);
  for (int i = 1; i <= n; ++i) {
    const float f = o->f[o->first + i - 1], v = o->v[o->first + i - 1];
    // A bin without a measurement holds 0 and 0, which rebin_row takes
    // for a gap.
    const bool usable = v > 0.0f && std::isfinite(v) && std::isfinite(f);
    w->f[i] = usable ? f : 0.0f;
    w->v[i] = usable ? v : 0.0f;
  }
  const struct RebinRow row = {n, w->edge, w->f, w->v};
  rebin_row(&row, g->u0, g->du, g->nbins, &w->rebin, w->out, w->out_v);
  int added = 0;
  for (int j = 0; j < g->nbins; ++j) {
    if (!(w->out_v[j] > 0.0f)) continue;
    // rebin_row sums the bins' shares of f and v; the flux and its
    // variance are those times step and step^2.
    const double scale = o->step / grid_bin_width(g, j);
    const double value = w->out[j] * scale, variance = w->out_v[j] * scale * scale;
    s->sum_w[j] += 1.0 / variance;
    s->sum_wf[j] += value / variance;
    ++s->orders[j];
    ++added;
  }
  return added;
}
