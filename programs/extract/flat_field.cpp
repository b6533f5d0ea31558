/*
 * flat_sensitivity, calibrate_rows: the detector's calibration in extract
 * (flat_field.h).
 */
#include "programs/extract/flat_field.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

const int kFlatReach = 24, kFlatRows = 12;
const double kFlatLight = 0.2, kLeastSensitivity = 0.5, kMostSensitivity = 2.0;

namespace {

/* The least-squares weights of a quadratic through 2m + 1 equally spaced
   points k = -m..m, evaluated at t: value(t) = sum over k of w[k + m]
   y[k], from the orthogonal polynomials 1, k and k^2 - m (m + 1) / 3. */
std::vector<double> quadratic_weights(int m, double t) {
  const int n = 2 * m + 1;
  const double mean2 = m * (m + 1.0) / 3.0;
  double s2 = 0.0, s4 = 0.0;
  for (int k = -m; k <= m; ++k) {
    s2 += static_cast<double>(k) * k;
    s4 += (k * k - mean2) * (k * k - mean2);
  }
  std::vector<double> w(n);
  for (int k = -m; k <= m; ++k) w[k + m] = 1.0 / n + t * k / s2 + (t * t - mean2) * (k * k - mean2) / s4;
  return w;
}

/* The smooth light of one row, row[0..n-1], into smooth[0..n-1]. */
void smooth_row(const float *row, int n, int m, const std::vector<std::vector<double>> &weights, float *smooth) {
  for (int c = 0; c < n; ++c) {
    const int centre = std::min(std::max(c, m), n - 1 - m);  // the window's middle column
    const std::vector<double> &w = weights[c - centre + m];
    double v = 0.0;
    for (int k = -m; k <= m; ++k) v += w[k + m] * row[centre + k];
    smooth[c] = static_cast<float>(v);
  }
}

/* The brightest of values[0..n-1] (stride apart) within reach of each,
   into most[0..n-1]: a running maximum that ignores values that are not
   numbers. */
void running_max(const float *values, int n, long stride, int reach, float *most) {
  std::deque<int> best;  // indices whose values fall along the deque
  int next = 0;
  for (int i = 0; i < n; ++i) {
    for (; next < n && next <= i + reach; ++next) {
      const float v = values[next * stride];
      if (std::isnan(v)) continue;
      while (!best.empty() && values[best.back() * stride] <= v) best.pop_back();
      best.push_back(next);
    }
    while (!best.empty() && best.front() < i - reach) best.pop_front();
    most[i] = best.empty() ? NAN : values[best.front() * stride];
  }
}

}  // namespace

long flat_sensitivity(const float *flat, int npix1, int npix2, float *sensitivity) {
  const long size = static_cast<long>(npix1) * npix2;
  std::fill(sensitivity, sensitivity + size, 1.0f);
  const int m = std::min(kFlatReach, (npix1 - 1) / 2);
  if (m < 1) return 0;
  std::vector<std::vector<double>> weights;
  for (int t = -m; t <= m; ++t) weights.push_back(quadratic_weights(m, t));
  // Twice: a defect would pull the fits of its neighbours along the row,
  // so the second fit takes the first's light in its place.
  std::vector<float> smooth(size), mended(flat, flat + size);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int r = 0; r < npix2; ++r)
      smooth_row(&mended[static_cast<long>(r) * npix1], npix1, m, weights, &smooth[static_cast<long>(r) * npix1]);
    if (pass == 2) break;
    for (long p = 0; p < size; ++p) {
      const double ratio = flat[p] / static_cast<double>(smooth[p]);
      if (smooth[p] > 0.0f && !(ratio >= kLeastSensitivity && ratio <= kMostSensitivity)) mended[p] = smooth[p];
    }
  }
  std::vector<float> most(npix2);
  long given = 0;
  for (int c = 0; c < npix1; ++c) {
    running_max(&smooth[c], npix2, npix1, kFlatRows, most.data());
    for (int r = 0; r < npix2; ++r) {
      const long p = static_cast<long>(r) * npix1 + c;
      if (!(smooth[p] > 0.0f && smooth[p] >= kFlatLight * most[r])) continue;
      const double ratio = flat[p] / static_cast<double>(smooth[p]);
      if (!(ratio >= kLeastSensitivity && ratio <= kMostSensitivity)) continue;
      sensitivity[p] = static_cast<float>(ratio);
      ++given;
    }
  }
  return given;
}

void calibrate_rows(float *pixels, long n, const float *bias, const float *sensitivity) {
  for (long k = 0; k < n; ++k) {
    double v = pixels[k];
    if (bias != nullptr) v -= bias[k];
    if (sensitivity != nullptr) v /= sensitivity[k];
    pixels[k] = static_cast<float>(v);
  }
}
