/* choose_lines: bright, isolated lines spread along an order
   (identify.h). */
#include <cmath>

#include "programs/identify/identify.h"

namespace {

/* Whether the peak p of order o has another peak within isolation
   columns (the peaks ascend in x). */
bool crowded_peak(const OrderPeaks *peaks, int o, int p, double isolation) {
  const Peak *q = peaks->peak[o];
  return (p > 1 && q[p].x - q[p - 1].x < isolation) || (p < peaks->npeak[o] && q[p + 1].x - q[p].x < isolation);
}

/* Whether catalogue line i has another line within isolation columns in
   order m at x, by the fit's slope there (the catalogue ascends). */
bool crowded_line(const Catalogue *cat, int i, const GratingFit *f, double x, double m, double isolation) {
  const double reach = isolation * std::fabs(grating_slope(f, x, m)) / m;
  return (i > 1 && cat->lambda[i] - cat->lambda[i - 1] < reach) ||
         (i < cat->n && cat->lambda[i + 1] - cat->lambda[i] < reach);
}

}  // namespace

int choose_lines(const Match *match, const int *kept, const double *resid, int n, int o, const OrderPeaks *peaks,
                 const Catalogue *cat, const GratingFit *f, double isolation, int nlines, Chosen *chosen,
                 int room) {
  const double first = peaks->first[o], span = peaks->last[o] - peaks->first[o] + 1.0;
  int count = 0;
  for (int s = 0; s < nlines && count < room; ++s) {
    const double lo = first - 0.5 + span * s / nlines, hi = first - 0.5 + span * (s + 1) / nlines;
    int best = 0;
    double height = 0.0;
    for (int k = 1; k <= n; ++k) {
      const Match &p = match[k];
      if (p.o != o || !kept[k] || p.x < lo || p.x >= hi) continue;
      const double h = peaks->peak[o][p.peak].height;
      if (best != 0 && h <= height) continue;
      if (crowded_peak(peaks, o, p.peak, isolation) || crowded_line(cat, p.line, f, p.x, p.m, isolation)) continue;
      best = k;
      height = h;
    }
    if (best != 0) chosen[++count] = Chosen{match[best], height, resid[best]};
  }
  return count;
}
