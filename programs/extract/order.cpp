/* extract_order: one order of the raw frame extracted (order.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "programs/extract/extract.h"
#include "programs/extract/order.h"

namespace {

const double kLeastSignal = 5.0;     // an order's summed counts over their noise, below which it has no signal
const double kFitSignal = 150.0;     // the signal-to-noise ratio a block of the profile's fit keeps...
const int kMostStep = 16;            // ...reading every step-th column, at most every sixteenth
const int kBlockColumns = 64;        // columns of a block of the profile's fit, at least

/* The skies' coefficients smoothed along x (smooth_along_x), for the
   weights' model. */
void smooth_skies(const OrderGeometry *g, const ColumnSky *sky, int npix1, ColumnSky *smooth) {
  std::vector<double> v(npix1 + 1), out(npix1 + 1);
  for (int c = 1; c <= npix1; ++c) smooth[c] = sky[c];
  int degree = -1;
  for (int c = 1; c <= npix1; ++c) degree = std::max(degree, sky[c].degree);
  for (int j = 0; j <= degree; ++j) {
    for (int c = 1; c <= npix1; ++c) v[c] = sky[c].degree >= j ? sky[c].coef[j] : 0.0;
    smooth_along_x(g, v.data(), npix1, out.data());
    for (int c = 1; c <= npix1; ++c) smooth[c].coef[j] = out[c];
  }
  for (int c = 1; c <= npix1; ++c)
    if (g->usable[c]) smooth[c].degree = degree;
}

/* The columns the profile's fit reads: every step-th, so that each of
   the finest blocks keeps kFitSignal times its noise. */
int fit_step(const OrderGeometry *g, const SourcePlace *p) {
  const double blocks = std::max(1, g->nusable / kBlockColumns), ratio = p->signal / p->noise;
  const double step = ratio * ratio / (kFitSignal * kFitSignal * blocks);
  return std::max(1, std::min(kMostStep, static_cast<int>(step)));
}

/* The source's model of column c, value times the profile's share, into
   the model frame; NaN at the pixels of the source's rows left out. */
void add_source_model(const RawFrame *f, const OrderGeometry *g, const SourcePlace *p, int c, double value,
                      const double *share, const unsigned char *mask, float *model) {
  int k0, k1;
  source_rows(g, p, c, &k0, &k1);
  for (int k = k0; k <= k1; ++k) {
    float &m = model[static_cast<long long>(g->r0[c] + k - 1) * f->npix1 + (c - 1)];
    m = mask[k] && share[k] != 0.0 ? NAN : static_cast<float>(value * share[k]);
  }
}

}  // namespace

void alloc_order_work(OrderWork *work, int npix1, int height) {
  work->npix1 = npix1;
  work->height = std::max(1, height);
  alloc_order_window(&work->w, npix1, work->height);
  work->mask = cmatrix(1, npix1, 0, work->height - 1);
  work->prior = dmatrix(1, npix1, 0, work->height - 1);
  work->sky = new ColumnSky[npix1 + 1];
  work->smooth_sky = new ColumnSky[npix1 + 1];
  work->values = dvector(1, npix1);
  work->variances = dvector(1, npix1);
  work->level = dvector(1, npix1);
  work->back_a = dvector(1, npix1);
  work->back_b = dvector(1, npix1);
}

void free_order_work(OrderWork *work) {
  const int n = work->npix1;
  free_dvector(work->back_b, 1, n);
  free_dvector(work->back_a, 1, n);
  free_dvector(work->level, 1, n);
  free_dvector(work->variances, 1, n);
  free_dvector(work->values, 1, n);
  delete[] work->smooth_sky;
  delete[] work->sky;
  free_dmatrix(work->prior, 1, n, 0, work->height - 1);
  free_cmatrix(work->mask, 1, n, 0, work->height - 1);
  free_order_window(&work->w, n, work->height);
}

