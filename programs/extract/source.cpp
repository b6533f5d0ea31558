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

/* The window's offsets: from lo - margin to hi + margin. */
double window_from(const OrderGeometry *g) { return g->lo - kWindowMargin; }
double window_to(const OrderGeometry *g) { return g->hi + kWindowMargin; }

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

}  // namespace

void source_place(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, double aperture, SourcePlace *p) {
  const double from = window_from(g), to = window_to(g);
  const int nb = static_cast<int>(std::ceil((to - from) / kBin)) + 1;
  // The pixels sorted into their bins (counted, then placed), so that
  // each bin's level is the median of its pixels: a cosmic-ray hit moves
  // no bin, however faint the source.
  std::vector<int> count(nb, 0), first(nb + 1, 0);
  std::vector<double> var(nb, 0.0);
  auto bin_of = [&](int c, int k) {
    return std::min(nb - 1, std::max(0, static_cast<int>((g->r0[c] + k - g->yc[c] - from) / kBin)));
  };
  p->noise = 0.0;
  for (int c = 1; c <= f->npix1; ++c) {
    if (!g->usable[c]) continue;
    for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) {
      const int b = bin_of(c, k);
      const double v = pixel_variance(f, w->data[c][k] + w->rest[c][k]);
      ++count[b];
      var[b] += v;
      p->noise += v;
    }
  }
  p->noise = std::sqrt(p->noise);
  for (int b = 0; b < nb; ++b) first[b + 1] = first[b] + count[b];
  std::vector<double> values(first[nb] + 1);
  std::vector<int> filled(first.begin(), first.end() - 1);
  for (int c = 1; c <= f->npix1; ++c) {
    if (!g->usable[c]) continue;
    for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) values[1 + filled[bin_of(c, k)]++] = w->data[c][k];
  }
  // The median of each bin and its noise (1.2533 times the mean's);
  // empty bins (offsets no pixel centre reached) between their
  // neighbours.  The order's signal is the medians' sum.
  std::vector<double> mean(nb, 0.0), sigma(nb, 0.0);
  int last = -1;
  p->signal = 0.0;
  for (int b = 0; b < nb; ++b) {
    if (count[b] == 0) continue;
    mean[b] = dmedian_select(&values[first[b]], count[b]);
    sigma[b] = 1.2533 * std::sqrt(var[b]) / count[b];
    p->signal += mean[b] * count[b];
    for (int e = last + 1; e < b; ++e) {
      mean[e] = last < 0 ? mean[b] : mean[last] + (mean[b] - mean[last]) * (e - last) / (b - last);
      sigma[e] = sigma[b];
    }
    last = b;
  }
  for (int e = last + 1; e < nb && last >= 0; ++e) {
    mean[e] = mean[last];
    sigma[e] = sigma[last];
  }
  std::vector<double> smooth(mean);
  for (int b = 1; b + 1 < nb; ++b) smooth[b] = 0.25 * mean[b - 1] + 0.5 * mean[b] + 0.25 * mean[b + 1];

  // The lowest level and the peak inside the slit, a row clear of its edges.
  const int in_lo = std::max(0, static_cast<int>(std::ceil((g->lo + 1.0 - from) / kBin))),
            in_hi = std::min(nb - 1, static_cast<int>(std::floor((g->hi - 1.0 - from) / kBin)));
  int peak = in_lo;
  double lowest = smooth[in_lo];
  for (int b = in_lo; b <= in_hi; ++b) {
    lowest = std::min(lowest, smooth[b]);
    if (smooth[b] > smooth[peak]) peak = b;
  }
  const double half = lowest + 0.5 * (smooth[peak] - lowest);
  bool left_found, right_found;
  const double left = crossing(smooth, peak, -1, half, &left_found), right = crossing(smooth, peak, 1, half, &right_found);
  p->fwhm = (right - left) * kBin;
  p->centre = from + (0.5 * (left + right) + 0.5) * kBin;
  p->point = left_found && right_found && smooth[peak] - lowest > kSignificance * sigma[peak] &&
             p->fwhm <= kPointWidth * (g->hi - g->lo);
  if (p->point) {
    p->from = std::max(from, p->centre - aperture * p->fwhm);
    p->to = std::min(to, p->centre + aperture * p->fwhm);
  } else {
    p->centre = 0.0;
    p->fwhm = g->hi - g->lo;
    p->from = from;
    p->to = to;
  }
}

double source_offset(const RawFrame *f, const OrderGeometry *g, const OrderWindow *w, const SourcePlace *p) {
  const double from = window_from(g), to = window_to(g);
  const int nb = static_cast<int>(std::ceil((to - from) / kFineBin)) + 1;
  auto bin_of = [&](double s) { return std::min(nb - 1, std::max(0, static_cast<int>((s - from) / kFineBin))); };
  // Per fine bin the median of its pixels (counted, then placed, as in
  // source_place: a cosmic-ray hit moves no bin) and the mean offset of
  // its pixels, where the bin stands.
  std::vector<int> count(nb, 0), first(nb + 1, 0);
  std::vector<double> place(nb, 0.0);
  for (int c = 1; c <= f->npix1; ++c) {
    if (!g->usable[c]) continue;
    for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) {
      const double s = g->r0[c] + k - g->yc[c];
      ++count[bin_of(s)];
      place[bin_of(s)] += s;
    }
  }
  for (int b = 0; b < nb; ++b) first[b + 1] = first[b] + count[b];
  std::vector<double> values(first[nb] + 1), level(nb, 0.0);
  std::vector<int> filled(first.begin(), first.end() - 1);
  for (int c = 1; c <= f->npix1; ++c) {
    if (!g->usable[c]) continue;
    for (int k = 0; k <= g->r1[c] - g->r0[c]; ++k) values[1 + filled[bin_of(g->r0[c] + k - g->yc[c])]++] = w->data[c][k];
  }
  for (int b = 0; b < nb; ++b)
    if (count[b] > 0) {
      place[b] /= count[b];
      level[b] = dmedian_select(&values[first[b]], count[b]) * count[b];
    }
  if (!p->point) {
    double total = 0.0, moment = 0.0;
    for (int b = 0; b < nb; ++b) {
      total += level[b];
      moment += level[b] * place[b];
    }
    return total > 0.0 ? moment / total : 0.0;
  }
  // The centroid in a Gaussian window of the source's width, moved onto
  // the centroid until it stands still.
  const double width = p->fwhm / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  double centre = p->centre;
  for (int pass = 0; pass < 100; ++pass) {
    double total = 0.0, moment = 0.0;
    for (int b = 0; b < nb; ++b) {
      if (count[b] == 0) continue;
      const double u = (place[b] - centre) / width, weight = std::exp(-0.5 * u * u);
      total += weight * level[b];
      moment += weight * level[b] * place[b];
    }
    if (!(total > 0.0)) break;
    const double next = moment / total;
    const bool still = std::fabs(next - centre) < 1e-7;
    centre = next;
    if (still) break;
  }
  return centre;
}
