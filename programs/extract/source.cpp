/* source_place, source_offset: the source along the slit (extract.h). */
#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/median/median.h"
#include "programs/extract/extract.h"

namespace {

const double kBin = 0.25;          // rows: bins of the summed profile
const double kFineBin = 0.05;      // rows: bins of the centroid
const double kSignificance = 10.0; // of a point source's peak, in its noise
const double kPointWidth = 0.4;    // the widest point source, in slit heights
const double kContrast = 2.0;      // a point source's peak over the lowest level beside it, at least
const double kWhole = 0.99;        // where the slit passes this share of the light and more, it passes it all
const double kClearPeak = 50.0;    // a peak this many times its noise needs no more columns
const int kEvery = 16;             // the profiles are summed over every kEvery-th usable column...
const int kFewColumns = 256;       // ...or every column of an order with fewer usable ones
const int kPasses = 50;            // of the windowed centroid, at most...
const double kStill = 1e-4;        // ...until it moves less than this (rows)

/* The window's offsets: from lo - margin to hi + margin. */
double window_from(const OrderGeometry *g) { return g->lo - kWindowMargin; }
double window_to(const OrderGeometry *g) { return g->hi + kWindowMargin; }

/* The window's pixels binned by offset: per bin of width bin from from,
   the median of its pixels (counted, then placed, then selected: a
   cosmic-ray hit moves no bin), their number, their mean offset and the
   sum of their model variances, over every step-th usable column. */
struct Bins {
  std::vector<double> level, place, variance;
  std::vector<int> count;
};

Bins binned_medians(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, double from, double bin, int nb,
                    int step) {
  Bins b;
  b.level.assign(nb, 0.0);
  b.place.assign(nb, 0.0);
  b.variance.assign(nb, 0.0);
  b.count.assign(nb, 0);
  auto bin_of = [&](int c, int k) {
    return std::min(nb - 1, std::max(0, static_cast<int>((g->r0[c] + k - g->yc[c] - from) / bin)));
  };
  std::vector<int> columns;
  for (int c = 1, n = 0; c <= f->npix1; ++c)
    if (g->usable[c] && n++ % step == 0) columns.push_back(c);
  for (int c : columns)
    for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) {
      const int i = bin_of(c, k);
      ++b.count[i];
      b.place[i] += g->r0[c] + k - g->yc[c];
      b.variance[i] += pixel_variance(f, w->data[c][k] + w->rest[c][k]);
    }
  std::vector<int> first(nb + 1, 0);
  for (int i = 0; i < nb; ++i) first[i + 1] = first[i] + b.count[i];
  std::vector<double> values(first[nb] + 1);
  std::vector<int> filled(first.begin(), first.end() - 1);
  for (int c : columns)
    for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) values[1 + filled[bin_of(c, k)]++] = w->data[c][k];
  for (int i = 0; i < nb; ++i)
    if (b.count[i] > 0) {
      b.level[i] = dmedian_select(&values[first[i]], b.count[i]);
      b.place[i] /= b.count[i];
    }
  return b;
}

int sampling_step(const OrderGeometry *g) { return g->nusable >= kFewColumns ? kEvery : 1; }

/* Where the profile crosses level on the way from bin peak in steps of
   dir; the window's end when it never does. */
double crossing(const std::vector<double> &v, int peak, int dir, double level, bool *found) {
  for (int b = peak; b + dir >= 0 && b + dir < static_cast<int>(v.size()); b += dir)
    if (v[b + dir] < level) {
      *found = true;
      return b + dir * (v[b] - level) / (v[b] - v[b + dir]);
    }
  *found = false;
  return dir < 0 ? 0.0 : v.size() - 1.0;
}

/* The source's place from the pixels of every step-th column; false when
   the profile's peak does not stand kClearPeak times its noise above its
   lowest level. */
