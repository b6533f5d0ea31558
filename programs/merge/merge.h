/*
 * merge.h -- the routines of merge: the bins of an order it keeps, the
 * grid of the merged spectrum, and an order resampled onto that grid and
 * added with the weight of its inverse variance.
 *
 * An order o of the echelle order frame holds nptot bins of one step in
 * wavelength: bin j (from 0) centred on wstart + j step, spanning half a
 * step to either side, with a flux density f[j] (per unit wavelength) and
 * its variance v[j].  A bin holds a measurement when v[j] is above 0 and
 * both are finite numbers.
 *
 * The merged grid is constant in a coordinate u of the wavelength: u = λ
 * (a constant step in wavelength) or u = ln λ (a constant step in log
 * wavelength); its bin j is centred on u0 + j du and spans half a step to
 * either side.
 */
#pragma once

#include "programs/common/resample.h"

/* Half the window, in bins, of the running median of the S/N that
   trim_order follows: 51 bins, so that a narrow absorption line does not
   stop the trimming at an order's end. */
extern const int kTrimHalfWindow;

/*
 * trim_order: the bins of one order that merge keeps.
 *
 * Given:    f[0..n-1], v[0..n-1], one order's bins; edge >= 0, bins always
 *           left out at either end of its measured range; fraction, 0 to
 *           below 1, of its median S/N.
 * Returned: *first, *last, the bins kept (0-based); *median_snr, the
 *           order's median S/N over the bins from edge on.  *first >
 *           *last when none is kept.
 *
 * Notes:
 * 1. The measured range runs from the first bin holding a measurement to
 *    the last; edge bins go at either end of it.  From there, bins at
 *    either end are left out while the running median of the S/N
 *    (f / sqrt(v), over the measured bins within kTrimHalfWindow of the
 *    bin, the edge bins aside) stays below fraction times the median S/N
 *    of the range: an order's ends, where the blaze leaves little signal,
 *    go; an absorption line inside it never does.  Fraction 0 leaves the
 *    edge bins only.
 * 2. Bins without a measurement inside the kept range stay: add_order
 *    leaves them out as gaps.
 */
void trim_order(const float *f, const float *v, int n, int edge, double fraction, int *first, int *last,
                double *median_snr);

/* The merged grid: nbins bins in the coordinate u, centred on u0 + j du;
   logarithmic when u = ln λ. */
struct MergeGrid {
  int logarithmic;
  double u0, du;
  int nbins;
};

/* The coordinate of wavelength lambda on the grid g (lambda itself, or
   its natural logarithm), and the wavelength of coordinate u. */
double grid_coordinate(const struct MergeGrid *g, double lambda);
double grid_wavelength(const struct MergeGrid *g, double u);

/* The width in wavelength of bin j of the grid (du, or the difference of
   the wavelengths of its two edges). */
double grid_bin_width(const struct MergeGrid *g, int j);

/* One order's bins kept for the merge: bin j of the order, first <= j <=
   last, spans wstart + (j -+ 1/2) step, times stretch (1 + v/c for the
   barycentric correction, else 1). */
struct OrderBins {
  const float *f, *v;  /* [0..nptot-1] */
  double wstart, step, stretch;
  int first, last;
};

/* The sums merge forms per bin of the grid: the weights sum_w[j] and the
   weighted values sum_wf[j], and the orders that reached the bin,
   orders[j]. */
struct MergeSums {
  double *sum_w, *sum_wf;  /* [0..nbins-1] */
  int *orders;             /* [0..nbins-1] */
};

/* Work room of add_order for orders of up to npix bins (alloc/free). */
struct MergeWork {
  struct RebinWork rebin;
  double *edge;        /* [0..npix] */
  float *f, *v;        /* [1..npix] */
  float *out, *out_v;  /* [0..nbins-1] */
  int npix, nbins;
};
void alloc_merge_work(struct MergeWork *w, int npix, int nbins);
void free_merge_work(struct MergeWork *w);

/*
 * add_order: one order resampled onto the merged grid, each bin it covers
 * added with the weight of its inverse variance.
 *
 * Given:    o, the order's kept bins (last - first + 1 <= w->npix); g, the
 *           grid (g->nbins == w->nbins); s, the sums so far.
 * Returned: s with the order's bins added: for each grid bin j that the
 *           order's kept bins cover whole, with F_j its flux density
 *           there and V_j its variance, sum_w[j] += 1 / V_j, sum_wf[j] +=
 *           F_j / V_j, orders[j] += 1; the number of bins added.
 *
 * Notes:
 * 1. The order's bins are resampled by rebin_row (resample.h), their
 *    edges in the grid's coordinate: each holds the flux f step that
 *    falls into it, and a grid bin of width W (grid_bin_width) receives
 *    the flux that falls into it, F_j = (its share) / W, and the variance
 *    alike, V_j = (its share of v step^2) / W^2.  The flux over any range
 *    of whole bins is kept.
 * 2. A bin without a measurement (v not above 0, or a value that is not
 *    a finite number) is a gap: grid bins that reach into it, like those
 *    that reach beyond the kept bins, receive nothing from this order.
 * 3. With stretch 1 + v/c every edge moves to the barycentric wavelength;
 *    the flux in each bin is kept, so densities per unit of barycentric
 *    wavelength come out 1 / stretch of the observed ones.
 * 4. The merged value of grid bin j is then sum_wf / sum_w, its variance
 *    1 / sum_w: where orders overlap, each counts with the inverse of its
 *    variance (an order with four times the variance of another has a
 *    fifth of the weight).
 */
int add_order(const struct OrderBins *o, const struct MergeGrid *g, struct MergeWork *w, struct MergeSums *s);
