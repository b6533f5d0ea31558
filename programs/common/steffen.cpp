/*
 * steffen_slopes, hermite_at: Steffen's monotone cubic interpolation.
 */
#include <cmath>

#include "numkit/core/arrays.h"
#include "programs/common/resample.h"

namespace {

double sign_of(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

/* The slope at an end point: the parabola's through the end's three
   points (p), limited so that the end interval's cubic does not
   overshoot; h0, s0 the end interval, h1, s1 the next. */
double end_slope(double h0, double s0, double h1, double s1) {
  const double p = s0 * (1.0 + h0 / (h0 + h1)) - s1 * h0 / (h0 + h1);
  if (p * s0 <= 0.0) return 0.0;
  if (std::fabs(p) > 2.0 * std::fabs(s0)) return 2.0 * s0;
  return p;
}

}  // namespace

void steffen_slopes(const double *x, const double *y, int a, int b, double *dy) {
  if (b <= a) toolkit_errorf("steffen_slopes: b %d not above a %d", b, a);
  if (b == a + 1) {
    dy[a] = dy[b] = (y[b] - y[a]) / (x[b] - x[a]);
    return;
  }
  for (int i = a + 1; i < b; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    const double s0 = (y[i] - y[i - 1]) / h0, s1 = (y[i + 1] - y[i]) / h1;
    const double p = (s0 * h1 + s1 * h0) / (h0 + h1);
    const double limit = std::fmin(std::fmin(std::fabs(s0), std::fabs(s1)), 0.5 * std::fabs(p));
    dy[i] = (sign_of(s0) + sign_of(s1)) * limit;
  }
  const double h0 = x[a + 1] - x[a], h1 = x[a + 2] - x[a + 1];
  dy[a] = end_slope(h0, (y[a + 1] - y[a]) / h0, h1, (y[a + 2] - y[a + 1]) / h1);
  const double g0 = x[b] - x[b - 1], g1 = x[b - 1] - x[b - 2];
  dy[b] = end_slope(g0, (y[b] - y[b - 1]) / g0, g1, (y[b - 1] - y[b - 2]) / g1);
}

double hermite_at(const double *x, const double *y, const double *dy, int k, double t) {
  const double h = x[k + 1] - x[k], u = t - x[k];
  const double secant = (y[k + 1] - y[k]) / h;
  const double c2 = (3.0 * secant - 2.0 * dy[k] - dy[k + 1]) / h;
  const double c3 = (dy[k] + dy[k + 1] - 2.0 * secant) / (h * h);
  if (t == x[k + 1]) return y[k + 1];
  return y[k] + u * (dy[k] + u * (c2 + u * c3));
}
