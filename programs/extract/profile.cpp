/* fit_profile, profile_shares: the source's profile along the slit (extract.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/lsq/lsq.h"
#include "numkit/median/median.h"
#include "programs/extract/extract.h"

namespace {

const double kKnotStep = 0.5;   // rows between knots...
const int kStepsPerRow = 2;     // ...a whole number of them per row
const int kBlockColumns = 64;   // columns fitted together at least
const double kBlockSignal = 300.0;  // signal-to-noise ratio a block needs
const double kClip = 8.0;       // sigma from the fit beyond which a block's pixel is left out...
const int kClipRounds = 1;      // ...in up to this many rounds
const double kEndPull = 0.1;    // towards 0 of the two outermost coefficients at either end
const double kPenalty = 1e-3;   // of the second differences, against the mean weight of a coefficient
const int kBand = 4;            // a cubic B-spline overlaps itself and the three after it

/* The four cubic B-splines that are not zero at t in [0, 1) of their
   interval. */
inline void cubic_bspline(double t, double *b) {
  const double u = 1.0 - t, t2 = t * t, t3 = t2 * t;
  b[0] = u * u * u / 6.0;
  b[1] = (3.0 * t3 - 6.0 * t2 + 4.0) / 6.0;
  b[2] = (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0;
  b[3] = t3 / 6.0;
}

/* The interval of offset s (its first B-spline) and the place in it. */
inline int knot_interval(const Profile *prof, double s, double *t) {
  const double x = (s - prof->from) / prof->step;
  const int j = std::min(std::max(static_cast<int>(std::floor(x)), 0), prof->nbasis - 4);
  *t = x - j;
  return j;
}

/* Solves a[0..n-1] x = b for a symmetric positive definite band matrix
   stored by its upper band, a[i][d] = A(i, i + d), d = 0..kBand-1, by
   Cholesky's method in place; x replaces b.  False when A is not
   positive definite. */
bool band_solve(std::vector<double> &a, std::vector<double> &b, int n) {
  auto at = [&](int i, int d) -> double & { return a[static_cast<std::size_t>(i) * kBand + d]; };
  for (int i = 0; i < n; ++i) {
    double sum = at(i, 0);
    for (int k = std::max(0, i - kBand + 1); k < i; ++k) sum -= at(k, i - k) * at(k, i - k);
    if (!(sum > 0.0)) return false;
    at(i, 0) = std::sqrt(sum);
    for (int j = i + 1; j < std::min(n, i + kBand); ++j) {
      double v = at(i, j - i);
      for (int k = std::max(0, j - kBand + 1); k < i; ++k) v -= at(k, i - k) * at(k, j - k);
      at(i, j - i) = v / at(i, 0);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int k = std::max(0, i - kBand + 1); k < i; ++k) b[i] -= at(k, i - k) * b[k];
    b[i] /= at(i, 0);
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i + 1; j < std::min(n, i + kBand); ++j) b[i] -= at(i, j - i) * b[j];
    b[i] /= at(i, 0);
  }
  return true;
}

/* The share of a column's light at offset s that a profile guessed from
   the source's place gives: a Gaussian of its width at its centre, or an
   even share over the slit for a source that fills it. */
double guessed_share(const OrderGeometry *g, const SourcePlace *p, double s) {
  if (!p->point) return 1.0 / (g->hi - g->lo);
  const double sigma = p->fwhm / (2.0 * std::sqrt(2.0 * std::log(2.0))), u = (s - p->centre) / sigma;
  return std::exp(-0.5 * u * u) / (std::sqrt(2.0 * 3.14159265358979323846) * sigma);
}

/* Legendre terms of column c over the profile's columns: p[1..n]. */
void column_terms(const Profile *prof, double c, double *p) {
  const double u = prof->umax > prof->umin ? (2.0 * c - prof->umin - prof->umax) / (prof->umax - prof->umin) : 0.0;
  if (prof->ncoef >= 2)
    dbasis_lege(u, p, prof->ncoef);
  else
    p[1] = 1.0;
}

/* One block's B-spline coefficients and how strongly the block's pixels
   constrain each (the diagonal of its normal matrix). */
struct BlockFit {
  double centre = 0.0;
  std::vector<double> coef, strength;
  bool empty = true;
};

/* One pixel of a block's fit: its first B-spline, the four B-splines'
   values, its share and its weight. */
struct FitPixel {
  int j;
  double b[4], y, weight;
};

/* The block's coefficients from its pixels (those not clipped), with the
   penalties; false when there is nothing to fit. */