bool place_from(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, double aperture, int step,
                SourcePlace *p) {
  const double from = window_from(g), to = window_to(g);
  const int nb = static_cast<int>(std::ceil((to - from) / kBin)) + 1;
  const Bins b = binned_medians(f, g, w, from, kBin, nb, step);
  // The medians, empty bins (offsets no pixel centre reached) between
  // their neighbours, and their noise (1.2533 times a mean's).  The
  // order's signal is the medians' sum over its pixels.
  std::vector<double> mean(nb, 0.0), sigma(nb, 0.0);
  int last = -1;
  p->signal = p->noise = 0.0;
  for (int i = 0; i < nb; ++i) {
    if (b.count[i] == 0) continue;
    mean[i] = b.level[i];
    sigma[i] = 1.2533 * std::sqrt(b.variance[i]) / b.count[i];
    p->signal += step * mean[i] * b.count[i];
    p->noise += step * b.variance[i];
    for (int e = last + 1; e < i; ++e) {
      mean[e] = last < 0 ? mean[i] : mean[last] + (mean[i] - mean[last]) * (e - last) / (i - last);
      sigma[e] = sigma[i];
    }
    last = i;
  }
  for (int e = last + 1; e < nb && last >= 0; ++e) {
    mean[e] = mean[last];
    sigma[e] = sigma[last];
  }
  p->noise = std::sqrt(p->noise);
  std::vector<double> smooth(mean);
  for (int i = 1; i + 1 < nb; ++i) smooth[i] = 0.25 * mean[i - 1] + 0.5 * mean[i] + 0.25 * mean[i + 1];

  // The lowest level and the peak where the slit passes all the light of
  // a source that fills it (99%: clear of the blurred edges).
  int in_lo = nb, in_hi = -1;
  for (int i = 0; i < nb; ++i)
    if (slit_light(g, from + (i + 0.5) * kBin) > kWhole) {
      in_lo = std::min(in_lo, i);
      in_hi = std::max(in_hi, i);
    }
  if (in_hi < in_lo) in_lo = in_hi = nb / 2;
  int peak = in_lo;
  double lowest = smooth[in_lo];
  for (int i = in_lo; i <= in_hi; ++i) {
    lowest = std::min(lowest, smooth[i]);
    if (smooth[i] > smooth[peak]) peak = i;
  }
  const double half = lowest + 0.5 * (smooth[peak] - lowest);
  bool left_found, right_found;
  const double left = crossing(smooth, peak, -1, half, &left_found), right = crossing(smooth, peak, 1, half, &right_found);
  p->fwhm = (right - left) * kBin;
  p->centre = from + (0.5 * (left + right) + 0.5) * kBin;
  p->point = left_found && right_found && smooth[peak] - lowest > kSignificance * sigma[peak] &&
             smooth[peak] >= kContrast * lowest && p->fwhm <= kPointWidth * (g->hi - g->lo);
  if (p->point) {
    p->from = std::max(from, p->centre - aperture * p->fwhm);
    p->to = std::min(to, p->centre + aperture * p->fwhm);
  } else {
    p->centre = 0.0;
    p->fwhm = g->hi - g->lo;
    p->from = from;
    p->to = to;
  }
  return smooth[peak] - lowest > kClearPeak * sigma[peak];
}

}  // namespace

void source_place(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, double aperture, SourcePlace *p) {
  // Every sixteenth column of a bright order is enough; a faint one takes
  // every column.
  const int step = sampling_step(g);
  if (!place_from(f, g, w, aperture, step, p) && step > 1) place_from(f, g, w, aperture, 1, p);
}

double source_offset(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, const SourcePlace *p,
                     unsigned char **mask) {
  const double from = window_from(g), to = window_to(g);
  const int nb = static_cast<int>(std::ceil((to - from) / kFineBin)) + 1;
  Bins b;
  if (mask == nullptr) {
    b = binned_medians(f, g, w, from, kFineBin, nb, std::min(2, sampling_step(g)));
  } else {
    // The mean of each bin's pixels that the extraction kept.
    b.level.assign(nb, 0.0);
    b.place.assign(nb, 0.0);
    b.count.assign(nb, 0);
    for (int c = 1; c <= f->npix1; ++c) {
      if (!g->usable[c]) continue;
      int k0, k1;
      source_rows(g, p, c, &k0, &k1);
      for (int k = k0; k <= k1; ++k) {
        if (mask[c][k]) continue;
        const double s = g->r0[c] + k - g->yc[c];
        const int i = std::min(nb - 1, std::max(0, static_cast<int>((s - from) / kFineBin)));
        b.level[i] += w->data[c][k];
        b.place[i] += s;
        ++b.count[i];
      }
    }
    for (int i = 0; i < nb; ++i)
      if (b.count[i] > 0) {
        b.level[i] /= b.count[i];
        b.place[i] /= b.count[i];
      }
  }
  if (!p->point) {
    double total = 0.0, moment = 0.0;
    for (int i = 0; i < nb; ++i) {
      total += b.level[i] * b.count[i];
      moment += b.level[i] * b.count[i] * b.place[i];
    }
    return total > 0.0 ? moment / total : 0.0;
  }
  // The centroid in a Gaussian window of the source's width, moved onto
  // the centroid until it stands still.
  const double width = p->fwhm / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  double centre = p->centre;
  for (int pass = 0; pass < kPasses; ++pass) {
    double total = 0.0, moment = 0.0;
    for (int i = 0; i < nb; ++i) {
      if (b.count[i] == 0) continue;
      const double u = (b.place[i] - centre) / width, weight = std::exp(-0.5 * u * u) * b.level[i] * b.count[i];
      total += weight;
      moment += weight * b.place[i];
    }
    if (!(total > 0.0)) break;
    const double next = moment / total;
    const bool still = std::fabs(next - centre) < kStill;
    centre = next;
    if (still) break;
  }
  return centre;
}
