/* fit_column_sky, sky_at, sky_variance: the sky along the slit (extract.h). */
#include <algorithm>
#include <cmath>

#include "programs/extract/extract.h"

namespace {

const int kMostRows = 64;  // sky rows of a column taken at most

/* Solves the symmetric positive system a[0..n-1][0..n-1] x = b by
   Gaussian elimination without pivoting (n <= 3, a normal matrix of
   distinct offsets); inverse receives a^-1.  False when a is singular. */
bool solve_small(double a[3][3], int n, double inverse[3][3]) {
  double m[3][6];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 2 * n; ++j) m[i][j] = j < n ? a[i][j] : (j - n == i ? 1.0 : 0.0);
  for (int i = 0; i < n; ++i) {
    if (!(std::fabs(m[i][i]) > 0.0)) return false;
    for (int r = 0; r < n; ++r) {
      if (r == i) continue;
      const double q = m[r][i] / m[i][i];
      for (int j = 0; j < 2 * n; ++j) m[r][j] -= q * m[i][j];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) inverse[i][j] = m[i][n + j] / m[i][i];
  return true;
}

/* The sky's terms at offset s with the slit's light there: p[0..n-1]. */
void terms(double s, double light, int n, double *p) {
  p[0] = light;
  for (int j = 1; j < n; ++j) p[j] = p[j - 1] * s;
}

/* The unweighted least-squares sky of n terms through (s[i], v[i]) for
   the rows in use; false when the system is singular. */
bool fit_rows(const double *s, const double *light, const double *v, const int *use, int rows, int n, double *coef,
              double inverse[3][3]) {
  if (n == 1) {
    // A constant: the light-weighted mean.
    double a = 0.0, b = 0.0;
    for (int i = 0; i < rows; ++i)
      if (use[i]) {
        a += light[i] * light[i];
        b += light[i] * v[i];
      }
    if (!(a > 0.0)) return false;
    inverse[0][0] = 1.0 / a;
    coef[0] = b / a;
    return true;
  }
  double a[3][3] = {{0}}, b[3] = {0}, p[3];
  for (int i = 0; i < rows; ++i) {
    if (!use[i]) continue;
    terms(s[i], light[i], n, p);
    for (int j = 0; j < n; ++j) {
      b[j] += p[j] * v[i];
      for (int l = 0; l < n; ++l) a[j][l] += p[j] * p[l];
    }
  }
  if (!solve_small(a, n, inverse)) return false;
  for (int j = 0; j < n; ++j) {
    coef[j] = 0.0;
    for (int l = 0; l < n; ++l) coef[j] += inverse[j][l] * b[l];
  }
  return true;
}

/* Whether pixel (r, c) of the frame stands above both its neighbours along
   x as no light through the spectrograph can: by more than reject sigma,
   and more than kSharpness times the brighter of them.  Every spectral
   feature is blurred by the instrument's profile, whose peak stands at
   most twice its neighbours at two pixels' half width; a cosmic-ray hit or
   a hot pixel stands alone. */
const double kSharpness = 3.0;

bool sharp_along_x(const RawFrame *f, int r, int c, double reject) {
  const float *row = f->pixels + static_cast<long long>(r - 1) * f->npix1;
  const double v = row[c - 1];
  double neighbour = -1e300;
  if (c > 1) neighbour = std::max(neighbour, static_cast<double>(row[c - 2]));
  if (c < f->npix1) neighbour = std::max(neighbour, static_cast<double>(row[c]));
  if (neighbour == -1e300) return false;
  const double rise = v - neighbour;
  return rise * rise > reject * reject * pixel_variance(f, v) && v > kSharpness * neighbour;
}

}  // namespace

double sky_variance(const ColumnSky *sky, const double *basis_sum) {
  double v = 0.0;
  for (int j = 0; j <= sky->degree; ++j)
    for (int l = 0; l <= sky->degree; ++l) v += basis_sum[j] * sky->covar[j][l] * basis_sum[l];
  return v;
}

void fit_column_sky(const RawFrame *f, const OrderGeometry *g, OrderWindow *w, int c, const SourcePlace *p, int degree,
                    double reject, const ColumnSky *previous, ColumnSky *sky) {
  sky->degree = -1;
  if (degree < 0 || !p->point) return;
  double s[kMostRows], light[kMostRows], v[kMostRows], rest[kMostRows];
  int use[kMostRows], rows = 0, below = 0, above = 0;
  for (int k = 0; k <= g->r1[c] - g->r0[c] && rows < kMostRows; ++k) {
    const double at = g->r0[c] + k - g->yc[c], passed = w->light[c][k];
    if (passed < 0.5 || (at >= p->from && at <= p->to)) continue;
    s[rows] = at;
    light[rows] = passed;
    v[rows] = w->data[c][k];
    rest[rows] = w->rest[c][k];
    // A hit can fill most sky rows of one side: taken out before the fit,
    // which the rejection below could not mend once the hit had pulled it.
    use[rows] = !sharp_along_x(f, g->r0[c] + k, c, reject);
    if (use[rows]) {
      if (at < p->from)
        ++below;
      else
        ++above;
    }
    ++rows;
  }
  const int used_at_first = below + above;
  if (used_at_first == 0) {
    if (previous != nullptr) *sky = *previous;
  } else {
    int n = degree >= 1 && below >= 2 && above >= 2 ? std::min(degree, 2) + 1 : 1;
    int used = used_at_first;
    double inverse[3][3];
    while (!fit_rows(s, light, v, use, rows, n, sky->coef, inverse) && n > 1) --n;
    sky->degree = n - 1;
    // Round after round, the worst deviant pixel beyond reject sigma
    // leaves.
    double mean_variance = 0.0;
    while (true) {
      double z[kMostRows];
      unsigned char out[kMostRows];
      mean_variance = 0.0;
      const double limit = reject * reject;
      for (int i = 0; i < rows; ++i) {
        out[i] = !use[i];
        if (!use[i]) continue;
        const double model = sky_at(sky, s[i], light[i]), var = pixel_variance(f, model + rest[i]);
        const double d = v[i] - model;
        mean_variance += var / used;
        z[i] = d * d > limit * var ? d / std::sqrt(var) : 0.0;
      }
      const int worst = worst_deviant(z, out, rows, reject);
      if (worst < 0 || used - 1 < n) break;
      use[worst] = 0;
      --used;
      if (!fit_rows(s, light, v, use, rows, n, sky->coef, inverse)) {
        use[worst] = 1;
        ++used;
        fit_rows(s, light, v, use, rows, n, sky->coef, inverse);
        break;
      }
    }
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) sky->covar[j][l] = j < n && l < n ? mean_variance * inverse[j][l] : 0.0;
  }
  if (sky->degree < 0) return;
  for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) {
    const double value = sky_at(sky, g->r0[c] + k - g->yc[c], w->light[c][k]);
    w->data[c][k] -= value;
    w->rest[c][k] += value;
    w->sky[c][k] = value;
  }
}