void extract_order(const RawFrame *f, const OrderGeometry *geometry, const Background *bg, int o,
                   const ExtractSettings *s, OrderWork *work, float *value, float *variance, float *model,
                   OrderReport *report) {
  const OrderGeometry *g = &geometry[o];
  const int n = f->npix1;
  for (int c = 0; c < n; ++c) value[c] = variance[c] = 0.0f;
  *report = OrderReport();
  if (g->nusable == 0) {
    report->dead = 1;
    return;
  }
  OrderWindow &w = work->w;
  order_background(geometry, bg, o, work->back_a, work->back_b);
  fill_order_window(f, g, work->back_a, work->back_b, &w);
  SourcePlace p;
  source_place(f, g, &w, s->aperture, &p);
  report->signal = p.signal;
  report->noise = p.noise;
  report->point = p.point;
  report->fwhm = p.fwhm;
  if (!(p.signal > kLeastSignal * p.noise)) {
    report->dead = 1;
    return;
  }

  ColumnSky *sky = work->sky, *smooth_sky = work->smooth_sky;
  const ColumnSky *previous = nullptr;
  for (int c = 1; c <= n; ++c) {
    sky[c].degree = -1;
    if (!g->usable[c]) continue;
    fit_column_sky(f, g, &w, c, &p, s->sky, s->reject, previous, &sky[c]);
    report->sky_degree = std::max(report->sky_degree, sky[c].degree);
    previous = &sky[c];
  }
  smooth_skies(g, sky, n, smooth_sky);

  double *values = work->values, *variances = work->variances, *level = work->level;
  for (int c = 1; c <= n; ++c) {
    values[c] = variances[c] = 0.0;
    if (!g->usable[c]) continue;
    const Extracted e = sum_column(f, g, &w, c, &sky[c], &p);
    values[c] = e.value;
    variances[c] = e.variance;
  }
  if (!s->optimal) {
    report->offset = source_offset(f, g, &w, &p, nullptr);
  } else {
    // The first profile, from every step-th column weighted by a guess,
    // marks the deviant pixels of those columns; the second, fitted to
    // them without those pixels and weighted by the first, extracts every
    // column with rejection afresh.
    const int step = fit_step(g, &p);
    smooth_along_x(g, values, n, level);
    unsigned char **mask = work->mask;
    double **prior = work->prior;
    std::vector<double> work;
    Profile first, second;
    fit_profile(f, g, &w, &p, values, nullptr, nullptr, smooth_sky, step, s->profile, &first);
    work.assign(first.nbasis + 1, 0.0);
    int first_column = 1;
    while (!g->usable[first_column]) ++first_column;
    for (int c = first_column; c <= n; c += step) {
      if (!g->usable[c]) continue;
      if (!profile_shares(&first, g, &p, c, work.data(), prior[c])) {
        for (int k = 0; k < g->height; ++k) prior[c][k] = mask[c][k] = 0;
        continue;
      }
      optimal_column(f, g, &w, c, prior[c], &sky[c], &smooth_sky[c], &p, level[c], s->reject, mask[c]);
    }
    fit_profile(f, g, &w, &p, values, mask, prior, smooth_sky, step, s->profile, &second);
    std::vector<double> share(g->height);
    for (int c = 1; c <= n; ++c) {
      if (!g->usable[c]) continue;
      if (!profile_shares(&second, g, &p, c, work.data(), share.data())) {
        for (int k = 0; k < g->height; ++k) mask[c][k] = 1;
        continue;
      }
      const Extracted e =
          optimal_column(f, g, &w, c, share.data(), &sky[c], &smooth_sky[c], &p, level[c], s->reject, mask[c]);
      values[c] = e.value;
      variances[c] = e.variance;
      report->rejected += e.rejected;
      int k0, k1;
      source_rows(g, &p, c, &k0, &k1);
      report->pixels += std::max(0, k1 - k0 + 1);
      if (model != nullptr) add_source_model(f, g, &p, c, e.value, share.data(), mask[c], model);
    }
    report->offset = source_offset(f, g, &w, &p, mask);
    free_profile(&second);
    free_profile(&first);
  }
  for (int c = 1; c <= n; ++c) {
    if (!g->usable[c]) continue;
    if (model != nullptr)
      for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k)
        model[static_cast<long long>(g->r0[c] + k - 1) * n + (c - 1)] += static_cast<float>(w.rest[c][k]);
    value[c - 1] = static_cast<float>(values[c]);
    variance[c - 1] = static_cast<float>(variances[c]);
  }
}
