/* vote_grid, vote_prior: the vote over m lambda at the centre and the
   dispersion (identify.h). */
#include <algorithm>
#include <climits>
#include <cmath>

#include "numkit/core/arrays.h"
#include "programs/identify/identify.h"

namespace {

/* A count as an int, capped at INT_MAX. */
int capped(double count) { return count >= INT_MAX ? INT_MAX : static_cast<int>(count); }

}  // namespace

double vote_grid(const Prior *prior, double reach, int *ncells_mlambda, int *ncells_dispersion) {
  const double cell = std::fabs(prior->dispersion);
  *ncells_mlambda = std::max(1, capped(std::ceil(2.0 * prior->tol_mlambda * prior->mlambda / cell)));
  // A step of the dispersion moves m lambda at the reach by a cell at
  // most: a true pair there then still meets its neighbours in the cell
  // or the next.
  const double half_steps = std::ceil(prior->tol_dispersion * reach);
  *ncells_dispersion = capped(2.0 * half_steps + 1.0);
  return static_cast<double>(*ncells_mlambda) * *ncells_dispersion;
}

void vote_prior(const OrderPeaks *peaks, const Catalogue *cat, double centre, double reach, const Prior *prior,
                Vote *v) {
  int nk, nd;
  vote_grid(prior, reach, &nk, &nd);
  const double cell = std::fabs(prior->dispersion);
  const double kmin = prior->mlambda * (1.0 - prior->tol_mlambda), kmax = kmin + nk * cell;
  const double dlo = prior->dispersion - prior->tol_dispersion * std::fabs(prior->dispersion);
  const double dstep = nd > 1 ? 2.0 * prior->tol_dispersion * std::fabs(prior->dispersion) / (nd - 1) : 0.0;
  const double dhi = dlo + (nd - 1) * dstep;
  const long ncells = static_cast<long>(nk) * nd;
  int *hist = ivector(0, ncells - 1);
  for (long k = 0; k < ncells; ++k) hist[k] = 0;
  long total = 0;
  for (int o = 1; o <= peaks->norders; ++o) {
    const double m = peaks->m[o];
    if (!(m > 0.0)) continue;
    for (int p = 1; p <= peaks->npeak[o]; ++p) {
      const double du = peaks->peak[o][p].x - centre;
      if (std::fabs(du) > reach) continue;
      // The m lambda this peak may have, over every trial dispersion.
      const double lo = kmin + std::min(dlo * du, dhi * du), hi = kmax + std::max(dlo * du, dhi * du);
      // Cell (d, k) of a pair: k = floor(a - d s); the histogram runs
      // along the dispersion fastest, where a pair's cells lie.
      const double s = dstep * du / cell;
      int end;
      for (int i = catalogue_range(cat, lo / m, hi / m, &end); i < end; ++i) {
        const double a = (m * cat->lambda[i] - dlo * du - kmin) / cell;
        for (int d = 0; d < nd; ++d) {
          const double k = std::floor(a - d * s);
          if (k < 0.0 || k >= nk) continue;
          ++hist[static_cast<long>(k) * nd + d];
          ++total;
        }
      }
    }
  }
  long best = 0;
  for (long k = 1; k < ncells; ++k)
    if (hist[k] > hist[best]) best = k;
  v->votes = hist[best];
  v->background = static_cast<double>(total) / ncells;
  v->significance = 2.0 * (std::sqrt(v->votes + 0.375) - std::sqrt(v->background + 0.375));
  v->dispersion = dlo + static_cast<double>(best % nd) * dstep;
  v->mlambda = kmin + (static_cast<double>(best / nd) + 0.5) * cell;
  v->ncells_mlambda = nk;
  v->ncells_dispersion = nd;
  free_ivector(hist, 0, ncells - 1);
}
