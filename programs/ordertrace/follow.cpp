/* follow_order: one order followed column by column (ordertrace.h). */
#include <algorithm>
#include <cmath>

#include "numkit/core/arrays.h"
#include "programs/ordertrace/ordertrace.h"

namespace {

const int kWindow = 3;          // rows on each side of an edge's prediction
const int kReach = kWindow + 3; // rows fetched beyond the predicted edges
const int kLine = 24;           // good centres the prediction's straight line runs through
const int kMaxGap = 32;         // columns in a row that are not good before the walk ends
const double kHeightSlack = 2.0;

/* Rows lo..hi of column c as the median of columns c-1, c, c+1 (those on
   the frame), into v[lo..hi]. */
void median_column(const FlatFrame *f, int c, int lo, int hi, double *v) {
  const int c0 = std::max(1, c - 1), c1 = std::min(f->npix1, c + 1);
  for (int r = lo; r <= hi; ++r) {
    const float *row = f->pixels + static_cast<long long>(r - 1) * f->npix1;
    double a = row[c0 - 1], b = row[c - 1], d = row[c1 - 1];
    if (a > b) std::swap(a, b);
    if (b > d) std::swap(b, d);
    if (a > b) std::swap(a, b);
    v[r] = b;
  }
}

/* The centroid of sign * (v[j+1] - v[j]) at j + 1/2 over the differences
   within kWindow rows of the edge, taken twice from the prediction; the
   edge's height is their sum, *spread their second moment about the
   centroid.  False when the sum is not above 0. */
bool edge_at(const double *v, double predicted, int sign, double *place, double *height, double *spread) {
  double e = predicted, sum = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const int j0 = static_cast<int>(std::ceil(e - kWindow - 0.5)), j1 = static_cast<int>(std::floor(e + kWindow - 0.5));
    double moment = 0.0;
    sum = 0.0;
    for (int j = j0; j <= j1; ++j) {
      const double d = sign * (v[j + 1] - v[j]);
      sum += d;
      moment += d * (j + 0.5);
    }
    if (!(sum > 0.0)) return false;
    e = moment / sum;
    if (std::fabs(e - predicted) > 1.5) return false;
  }
  const int j0 = static_cast<int>(std::ceil(e - kWindow - 0.5)), j1 = static_cast<int>(std::floor(e + kWindow - 0.5));
  double second = 0.0;
  for (int j = j0; j <= j1; ++j) second += sign * (v[j + 1] - v[j]) * (j + 0.5 - e) * (j + 0.5 - e);
  *place = e;
  *height = sum;
  *spread = second / sum;
  return true;
}

/* The straight line through the last good centres of the walk (the
   newest up to kLine of them), evaluated at column c. */
struct Recent {
  double c[kLine], y[kLine];
  int n = 0, next = 0;
  void add(double column, double centre) {
    c[next] = column;
    y[next] = centre;
    next = (next + 1) % kLine;
    n = std::min(n + 1, kLine);
  }
  double predict(double column) const {
    double sc = 0.0, sy = 0.0;
    for (int k = 0; k < n; ++k) {
      sc += c[k];
      sy += y[k];
    }
    const double mc = sc / n, my = sy / n;
    double scc = 0.0, scy = 0.0;
    for (int k = 0; k < n; ++k) {
      scc += (c[k] - mc) * (c[k] - mc);
      scy += (c[k] - mc) * (y[k] - my);
    }
    return scc > 0.0 ? my + scy / scc * (column - mc) : my;
  }
};

/* Walks from column start in steps of dir until the frame or kMaxGap ends
   it; recent holds the line to predict from and is updated. */
void walk(const FlatFrame *f, const SlitImage *image, int start, int dir, double significance, Recent recent,
          double *v, FollowedOrder *out) {
  const double half_lo = image->lo - 0.5 * (image->lo + image->hi), half_hi = image->hi - 0.5 * (image->lo + image->hi);
  const double least = significance * std::sqrt(2.0) * image->pixel_noise;
  int gap = 0;
  for (int c = start; c >= 1 && c <= f->npix1; c += dir) {
    const double p = recent.predict(c);
    const int lo = static_cast<int>(std::floor(p + half_lo)) - kReach, hi = static_cast<int>(std::ceil(p + half_hi)) + kReach;
    if (lo < 1 || hi > f->npix2) break;
    median_column(f, c, lo, hi, v);
    double e_lo, e_hi, h_lo, h_hi, m_lo, m_hi;
    const bool found =
        edge_at(v, p + half_lo, 1, &e_lo, &h_lo, &m_lo) && edge_at(v, p + half_hi, -1, &e_hi, &h_hi, &m_hi);
    if (found && h_lo > least && h_hi > least &&
        std::fabs((e_hi - e_lo) - (image->hi - image->lo)) < kHeightSlack) {
      out->good[c] = 1;
      out->lo[c] = e_lo;
      out->spread[c] = 0.5 * (m_lo + m_hi);
      out->hi[c] = e_hi;
      out->centre[c] = 0.5 * (e_lo + e_hi);
      recent.add(c, out->centre[c]);
      gap = 0;
    } else if (++gap > kMaxGap) {
      break;
    }
  }
}

}  // namespace

void alloc_followed_order(FollowedOrder *f, int npix1) {
  f->good = ivector(1, npix1);
  f->centre = dvector(1, npix1);
  f->lo = dvector(1, npix1);
  f->hi = dvector(1, npix1);
  f->spread = dvector(1, npix1);
}

void free_followed_order(FollowedOrder *f, int npix1) {
  free_dvector(f->spread, 1, npix1);
  free_dvector(f->hi, 1, npix1);
  free_dvector(f->lo, 1, npix1);
  free_dvector(f->centre, 1, npix1);
  free_ivector(f->good, 1, npix1);
}

void follow_order(const FlatFrame *f, const SlitImage *image, int c_start, double significance, FollowedOrder *out) {
  for (int c = 1; c <= f->npix1; ++c) {
    out->good[c] = 0;
    out->centre[c] = out->lo[c] = out->hi[c] = out->spread[c] = 0.0;
  }
  double *v = dvector(1, f->npix2);
  Recent start;
  start.add(c_start, 0.5 * (image->lo + image->hi));
  walk(f, image, c_start, 1, significance, start, v, out);
  // Leftward from the good centres nearest the start.
  Recent left;
  for (int c = std::min(f->npix1, c_start + kLine - 1); c >= c_start; --c)
    if (out->good[c]) left.add(c, out->centre[c]);
  if (left.n == 0) left = start;
  walk(f, image, c_start - 1, -1, significance, left, v, out);
  free_dvector(v, 1, f->npix2);
  out->first = out->last = out->ngood = 0;
  for (int c = 1; c <= f->npix1; ++c) {
    if (!out->good[c]) continue;
    if (out->first == 0) out->first = c;
    out->last = c;
    ++out->ngood;
  }
}
