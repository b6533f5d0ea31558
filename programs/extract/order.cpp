/* extract_order: one order of the raw frame extracted (extract.h). */
#include <algorithm>
#include <vector>

#include "numkit/core/arrays.h"
#include "programs/extract/extract.h"
#include "programs/extract/order.h"

namespace {

const double kLeastSignal = 5.0;  // an order's summed counts over their noise, below which it has no signal

/* Every usable column extracted with a profile, weighted by the smooth
   model of level[c] and smooth_sky: masks set, values[c]; columns where
   the profile has no share keep fallback[c], fallback_var[c]. */
void optimal_pass(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, const SourcePlace *p,
                  const Profile *prof, const ColumnSky *sky, const ColumnSky *smooth_sky, const double *level,
                  const double *fallback, const double *fallback_var, double reject, unsigned char **mask,
                  double *values, double *variances, long *rejected) {
  std::vector<double> share(g->height), work(prof->nbasis + 1);
  for (int c = 1; c <= f->npix1; ++c) {
    if (!g->usable[c]) continue;
    if (!profile_shares(prof, g, p, c, work.data(), share.data())) {
      values[c] = fallback[c];
      variances[c] = fallback_var[c];
      for (int k = 0; k < g->height; ++k) mask[c][k] = 0;
      continue;
    }
    const Extracted e =
        optimal_column(f, g, w, c, share.data(), &sky[c], &smooth_sky[c], p, level[c], reject, mask[c]);
    values[c] = e.value;
    variances[c] = e.variance;
    *rejected += e.rejected;
  }
}

/* The skies' coefficients smoothed along x (smooth_along_x), for the
   weights' model. */
void smooth_skies(const OrderGeometry *g, const ColumnSky *sky, int npix1, ColumnSky *smooth) {
  std::vector<double> v(npix1 + 1), out(npix1 + 1);
  for (int c = 1; c <= npix1; ++c) smooth[c] = sky[c];
  for (int j = 0; j < 3; ++j) {
    for (int c = 1; c <= npix1; ++c) v[c] = sky[c].degree >= j ? sky[c].coef[j] : 0.0;
    smooth_along_x(g, v.data(), npix1, out.data());
    for (int c = 1; c <= npix1; ++c)
      if (smooth[c].degree >= 0) smooth[c].coef[j] = out[c];
  }
  int degree = -1;
  for (int c = 1; c <= npix1; ++c) degree = std::max(degree, sky[c].degree);
  for (int c = 1; c <= npix1; ++c)
    if (g->usable[c]) smooth[c].degree = degree;
}

}  // namespace

void extract_order(const RawFrame *f, const OrderGeometry *g, const Background *bg, int o, const ExtractSettings *s,
                   float *value, float *variance, OrderReport *report) {
  const int n = f->npix1;
  for (int c = 0; c < n; ++c) value[c] = variance[c] = 0.0f;
  *report = OrderReport();
  if (g->nusable == 0) {
    report->dead = 1;
    return;
  }
  OrderWindow w;
  alloc_order_window(&w, n, g->height);
  fill_order_window(f, g, bg, o, &w);
  SourcePlace p;
  source_place(f, g, &w, s->aperture, &p);
  report->signal = p.signal;
  report->noise = p.noise;
  report->point = p.point;
  report->fwhm = p.fwhm;
  if (!(p.signal > kLeastSignal * p.noise)) {
    report->dead = 1;
    free_order_window(&w, n, g->height);
    return;
  }

  ColumnSky *sky = new ColumnSky[n + 1];
  const ColumnSky *previous = nullptr;
  for (int c = 1; c <= n; ++c) {
    sky[c].degree = -1;
    if (!g->usable[c]) continue;
    fit_column_sky(f, g, &w, c, &p, s->sky, s->reject, previous, &sky[c]);
    report->sky_degree = std::max(report->sky_degree, sky[c].degree);
    previous = &sky[c];
  }
  report->offset = source_offset(f, g, &w, &p);

  double *sum = dvector(1, n), *sum_var = dvector(1, n), *values = dvector(1, n), *variances = dvector(1, n);
  for (int c = 1; c <= n; ++c) {
    sum[c] = sum_var[c] = values[c] = variances[c] = 0.0;
    if (!g->usable[c]) continue;
    const Extracted e = sum_column(f, g, &w, c, &sky[c], &p);
    sum[c] = values[c] = e.value;
    sum_var[c] = variances[c] = e.variance;
  }
  if (s->optimal) {
    unsigned char **mask = cmatrix(1, n, 0, g->height - 1);
    ColumnSky *smooth_sky = new ColumnSky[n + 1];
    smooth_skies(g, sky, n, smooth_sky);
    Profile first, second;
    long ignored = 0;
    double *first_values = dvector(1, n), *first_vars = dvector(1, n), *level = dvector(1, n);
    smooth_along_x(g, sum, n, level);
    fit_profile(f, g, &w, &p, sum, nullptr, nullptr, sky, smooth_sky, s->profile, &first);
    optimal_pass(f, g, &w, &p, &first, sky, smooth_sky, level, sum, sum_var, s->reject, mask, first_values, first_vars,
                 &ignored);
    // Again with the pixels that deviate left out, and weights from the
    // first profile's model.
    for (int c = 1; c <= n; ++c)
      if (!g->usable[c]) first_values[c] = 0.0;
    smooth_along_x(g, first_values, n, level);
    fit_profile(f, g, &w, &p, first_values, mask, &first, sky, smooth_sky, s->profile, &second);
    optimal_pass(f, g, &w, &p, &second, sky, smooth_sky, level, first_values, first_vars, s->reject, mask, values,
                 variances, &report->rejected);
    free_profile(&second);
    free_profile(&first);
    free_dvector(level, 1, n);
    free_dvector(first_vars, 1, n);
    free_dvector(first_values, 1, n);
    delete[] smooth_sky;
    free_cmatrix(mask, 1, n, 0, g->height - 1);
  }
  for (int c = 1; c <= n; ++c) {
    if (!g->usable[c]) continue;
    value[c - 1] = static_cast<float>(values[c]);
    variance[c - 1] = static_cast<float>(variances[c]);
  }
  free_dvector(variances, 1, n);
  free_dvector(values, 1, n);
  free_dvector(sum_var, 1, n);
  free_dvector(sum, 1, n);
  delete[] sky;
  free_order_window(&w, n, g->height);
}
