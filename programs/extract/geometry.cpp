/* The orders' geometry on the frame, the slit's light, pixel variances,
   an order's window and quantities smoothed along x (extract.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "programs/extract/extract.h"

const double kWindowMargin = 1.5;
const int kSmoothReach = 32;
const double kLightStep = 1.0 / 64.0;

namespace {

/* The integral of the blurred step (a Gaussian edge of sigma w) from far
   below to x. */
double blurred_step_integral(double x, double w) {
  // Beyond 8 sigma of the edge the step is whole or none to 1e-15.
  if (w <= 0.0 || x > 8.0 * w) return std::max(x, 0.0);
  if (x < -8.0 * w) return 0.0;
  return 0.5 * x * (1.0 + std::erf(x / (std::sqrt(2.0) * w))) +
         w * std::exp(-0.5 * x * x / (w * w)) / std::sqrt(2.0 * 3.14159265358979323846);
}

double slit_light_formula(const OrderGeometry *g, double s) {
  return blurred_step_integral(s + 0.5 - g->lo, g->width) - blurred_step_integral(s - 0.5 - g->lo, g->width) -
         blurred_step_integral(s + 0.5 - g->hi, g->width) + blurred_step_integral(s - 0.5 - g->hi, g->width);
}

/* The table of slit_light over the slit and as far beyond either edge as
   its blur reaches (8 sigma and a row: beyond, the light is below 1e-15). */
void tabulate_slit_light(OrderGeometry *g) {
  if (g->light != nullptr) free_dvector(g->light, 0, g->nlight - 1);
  g->light_from = g->lo - 1.0 - 8.0 * g->width;
  g->nlight = static_cast<int>(std::ceil((g->hi + 1.0 + 8.0 * g->width - g->light_from) / kLightStep)) + 1;
  g->light = dvector(0, g->nlight - 1);
  for (int k = 0; k < g->nlight; ++k) g->light[k] = slit_light_formula(g, g->light_from + k * kLightStep);
}

}  // namespace

RawFrame raw_frame(const float *pixels, int npix1, int npix2, double gain, double ron) {
  RawFrame f;
  f.pixels = pixels;
  f.npix1 = npix1;
  f.npix2 = npix2;
  f.gain = gain;
  f.ron = ron;
  f.read_variance = ron * ron / (gain * gain);
  f.inverse_gain = 1.0 / gain;
  return f;
}

void slit_light_rows(const OrderGeometry *g, double s0, int rows, double *light) {
  const int per_row = static_cast<int>(1.0 / kLightStep);
  const double at = (s0 - g->light_from) / kLightStep;
  const int first = static_cast<int>(std::floor(at));
  const double t = at - first;
  for (int k = 0; k < rows; ++k) {
    const int i = first + k * per_row;
    light[k] = i < 0 || i >= g->nlight - 1 ? 0.0 : (1.0 - t) * g->light[i] + t * g->light[i + 1];
  }
}

double slit_light(const OrderGeometry *g, double s) {
  const double at = (s - g->light_from) / kLightStep;
  if (!(at >= 0.0)) return 0.0;
  const int k = static_cast<int>(at);
  if (k >= g->nlight - 1) return 0.0;
  const double t = at - k;
  return (1.0 - t) * g->light[k] + t * g->light[k + 1];
}

void alloc_order_geometry(OrderGeometry *g, int npix1) {
  g->usable = ivector(1, npix1);
  g->r0 = ivector(1, npix1);
  g->r1 = ivector(1, npix1);
  g->yc = dvector(1, npix1);
  g->nlight = 0;
  g->light = nullptr;
}

void free_order_geometry(OrderGeometry *g, int npix1) {
  if (g->light != nullptr) free_dvector(g->light, 0, g->nlight - 1);
  free_dvector(g->yc, 1, npix1);
  free_ivector(g->r1, 1, npix1);
  free_ivector(g->r0, 1, npix1);
  free_ivector(g->usable, 1, npix1);
}

