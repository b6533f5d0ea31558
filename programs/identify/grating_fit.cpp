/* grating_value, grating_slope, fit_grating: m lambda as a low-order
   polynomial in x and m (identify.h). */
#include <algorithm>
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/lsq/lsq.h"
#include "numkit/median/median.h"
#include "numkit/svd/svd.h"
#include "programs/identify/identify.h"

namespace {

const int kRounds = 10;
const double kSigmaFloor = 0.02;      // columns: below it, the rejection would cut the centres' own noise
const double kSingular = 1e-12;       // of the largest singular value: a term no line constrains

/* The basis at (x, m): p[1..(nx+1)(nm+1)], p[j (nm+1) + i + 1] =
   P_j(u) P_i(v). */
void basis(const GratingFit *f, double x, double m, double *p) {
  double pu[GRATING_MAX_X + 1], pv[GRATING_MAX_M + 1];
  const double u = (x - f->centre) / f->half_x, v = (m - f->m_mid) / f->half_m;
  // The Legendre basis writes two terms at the least.
  dbasis_lege(u, pu, std::max(2, f->nx + 1));
  dbasis_lege(v, pv, std::max(2, f->nm + 1));
  for (int j = 0; j <= f->nx; ++j)
    for (int i = 0; i <= f->nm; ++i) p[j * (f->nm + 1) + i + 1] = pu[j + 1] * pv[i + 1];
}

int terms(const GratingFit *f) { return (f->nx + 1) * (f->nm + 1); }

/* The fit through the kept lines, by the singular value decomposition. */
void solve(const Match *match, const int *kept, int n, GratingFit *f) {
  const int ma = terms(f);
  int nk = 0;
  for (int k = 1; k <= n; ++k) nk += kept[k];
  double **a = dmatrix(1, nk, 1, ma), **v = dmatrix(1, ma, 1, ma);
  double *w = dvector(1, ma), *b = dvector(1, nk), *x = dvector(1, ma);
  int r = 0;
  for (int k = 1; k <= n; ++k) {
    if (!kept[k]) continue;
    ++r;
    basis(f, match[k].x, match[k].m, a[r]);
    b[r] = match[k].m * match[k].lambda;
  }
  dsvdcmp(a, nk, ma, w, v);
  double wmax = 0.0;
  for (int j = 1; j <= ma; ++j) wmax = std::max(wmax, w[j]);
  for (int j = 1; j <= ma; ++j)
    if (w[j] < kSingular * wmax) w[j] = 0.0;
  dsvd_solve(a, w, v, nk, ma, b, x);
  for (int j = 0; j <= f->nx; ++j)
    for (int i = 0; i <= f->nm; ++i) f->a[j][i] = x[j * (f->nm + 1) + i + 1];
  free_dvector(x, 1, ma);
  free_dvector(b, 1, nk);
  free_dvector(w, 1, ma);
  free_dmatrix(v, 1, ma, 1, ma);
  free_dmatrix(a, 1, nk, 1, ma);
}

}  // namespace

double grating_value(const GratingFit *f, double x, double m) {
  double p[GRATING_MAX_X * GRATING_MAX_M + 1];
  basis(f, x, m, p);
  double sum = 0.0;
  for (int j = 0; j <= f->nx; ++j)
    for (int i = 0; i <= f->nm; ++i) sum += f->a[j][i] * p[j * (f->nm + 1) + i + 1];
  return sum;
}

double grating_slope(const GratingFit *f, double x, double m) {
  return grating_value(f, x + 0.5, m) - grating_value(f, x - 0.5, m);
}

int fit_grating(const Match *match, int n, double reject, GratingFit *f, int *kept, double *resid, double *sigma,
                double *rms) {
  double *work = dvector(1, n);
  for (int k = 1; k <= n; ++k) kept[k] = 1;
  int nkept = n;
  for (int round = 0;; ++round) {
    solve(match, kept, n, f);
    int m = 0;
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) {
      const Match &p = match[k];
      resid[k] = (p.m * p.lambda - grating_value(f, p.x, p.m)) / grating_slope(f, p.x, p.m);
      if (kept[k]) {
        work[++m] = std::fabs(resid[k]);
        sum += resid[k] * resid[k];
      }
    }
    *rms = std::sqrt(sum / m);
    *sigma = 1.4826 * dmedian_select(work, m);
    const double limit = reject * std::max(*sigma, kSigmaFloor);
    int changed = 0, now = 0;
    for (int k = 1; k <= n; ++k) {
      const int keep = std::fabs(resid[k]) <= limit;
      changed += keep != kept[k];
      now += keep;
    }
    // Stop with the fit of the set it was made from.
    if (changed == 0 || now < terms(f) || round == kRounds) break;
    for (int k = 1; k <= n; ++k) kept[k] = std::fabs(resid[k]) <= limit;
    nkept = now;
  }
  free_dvector(work, 1, n);
  return nkept;
}
