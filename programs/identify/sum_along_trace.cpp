/* sum_along_trace: the lamp summed across the slit along an order
   (identify.h). */
#include <algorithm>
#include <cmath>

#include "programs/identify/identify.h"

void sum_along_trace(const float *pixels, int npix1, int npix2, const OrderTable *t, int o, double gain,
                     double ron, double *flux, double *var, int *valid) {
  const double ron2 = ron * ron, gain2 = gain * gain;
  // Dividing by step[1] turns the slit's edge offsets into rows.
  const double lo_rows = t->edge_lo[o] / t->step[1], hi_rows = t->edge_hi[o] / t->step[1];
  for (int c = 1; c <= npix1; ++c) {
    flux[c] = 0.0;
    var[c] = 0.0;
    valid[c] = 0;
    const double x = order_table_x(t, c);
    // Columns outside the order's x range keep flux, var and valid at 0.
    if (x < t->xmin[o] || x > t->xmax[o]) continue;
    const double centre = order_table_row(t, trace_centre(t, o, x));
    const double lo = centre + lo_rows, hi = centre + hi_rows;
    // Row j covers j - 1/2 .. j + 1/2; the slit must lie on the frame.
    if (lo < 0.5 || hi > npix2 + 0.5) continue;
    // These are the first and last rows that overlap lo..hi. For lo 10.3 and hi 14.8, j0 = 10 and
    // j1 = 15; row 10 counts 0.2 and row 15 counts 0.3.
    const int j0 = static_cast<int>(std::floor(lo + 0.5)), j1 = static_cast<int>(std::ceil(hi - 0.5));
    double sum = 0.0, variance = 0.0;
    for (int j = std::max(1, j0); j <= std::min(npix2, j1); ++j) {
      const double part = std::min(j + 0.5, hi) - std::max(j - 0.5, lo);
      if (part <= 0.0) continue;
      // The long cast keeps the row-major offset from overflowing int on large frames.
      const double v = pixels[static_cast<long>(j - 1) * npix1 + (c - 1)];
      sum += part * v;
      // Each pixel enters the sum scaled by part, so its variance is scaled by part squared.
      variance += part * part * (gain * std::max(v, 0.0) + ron2) / gain2;
    }
    flux[c] = sum;
    var[c] = variance;
    valid[c] = 1;
  }
}
