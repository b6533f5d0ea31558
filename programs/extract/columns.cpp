/* worst_deviant, optimal_column, sum_column: one column extracted (extract.h). */
#include <cmath>

#include "programs/extract/extract.h"

namespace {

const int kMostRows = 64;  // window rows handled at most

/* What the sky's fit adds through row k of column c's window, weighted. */
void sky_weights(const OrderGeometry *g, const OrderWindow *w, int c, int k, double weight, double *basis_sum) {
  add_sky_terms(g->r0[c] + k - g->yc[c], w->light[c][k], weight, basis_sum);
}

}  // namespace

int worst_deviant(const double *z, const unsigned char *mask, int n, double reject) {
  int worst = -1;
  for (int sign = 1; sign >= -1 && worst < 0; sign -= 2) {
    double largest = reject;
    for (int k = 0; k < n; ++k)
      if (!mask[k] && sign * z[k] > largest) {
        largest = sign * z[k];
        worst = k;
      }
  }
  return worst;
}

Extracted sum_column(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, int c, const ColumnSky *sky,
                     const SourcePlace *p) {
  Extracted e = {0.0, 0.0, 0};
  double counts = 0.0, basis_sum[3] = {0.0, 0.0, 0.0};
  int k0, k1;
  source_rows(g, p, c, &k0, &k1);
  for (int k = k0; k <= k1; ++k) {
    e.value += w->data[c][k];
    counts += w->data[c][k] + w->rest[c][k];
    if (sky->degree >= 0) sky_weights(g, w, c, k, 1.0, basis_sum);
  }
  // The counts summed have the variance of their sum: photon noise of the
  // total and every pixel's read noise.
  const int n = k1 >= k0 ? k1 - k0 + 1 : 0;
  e.variance = std::fmax(n * f->read_variance + std::fmax(counts, 0.0) * f->inverse_gain, n / 12.0) +
               sky_variance(sky, basis_sum);
  return e;
}

Extracted optimal_column(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, int c, const double *share,
                         const ColumnSky *sky, const ColumnSky *smooth_sky, const SourcePlace *p, double level,
                         double reject, unsigned char *mask) {
  const int rows = g->r1[c] - g->r0[c] + 1;
  int k0, k1;
  source_rows(g, p, c, &k0, &k1);
  double inverse_w[kMostRows], own_var[kMostRows], z[kMostRows];  // 1 / W; V
  int used = 0;
  for (int k = 0; k < rows; ++k) mask[k] = 1;
  for (int k = k0; k <= k1; ++k) {
    mask[k] = share[k] != 0.0 ? 0 : 1;
    used += 1 - mask[k];
    // The smooth model: the smoothed sum's share, the scattered light
    // alone (rest less the column's own sky) and the smoothed sky.
    const double back = w->rest[c][k] - w->sky[c][k];
    inverse_w[k] =
        1.0 / pixel_variance(f, level * share[k] + back + sky_at(smooth_sky, g->r0[c] + k - g->yc[c], w->light[c][k]));
  }
  const int source = k1 >= k0 ? k1 - k0 + 1 : 0;
  Extracted e = {0.0, 0.0, 0};
  double weight = 0.0;  // sum m P^2 / W
  for (;;) {
    double num = 0.0;
    weight = 0.0;
    for (int k = k0; k <= k1; ++k) {
      if (mask[k]) continue;
      const double pw = share[k] * inverse_w[k];
      num += pw * w->data[c][k];
      weight += pw * share[k];
    }
    if (!(weight > 0.0)) return Extracted{0.0, 0.0, e.rejected};
    e.value = num / weight;
    // Cosmic-ray hits add light, and the value they inflate pushes the
    // good pixels below the model: pixels above it are taken first.  A
    // pixel's deviation is worked out only when its square passes the
    // threshold's.
    const double limit = reject * reject;
    for (int k = k0; k <= k1; ++k) {
      if (mask[k]) continue;
      const double model = e.value * share[k], d = w->data[c][k] - model;
      own_var[k] = pixel_variance(f, model + w->rest[c][k]);
      z[k] = d * d > limit * own_var[k] ? d / std::sqrt(own_var[k]) : 0.0;
    }
    const int worst = worst_deviant(z + k0, mask + k0, source, reject);
    if (worst < 0 || 2 * (used - 1) < source) break;
    mask[k0 + worst] = 1;
    --used;
    ++e.rejected;
  }
  // The variance of the weighted sum, each pixel's own from the column's
  // model at the value found.
  double variance = 0.0, basis_sum[3] = {0.0, 0.0, 0.0};
  for (int k = k0; k <= k1; ++k) {
    if (mask[k]) continue;
    const double a = share[k] * inverse_w[k] / weight;
    variance += a * a * own_var[k];
    if (sky->degree >= 0) sky_weights(g, w, c, k, a, basis_sum);
  }
  e.variance = variance + sky_variance(sky, basis_sum);
  return e;
}