void order_geometry(const OrderTable *t, int o, int npix1, int npix2, OrderGeometry *g) {
  g->lo = t->edge_lo[o] / t->step[1];
  g->hi = t->edge_hi[o] / t->step[1];
  g->width = t->edge_width[o] / t->step[1];
  tabulate_slit_light(g);
  g->nusable = 0;
  g->height = 0;
  // Columns whose world x lies in the usable range, allowing for the
  // rounding of x at its ends.
  const double slack = 1e-9 * std::max(std::fabs(t->xmin[o]), std::fabs(t->xmax[o])) + 1e-12;
  for (int c = 1; c <= npix1; ++c) {
    const double x = order_table_x(t, c);
    const double yc = order_table_row(t, trace_centre(t, o, x));
    g->yc[c] = yc;
    g->r0[c] = static_cast<int>(std::ceil(yc + g->lo - kWindowMargin));
    g->r1[c] = static_cast<int>(std::floor(yc + g->hi + kWindowMargin));
    g->usable[c] = x >= t->xmin[o] - slack && x <= t->xmax[o] + slack && g->r0[c] >= 1 && g->r1[c] <= npix2 &&
                   g->r1[c] >= g->r0[c];
    if (!g->usable[c]) continue;
    ++g->nusable;
    g->height = std::max(g->height, g->r1[c] - g->r0[c] + 1);
  }
}

void alloc_order_window(OrderWindow *w, int npix1, int height) {
  w->height = height;
  w->data = dmatrix(1, npix1, 0, height - 1);
  w->rest = dmatrix(1, npix1, 0, height - 1);
  w->sky = dmatrix(1, npix1, 0, height - 1);
  w->light = dmatrix(1, npix1, 0, height - 1);
}

void free_order_window(OrderWindow *w, int npix1, int height) {
  free_dmatrix(w->light, 1, npix1, 0, height - 1);
  free_dmatrix(w->sky, 1, npix1, 0, height - 1);
  free_dmatrix(w->rest, 1, npix1, 0, height - 1);
  free_dmatrix(w->data, 1, npix1, 0, height - 1);
}

void fill_order_window(const RawFrame *f, const OrderGeometry *g, const double *back_a, const double *back_b,
                       OrderWindow *w) {
  for (int c = 1; c <= f->npix1; ++c) {
    if (!g->usable[c]) continue;
    const double a = back_a[c], b = back_b[c];
    slit_light_rows(g, g->r0[c] - g->yc[c], g->r1[c] - g->r0[c] + 1, w->light[c]);
    for (int r = g->r0[c]; r <= g->r1[c]; ++r) {
      const int k = r - g->r0[c];
      const double back = a + b * (r - g->yc[c]);
      w->rest[c][k] = back;
      w->sky[c][k] = 0.0;
      w->data[c][k] = f->pixels[static_cast<long long>(r - 1) * f->npix1 + (c - 1)] - back;
    }
  }
}

void source_rows(const OrderGeometry *g, const SourcePlace *p, int c, int *k0, int *k1) {
  // Row k lies at offset r0 + k - yc: inside [from, to] from the first k
  // at or above from to the last at or below to.
  const double base = g->r0[c] - g->yc[c];
  *k0 = std::max(0, static_cast<int>(std::ceil(p->from - base)));
  *k1 = std::min(g->r1[c] - g->r0[c], static_cast<int>(std::floor(p->to - base)));
}

void smooth_along_x(const OrderGeometry *g, const double *values, int npix1, double *smooth) {
  std::vector<double> cumulative(npix1 + 1, 0.0);
  std::vector<int> count(npix1 + 1, 0);
  for (int c = 1; c <= npix1; ++c) {
    cumulative[c] = cumulative[c - 1] + (g->usable[c] ? values[c] : 0.0);
    count[c] = count[c - 1] + (g->usable[c] ? 1 : 0);
  }
  for (int c = 1; c <= npix1; ++c) {
    smooth[c] = 0.0;
    if (!g->usable[c]) continue;
    const int lo = std::max(0, c - kSmoothReach - 1), hi = std::min(npix1, c + kSmoothReach);
    smooth[c] = (cumulative[hi] - cumulative[lo]) / (count[hi] - count[lo]);
  }
}