bool solve_block(const std::vector<FitPixel> &pixels, const std::vector<unsigned char> &clipped, int n,
                 std::vector<double> &coef, std::vector<double> &strength) {
  std::vector<double> a(static_cast<std::size_t>(n) * kBand, 0.0), rhs(n, 0.0);
  for (std::size_t q = 0; q < pixels.size(); ++q) {
    if (clipped[q]) continue;
    const FitPixel &x = pixels[q];
    for (int i = 0; i < 4; ++i) {
      const double wb = x.weight * x.b[i];
      rhs[x.j + i] += wb * x.y;
      for (int l = i; l < 4; ++l) a[static_cast<std::size_t>(x.j + i) * kBand + (l - i)] += wb * x.b[l];
    }
  }
  strength.assign(n, 0.0);
  double mean = 0.0;
  int constrained = 0;
  for (int i = 0; i < n; ++i) {
    strength[i] = a[static_cast<std::size_t>(i) * kBand];
    if (strength[i] > 0.0) {
      mean += strength[i];
      ++constrained;
    }
  }
  if (constrained == 0) return false;
  // The penalty on second differences carries the coefficients that few
  // pixels constrain along with their neighbours; the outermost ones,
  // which the pixels reach only with their tails, lean towards 0, where
  // the source's rows end.
  mean /= constrained;
  const double lambda = kPenalty * mean, d2[3] = {1.0, -2.0, 1.0};
  for (int r = 0; r + 2 < n; ++r)
    for (int i = 0; i < 3; ++i)
      for (int l = i; l < 3; ++l) a[static_cast<std::size_t>(r + i) * kBand + (l - i)] += lambda * d2[i] * d2[l];
  for (int i : {0, 1, n - 2, n - 1}) a[static_cast<std::size_t>(i) * kBand] += kEndPull * mean;
  if (!band_solve(a, rhs, n)) return false;
  coef = rhs;
  return true;
}

BlockFit fit_block(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, const SourcePlace *p,
                   const Profile *prof, const std::vector<double> &nrm, unsigned char **mask, double **prior,
                   const ColumnSky *smooth_sky, int c0, int c1, int step) {
  const int n = prof->nbasis;
  BlockFit fit;
  std::vector<FitPixel> pixels;
  double columns = 0.0, at = 0.0;
  for (int c = c0; c <= c1; c += step) {
    if (!g->usable[c] || !(nrm[c] > 0.0)) continue;
    columns += 1.0;
    at += c;
    int k0, k1;
    source_rows(g, p, c, &k0, &k1);
    for (int k = k0; k <= k1; ++k) {
      if (mask != nullptr && mask[c][k]) continue;
      FitPixel x;
      double t;
      const double s = g->r0[c] + k - g->yc[c];
      x.j = knot_interval(prof, s, &t);
      cubic_bspline(t, x.b);
      // Weights from a model of the column (the smoothed sum's share,
      // the scattered light, the smoothed sky), never from its own pixels
      // or its own sky, whose noise would then bias the shares.
      const double expected = nrm[c] * (prior != nullptr ? prior[c][k] : guessed_share(g, p, s)) +
                              w->rest[c][k] - w->sky[c][k] + sky_at(&smooth_sky[c], s, w->light[c][k]);
      x.weight = nrm[c] * nrm[c] / pixel_variance(f, expected);
      x.y = w->data[c][k] / nrm[c];
      pixels.push_back(x);
    }
  }
  // Pixels further than kClip sigma from the fit (cosmic-ray hits that
  // no mask has caught yet) are left out and the block fitted again.
  std::vector<unsigned char> clipped(pixels.size(), 0);
  for (int round = 0; round <= kClipRounds; ++round) {
    if (!solve_block(pixels, clipped, n, fit.coef, fit.strength)) return fit;
    int more = 0;
    for (std::size_t q = 0; q < pixels.size() && round < kClipRounds; ++q) {
      const FitPixel &x = pixels[q];
      const double model =
          fit.coef[x.j] * x.b[0] + fit.coef[x.j + 1] * x.b[1] + fit.coef[x.j + 2] * x.b[2] + fit.coef[x.j + 3] * x.b[3];
      if (!clipped[q] && std::fabs(x.y - model) * std::sqrt(x.weight) > kClip) {
        clipped[q] = 1;
        ++more;
      }
    }
    if (more == 0) break;
  }
  fit.centre = at / columns;
  fit.empty = false;
  return fit;
}

}  // namespace

