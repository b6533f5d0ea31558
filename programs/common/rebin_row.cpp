/*
 * alloc_rebin_work, free_rebin_work, rebin_row: a row's values and
 * variances onto a grid, from their cumulative sums at the
 * pixel edges.
 */
#include "numkit/core/arrays.h"
#include "programs/common/resample.h"

void alloc_rebin_work(struct RebinWork *w, int npix) {
  w->cum = dvector(0, npix);
  w->cum_var = dvector(0, npix);
  w->slope = dvector(0, npix);
  w->slope_var = dvector(0, npix);
  w->measured = ivector(0, npix);
}

void free_rebin_work(struct RebinWork *w, int npix) {
  free_ivector(w->measured, 0, npix);
  free_dvector(w->slope_var, 0, npix);
  free_dvector(w->slope, 0, npix);
  free_dvector(w->cum_var, 0, npix);
  free_dvector(w->cum, 0, npix);
}

namespace {

/* The cumulative sums, and the end node of the run of measured pixels
   each pixel belongs to (0 for an unmeasured pixel), in measured[]. */
void cumulate(const struct RebinRow *r, struct RebinWork *w) {
  const int n = r->npix;
  w->cum[0] = w->cum_var[0] = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double v = r->variance != nullptr ? r->variance[i] : 0.0;
    w->cum[i] = w->cum[i - 1] + r->counts[i];
    w->cum_var[i] = w->cum_var[i - 1] + v;
    w->measured[i] = r->counts[i] != 0.0f || v != 0.0;
  }
  for (int i = n, end = 0; i >= 1; --i) {
    if (!w->measured[i]) {
      end = 0;
      continue;
    }
    if (end == 0) end = i;
    w->measured[i] = end;
  }
}

/* Steffen's slopes over each run of measured pixels: nodes a..b for the
   pixels a + 1..b. */
void run_slopes(const struct RebinRow *r, struct RebinWork *w) {
  for (int i = 1; i <= r->npix;) {
    if (w->measured[i] == 0) {
      ++i;
      continue;
    }
    const int a = i - 1, b = w->measured[i];
    steffen_slopes(r->edge, w->cum, a, b, w->slope);
    if (r->variance != nullptr) steffen_slopes(r->edge, w->cum_var, a, b, w->slope_var);
    i = b + 1;
  }
}

/* The pixel interval k that a bin starting at t begins in (edge[k] <= t <
   edge[k + 1], the last one for t at the row's end), searched from k
   upward. */
int start_interval(const double *edge, int n, int k, double t) {
  while (k < n - 1 && edge[k + 1] <= t) ++k;
  return k;
}

/* The interval q that a bin ending at t ends in (edge[q] < t <=
   edge[q + 1]), searched from q upward. */
int end_interval(const double *edge, int n, int q, double t) {
  while (q < n - 1 && edge[q + 1] < t) ++q;
  return q;
}

}  // namespace

int rebin_row(const struct RebinRow *r, double wstart, double wstep, int nptot, struct RebinWork *w, float *out,
              float *out_var) {
  const int n = r->npix;
  const double *edge = r->edge;
  cumulate(r, w);
  run_slopes(r, w);
  int filled = 0, k = 0;
  for (int j = 0; j < nptot; ++j) {
    const double w0 = (j - 0.5) * wstep + wstart, w1 = (j + 0.5) * wstep + wstart;
    out[j] = 0.0f;
    if (out_var != nullptr) out_var[j] = 0.0f;
    if (!(w0 >= edge[0] && w1 <= edge[n])) continue;
    k = start_interval(edge, n, k, w0);
    const int run_end = w->measured[k + 1];
    if (run_end == 0 || w1 > edge[run_end]) continue;
    const int q = end_interval(edge, n, k, w1);
    out[j] = static_cast<float>(hermite_at(edge, w->cum, w->slope, q, w1) -
                                hermite_at(edge, w->cum, w->slope, k, w0));
    if (out_var != nullptr)
      out_var[j] = static_cast<float>(hermite_at(edge, w->cum_var, w->slope_var, q, w1) -
                                      hermite_at(edge, w->cum_var, w->slope_var, k, w0));
    ++filled;
  }
  return filled;
}
