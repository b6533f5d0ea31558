/*
 * slit_offset_count, slit_list_length, gather_slit_list, slit_fit,
 * slit_rms: the computing pieces of the slit pass, which measures the
 * accepted lines again at several offsets along the slit and fits the
 * three-dimensional solution.
 */
#include <climits>
#include <cstdio>

#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"

// Counts the offsets first, first + step, ... not past last; for example first -4, last 4, step 2
// gives 8 / 2 + 1 = 5. A step below 1, an empty range or a count above INT_MAX gives 0.
int slit_offset_count(int first, int last, int step) {
  if (step < 1 || last < first) return 0;
  long long count = (static_cast<long long>(last) - first) / step + 1;
  return count > INT_MAX ? 0 : static_cast<int>(count);
}

// Entries in the slit list: one per accepted line (reject 1, rows 1..n) at every offset, counted
// in long long so the product cannot wrap before the INT_MAX check.
int slit_list_length(const LineList *lines, int n, int noffsets) {
  long long accepted = 0;
  for (int r = 1; r <= n; r++)
    if (lines->reject[r] == 1) accepted++;
  long long length = accepted * noffsets;
  if (length < 0 || length > INT_MAX)
    toolkit_errorf("slit_list_length: %lld entries (%lld lines, %d offsets)", length, accepted,
                    noffsets);
  return static_cast<int>(length);
}

// Offsets form the outer loop and lines the inner, so entry e lies at offset (e-1) / accepted.
// Each entry starts unmeasured: centre and wavelength null, reject -1. The 1-based count m is
// returned.
int gather_slit_list(const LineList *lines, int n, int first, int last, int step, double null,
                     LineList *slit, int capacity) {
  if (step < 1) toolkit_errorf("gather_slit_list: step %d below 1", step);
  const int noffsets = slit_offset_count(first, last, step);
  int m = 0;
  for (int q = 0; q < noffsets; q++) {
    // The product is taken in long long so that q * step cannot overflow int.
    const double s = first + static_cast<long long>(q) * step;
    for (int r = 1; r <= n; r++) {
      if (lines->reject[r] != 1) continue;
      // Checked before m grows, so m never exceeds capacity.
      if (m >= capacity)
        toolkit_errorf("gather_slit_list: the slit list of %d entries is full", capacity);
      m++;
      slit->order[m] = lines->order[r];
      slit->lambda[m] = lines->lambda[r];
      slit->x[m] = lines->x[r];
      slit->y[m] = lines->y[r] + s;
      slit->s[m] = s;
      slit->xc[m] = null;
      slit->wavec[m] = null;
      slit->reject[m] = -1;
    }
  }
  return m;
}

// The 25 two-dimensional terms seed the first 25 of coef3d and the ten slit terms start at 0.
// Success needs at least 36 fitted entries and an offset count of exactly 3.
int slit_fit(int *nfit, int *noffsets, LineList *slit, int m, const double *coef2d, double *coef3d,
             double null, int debug) {
  for (int k = 1; k <= 25; k++) coef3d[k] = coef2d[k];
  for (int k = 26; k <= 35; k++) coef3d[k] = 0.0;
  fit_select_slit(nfit, slit->lambda, slit->wavec, slit->xc, slit->s, slit->order, slit->reject,
                  m, 35, coef3d, null, debug);
  *noffsets = distinct_offsets(slit->s, slit->reject, m, 3);
  if (*nfit >= 36 && *noffsets == 3) return 1;
  /* No slit terms can be had: the lines keep the two-dimensional solution. */
  evaluate_wavelengths(slit->wavec, slit->xc, slit->order, slit->s, m, coef3d, null);
  return 0;
}

double slit_rms(const LineList *slit, int m, int nfit, double null, int debug) {
  double sum = 0.0;
  int used = 0;
  for (int e = 1; e <= m; e++) {
    if (debug >= 3)
      std::printf("%d %f %f %f %f %f %f \n", e - 1, slit->order[e], slit->xc[e], slit->s[e],
                  slit->lambda[e], slit->wavec[e], slit->lambda[e] - slit->wavec[e]);
    // Entries whose wavelength is not above null are skipped, which also skips NaN.
    if (!(slit->wavec[e] > null)) continue;
    sum += squared_residual(slit->lambda[e], slit->wavec[e]);
    used++;
  }
  // The sum is divided by nfit, not by the entries used; either being 0 gives NaN.
  return rms_of(sum, used, nfit);
}