void fit_profile(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, const SourcePlace *p,
                 const double *norm, unsigned char **mask, double **prior, const ColumnSky *smooth_sky, int step,
                 int degree, Profile *prof) {
  prof->from = p->from;
  prof->step = kKnotStep;
  const int intervals = std::max(1, static_cast<int>(std::ceil((p->to - p->from) / kKnotStep)));
  prof->nbasis = intervals + 3;
  prof->ncoef = degree + 1;
  prof->a = dmatrix(1, prof->nbasis, 1, prof->ncoef);
  for (int i = 1; i <= prof->nbasis; ++i)
    for (int q = 1; q <= prof->ncoef; ++q) prof->a[i][q] = 0.0;
  prof->umin = prof->umax = 0.0;
  for (int c = 1; c <= f->npix1; ++c)
    if (g->usable[c]) {
      if (prof->umin == 0.0) prof->umin = c;
      prof->umax = c;
    }

  std::vector<double> nrm(f->npix1 + 1);
  smooth_along_x(g, norm, f->npix1, nrm.data());
  // Blocks of kBlockColumns, or wider where the signal is faint: each
  // block's summed counts stand kBlockSignal times their noise or more.
  const double span = prof->umax - prof->umin + 1.0, ratio = p->signal / p->noise;
  // A block reads 16 columns at least: with a step of more than 4 it is
  // wider than kBlockColumns.
  const int most = std::max(1, static_cast<int>(span / (kBlockColumns * std::max(1, step / 4))));
  const int nblocks = std::min(most, std::max(1, static_cast<int>(ratio * ratio / (kBlockSignal * kBlockSignal))));
  // A whole number of steps, so that every block reads the columns
  // umin, umin + step, ... that lie in it.
  const int width = (static_cast<int>(std::ceil(span / nblocks)) + step - 1) / step * step;
  std::vector<BlockFit> blocks;
  for (int c0 = static_cast<int>(prof->umin); c0 <= prof->umax; c0 += width) {
    BlockFit b = fit_block(f, g, w, p, prof, nrm, mask, prior, smooth_sky, c0, std::min(f->npix1, c0 + width - 1), step);
    if (!b.empty) blocks.push_back(b);
  }
  if (blocks.empty()) return;

  // Each coefficient a Legendre series over the blocks, weighted by how
  // strongly each block constrains it, with at most as many terms as
  // blocks constrain it.
  const int nb = static_cast<int>(blocks.size());
  double *x = dvector(1, nb), *y = dvector(1, nb), *sig = dvector(1, nb), *a = dvector(1, prof->ncoef);
  int *ia = ivector(1, prof->ncoef);
  double **covar = dmatrix(1, prof->ncoef, 1, prof->ncoef);
  for (int i = 0; i < prof->nbasis; ++i) {
    int m = 0;
    double sw = 0.0, swy = 0.0;
    for (const BlockFit &b : blocks) {
      if (!(b.strength[i] > 0.0)) continue;
      ++m;
      x[m] = prof->umax > prof->umin ? (2.0 * b.centre - prof->umin - prof->umax) / (prof->umax - prof->umin) : 0.0;
      y[m] = b.coef[i];
      sig[m] = 1.0 / std::sqrt(b.strength[i]);
      sw += b.strength[i];
      swy += b.strength[i] * b.coef[i];
    }
    if (m == 0) continue;
    // Two blocks or more for each term.
    const int terms = std::min(prof->ncoef, (m + 1) / 2);
    if (terms < 2) {
      prof->a[i + 1][1] = swy / sw;
      continue;
    }
    for (int q = 1; q <= terms; ++q) ia[q] = 1;
    double chisq;
    lfit(x, y, sig, m, a, ia, terms, covar, &chisq, dbasis_lege);
    for (int q = 1; q <= terms; ++q) prof->a[i + 1][q] = a[q];
  }
  free_dmatrix(covar, 1, prof->ncoef, 1, prof->ncoef);
  free_ivector(ia, 1, prof->ncoef);
  free_dvector(a, 1, prof->ncoef);
  free_dvector(sig, 1, nb);
  free_dvector(y, 1, nb);
  free_dvector(x, 1, nb);
}

void free_profile(Profile *prof) { free_dmatrix(prof->a, 1, prof->nbasis, 1, prof->ncoef); }

int profile_shares(const Profile *prof, const OrderGeometry *g, const SourcePlace *p, int c, double *work,
                   double *share) {
  double terms[ORDER_TABLE_MAX_COEF + 1];
  column_terms(prof, c, terms);
  for (int i = 1; i <= prof->nbasis; ++i) {
    double v = 0.0;
    for (int q = 1; q <= prof->ncoef; ++q) v += prof->a[i][q] * terms[q];
    work[i] = v;
  }
  double total = 0.0;
  int k0, k1;
  source_rows(g, p, c, &k0, &k1);
  for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) share[k] = 0.0;
  if (k1 < k0) return 0;
  // The rows lie a whole number of knot steps apart (two per row): every
  // row of the column falls at the same place in its interval, two
  // intervals on from the row before.
  double t, b[4];
  const int j0 = knot_interval(prof, g->r0[c] + k0 - g->yc[c], &t);
  cubic_bspline(t, b);
  for (int k = k0; k <= k1; ++k) {
    const int j = std::min(j0 + kStepsPerRow * (k - k0), prof->nbasis - 4);
    const double *a = work + j + 1;
    share[k] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    total += share[k];
  }
  if (!(total > 0.0)) return 0;
  for (int k = k0; k <= k1; ++k) share[k] /= total;
  return 1;
}

