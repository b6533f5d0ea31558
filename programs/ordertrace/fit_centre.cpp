/* fit_centre: the centre's Legendre series with rejection (ordertrace.h). */
#include <cmath>

#include "numkit/core/arrays.h"
#include "numkit/lsq/lsq.h"
#include "numkit/median/median.h"
#include "programs/ordertrace/ordertrace.h"

namespace {

const int kRounds = 10;

/* The median of the measured edges about the fitted centre, in rows, over
   the kept columns. */
double median_edge(const double *edge, const int *columns, const int *kept, const double *fit, int n) {
  double *w = dvector(1, n);
  int m = 0;
  for (int i = 1; i <= n; ++i)
    if (kept[i]) w[++m] = edge[columns[i]] - fit[i];
  const double median = dmedian_select(w, m);
  free_dvector(w, 1, n);
  return median;
}

}  // namespace

int fit_centre(const FollowedOrder *followed, int npix1, double reject, OrderTable *t, int o) {
  const int n = followed->ngood, ma = t->ncoef;
  const double xmin = order_table_x(t, followed->first), xmax = order_table_x(t, followed->last);
  int *columns = ivector(1, n), *kept = ivector(1, n), *ia = ivector(1, ma);
  double *u = dvector(1, n), *y = dvector(1, n), *fit = dvector(1, n);
  double *ku = dvector(1, n), *ky = dvector(1, n), *sig = dvector(1, n), *a = dvector(1, ma);
  double **covar = dmatrix(1, ma, 1, ma);
  int i = 0;
  for (int c = 1; c <= npix1; ++c) {
    if (!followed->good[c]) continue;
    ++i;
    columns[i] = c;
    kept[i] = 1;
    u[i] = (2.0 * order_table_x(t, c) - xmin - xmax) / (xmax - xmin);
    y[i] = order_table_y(t, followed->centre[c]);
    sig[i] = 1.0;
  }
  for (int k = 1; k <= ma; ++k) ia[k] = 1;
  int nkept = n, rejected = 0;
  double rms = 0.0;
  for (int round = 0;; ++round) {
    int m = 0;
    for (int k = 1; k <= n; ++k)
      if (kept[k]) {
        ++m;
        ku[m] = u[k];
        ky[m] = y[k];
      }
    double chisq;
    lfit(ku, ky, sig, m, a, ia, ma, covar, &chisq, dbasis_lege);
    double p[ORDER_TABLE_MAX_COEF + 1], sum = 0.0;
    for (int k = 1; k <= n; ++k) {
      dbasis_lege(u[k], p, ma);
      fit[k] = 0.0;
      for (int j = 1; j <= ma; ++j) fit[k] += a[j] * p[j];
      if (kept[k]) sum += (y[k] - fit[k]) * (y[k] - fit[k]);
    }
    rms = std::sqrt(sum / (m > ma ? m - ma : 1));
    int out = 0;
    for (int k = 1; k <= n; ++k)
      if (kept[k] && std::fabs(y[k] - fit[k]) > reject * rms) ++out;
    if (out == 0 || nkept - out < 3 * ma || round == kRounds) break;
    for (int k = 1; k <= n; ++k)
      if (kept[k] && std::fabs(y[k] - fit[k]) > reject * rms) kept[k] = 0;
    nkept -= out;
    rejected += out;
  }
  // The loop ends right after a fit, so a holds the fit of the kept
  // columns.
  t->xmin[o] = xmin;
  t->xmax[o] = xmax;
  for (int j = 1; j <= ma; ++j) t->coef[o][j] = a[j];
  t->rms[o] = rms;
  t->nfit[o] = nkept;
  // Fitted centres in rows, for the edges.
  for (int k = 1; k <= n; ++k) fit[k] = order_table_row(t, fit[k]);
  t->edge_lo[o] = median_edge(followed->lo, columns, kept, fit, n) * t->step[1];
  t->edge_hi[o] = median_edge(followed->hi, columns, kept, fit, n) * t->step[1];
  // The second moment of a blurred step's differences: the blur's
  // variance plus 1/6, that of the two pixel boxes (the pixels' own
  // integration and the differencing).
  for (int k = 1; k <= n; ++k) fit[k] = 0.0;
  const double spread = median_edge(followed->spread, columns, kept, fit, n);
  t->edge_width[o] = std::sqrt(std::fmax(spread - 1.0 / 6.0, 0.0)) * t->step[1];
  free_dmatrix(covar, 1, ma, 1, ma);
  free_dvector(a, 1, ma);
  free_dvector(sig, 1, n);
  free_dvector(ky, 1, n);
  free_dvector(ku, 1, n);
  free_dvector(fit, 1, n);
  free_dvector(y, 1, n);
  free_dvector(u, 1, n);
  free_ivector(ia, 1, ma);
  free_ivector(kept, 1, n);
  free_ivector(columns, 1, n);
  return rejected;
}
