/* match_lines: peaks paired with catalogue lines by a fit (identify.h). */
#include <cmath>

#include "numkit/core/arrays.h"

#include "programs/identify/identify.h"

namespace {

/* The one catalogue line within tol columns of the peak at x in order m,
   or 0 when none or several. */
int only_line(const Catalogue *cat, const GratingFit *f, double x, double m, double tol) {
  const double at = grating_value(f, x, m), reach = tol * std::fabs(grating_slope(f, x, m));
  int end;
  const int first = catalogue_range(cat, (at - reach) / m, (at + reach) / m, &end);
  return end - first == 1 ? first : 0;
}

}  // namespace

int match_lines(const OrderPeaks *peaks, const Catalogue *cat, const GratingFit *f, double reach, double tol,
                Match *match, int room) {
  int *shared = ivector(1, room);
  int n = 0;
  for (int o = 1; o <= peaks->norders; ++o) {
    const double m = peaks->m[o];
    if (!(m > 0.0)) continue;
    const int start = n;
    for (int p = 1; p <= peaks->npeak[o] && n < room; ++p) {
      const double x = peaks->peak[o][p].x;
      if (std::fabs(x - f->centre) > reach) continue;
      const int line = only_line(cat, f, x, m, tol);
      if (line == 0) continue;
      match[++n] = Match{o, p, line, x, cat->lambda[line], m};
    }
    // A line claimed by two peaks of the order is given to neither.
    for (int k = start + 1; k <= n; ++k) shared[k] = 0;
    for (int k = start + 1; k <= n; ++k)
      for (int j = k + 1; j <= n; ++j)
        if (match[j].line == match[k].line) shared[k] = shared[j] = 1;
    int kept = start;
    for (int k = start + 1; k <= n; ++k)
      if (!shared[k]) match[++kept] = match[k];
    n = kept;
  }
  free_ivector(shared, 1, room);
  return n;
}
