/*
 * measure_centers: the centre in x of each line of a list, from a window of
 * the lamp frame around its predicted position.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "numkit/core/arrays.h"
#include "numkit/gauss/gauss.h"
#include "numkit/median/median.h"
#include "programs/arcsolve/arcsolve.h"

namespace {

/* The pixel nearest to a world position; false when its index would not
   even be an int, which no frame reaches. */
bool nearest_pixel(double world, double start, double step, int *index) {
  double u = (world - start) / step;
  if (!(std::fabs(u) < 1e9)) return false;
  *index = round_half_away(u);
  return true;
}

/* The window of 2 radius + 1 columns and 2 half_height + 1 rows around the
   line, if it stays clear of column 0 and row 0 and inside the frame. */
bool window_in_frame(double x, double y, const double *start, const double *step, const int *npix,
                     int radius, int half_height, int *c0, int *w0) {
  if (!nearest_pixel(x, start[0], step[0], c0) || !nearest_pixel(y, start[1], step[1], w0))
    return false;
  return *c0 - radius >= 1 && *c0 + radius <= npix[0] - 1 && *w0 - half_height >= 1 &&
         *w0 + half_height <= npix[1] - 1;
}

/* v[1..np]: each window column collapsed to the lower median of its rows;
   pos[1..np] the columns' world x. */
void collapse_window(const float *frame, int npix1, int c0, int w0, int radius, int half_height,
                     double start1, double step1, float *column, double *v, double *pos) {
  const int np = 2 * radius + 1, nrows = 2 * half_height + 1;
  for (int t = 1; t <= np; t++) {
    int c = c0 - radius + t - 1;
    for (int k = 0; k < nrows; k++) {
      long row = w0 - half_height + k;
      column[k] = frame[c + row * npix1];
    }
    v[t] = median_lower(nrows, column);
    pos[t] = start1 + c * step1;
  }
}

/* sigma[1..np] from the profile as it stands (read-out noise r, gain g),
   then the profile less its lower median. */
void remove_background(double *v, double *sigma, int np, double r, double g) {
  double background = dmedian_lower(np, v + 1);
  double rf = static_cast<float>(r);
  double rf2 = rf == 0.0 ? 0.0 : rf * rf;
  for (int t = 1; t <= np; t++) {
    sigma[t] = std::sqrt(std::fabs(g * v[t]) + rf2) / g;
    v[t] -= background;
  }
}

/* Single-pixel spikes: a value above the median of itself and its two
   neighbours by more than k sigma takes that median.  Left to right, so a
   value already replaced counts for the next one. */
void clip_spikes(double *v, const double *sigma, int np, double k) {
  for (int t = 2; t <= np - 1; t++) {
    double m3 = dmedian_lower(3, v + t - 1);
    if (v[t] - m3 > k * sigma[t]) v[t] = m3;
  }
}

/* The centre of a Gaussian with its amplitude held at the peak v[T],
   started at pos[T] with width 2; the null value when the fit fails or
   wanders out of the window. */
double fit_centre(const double *pos, const double *v, const double *sigma, int np, int p,
                  int debug, double null) {
  const int T = p + 2;
  if (debug >= 3) std::printf("r: %d %f %f %f", p, v[T], pos[T], sigma[T]);
  double a[4] = {0.0, v[T], pos[T], 2.0};
  int ia[4] = {0, 0, 1, 1};
  int calls = 0;
  int status = dgauss_fit_status(pos, v, sigma, np, a, ia, &calls);
  if (debug >= 3) std::printf("%d %f %f %f\n", calls, a[1], a[2], a[3]);
  double lowest = std::min(pos[1], pos[np]), highest = std::max(pos[1], pos[np]);
  if (status != 0 || !(a[2] >= lowest && a[2] <= highest)) return null;
  return a[2];
}

}  // namespace

void measure_centers(const float *frame, const double *x, const double *y, double *xc, int count,
                     int radius, int half_height, const double *start, const double *step,
                     const int *npix, int debug, const double *noise, double null) {
  const char *routine = "measure_centers";
  if (count < 0) toolkit_errorf("%s: count %d below 0", routine, count);
  if (radius < 1) toolkit_errorf("%s: radius %d below 1", routine, radius);
  if (half_height < 0) toolkit_errorf("%s: half_height %d below 0", routine, half_height);
  if (npix[0] < 1 || npix[1] < 1)
    toolkit_errorf("%s: npix %d x %d: the frame has no pixels", routine, npix[0], npix[1]);

  const int np = 2 * radius + 1, nrows = 2 * half_height + 1;
  const double r = noise[0], g = noise[1], k = noise[2];
  double *v = dvector(1, np);
  double *pos = dvector(1, np);
  double *sigma = dvector(1, np);
  float *column = fvector(0, nrows - 1);

  for (int i = 1; i <= count; i++) {
    if (debug >= 3) std::printf("%f %f \n", x[i], y[i]);
    int c0, w0;
    if (!window_in_frame(x[i], y[i], start, step, npix, radius, half_height, &c0, &w0)) continue;
    collapse_window(frame, npix[0], c0, w0, radius, half_height, start[0], step[0], column, v,
                    pos);
    remove_background(v, sigma, np, r, g);
    clip_spikes(v, sigma, np, k);
    /* The outer columns carry the wings and are never the peak. */
    int p = 0;
    max_index(v + 2, np - 2, &p);
    const int T = p + 2;
    bool accepted =
        v[T] > k * sigma[T] && p > 0 && has_close_neighbour(x, count, i, radius + 1) == 0;
    xc[i] = accepted ? fit_centre(pos, v, sigma, np, p, debug, null) : null;
  }

  free_dvector(v, 1, np);
  free_dvector(pos, 1, np);
  free_dvector(sigma, 1, np);
  free_fvector(column, 0, nrows - 1);
}
