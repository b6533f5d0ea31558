/*
 * fit_select_slit, fit_wavelength_slit, distinct_offsets: the slit terms
 * of the three-dimensional dispersion fit, over the usable entries of a
 * slit list.
 */
#include <cstdio>

#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"

namespace {

void require_35(const char *routine, int ncoef) {
  if (ncoef != 35) toolkit_errorf("%s: ncoef is %d, the solution has 35 coefficients", routine, ncoef);
}

}  // namespace

// Unlike fit_select, every entry's reject is rewritten, to 1 if selected and -1 otherwise, so an
// earlier 0 is not kept. The fit runs only with at least 36 selected entries and three distinct
// nonzero offsets; otherwise coef and wavec are left as they were.
void fit_select_slit(int *nsel, const double *lambda, double *wavec, const double *xc,
                     const double *s, const double *order, int *reject, int count, int ncoef,
                     double *coef, double null, int debug) {
  require_35("fit_select_slit", ncoef);
  if (count < 0) toolkit_errorf("fit_select_slit: count %d below 0", count);
  double *sel_lambda = dvector(1, count);
  double *sel_x = dvector(1, count);
  double *sel_m = dvector(1, count);
  double *sel_s = dvector(1, count);
  int t = 0;
  for (int e = 1; e <= count; e++) {
    if (lambda[e] > null && xc[e] > null && usable_order(order[e]) && s[e] > null) {
      t++;
      sel_lambda[t] = lambda[e];
      sel_x[t] = xc[e];
      sel_m[t] = order[e];
      sel_s[t] = s[e];
      reject[e] = 1;
    } else {
      reject[e] = -1;
    }
  }
  if (debug > 1)
    std::printf("... fit_select_slit %d lines of %d with %d parameters\n", t, count, ncoef);
  // For example, 40 usable entries whose offsets are all 0 or 1.5 give 1 distinct offset, so no
  // fit runs.
  if (t >= ncoef + 1 && distinct_offsets(sel_s, nullptr, t, 3) == 3)
    fit_wavelength_slit(sel_lambda, sel_x, sel_m, sel_s, t, wavec, xc, order, s, count, ncoef,
                        coef, null, debug);
  *nsel = t;
  // The selections live only in these local vectors; callers see just the reject marks, *nsel and,
  // after a fit, coef and wavec.
  free_dvector(sel_lambda, 1, count);
  free_dvector(sel_x, 1, count);
  free_dvector(sel_m, 1, count);
  free_dvector(sel_s, 1, count);
}

// Coefficients 1-25 stay at the last pass's values, and 26-35 start from zero. hold_cross_terms
// without flags zeroes the ten cross terms, which already have flag 0.
void fit_wavelength_slit(const double *sel_lambda, const double *sel_x, const double *sel_m,
                         const double *sel_s, int nsel, double *wavec, const double *xc,
                         const double *order, const double *s, int count, int ncoef,
                         double *coef, double null, int debug) {
  require_35("fit_wavelength_slit", ncoef);
  int *flags = ivector(1, ncoef);
  /* The two-dimensional part is the solution of the last pass, held; only
     the ten slit terms are fitted, from zero. */
  for (int k = 1; k <= 25; k++) flags[k] = 0;
  for (int k = 26; k <= ncoef; k++) {
    flags[k] = 1;
    coef[k] = 0.0;
  }
  hold_cross_terms(coef, nullptr);
  /* Five iterating calls before the relative change may end the loop. */
  run_dispersion_fit(sel_x, sel_m, sel_s, sel_lambda, nsel, coef, flags, ncoef, 4, debug);
  free_ivector(flags, 1, ncoef);
  evaluate_wavelengths(wavec, xc, order, s, count, coef, null);
}

// The function counts distinct nonzero offsets, comparing with exact equality, among entries whose
// reject is 1, or among all entries when reject is null. It stops once needed offsets are found.
// For example, offsets 0, 1.5, 1.5, -1.5, 3 with needed 3 give 3 and skip both the 0 and the
// repeated 1.5.
int distinct_offsets(const double *s, const int *reject, int count, int needed) {
  double seen[3];
  // seen holds three offsets, so needed cannot exceed 3.
  if (needed > 3) toolkit_errorf("distinct_offsets: needed %d above 3", needed);
  int found = 0;
  for (int e = 1; e <= count && found < needed; e++) {
    if (reject != nullptr && reject[e] != 1) continue;
    if (s[e] == 0.0) continue;
    bool known = false;
    for (int k = 0; k < found; k++) known = known || seen[k] == s[e];
    if (!known) seen[found++] = s[e];
  }
  return found;
}
