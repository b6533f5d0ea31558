/*
 * fit_select, fit_wavelength: the two-dimensional dispersion fit of the
 * usable lines of a line list.
 */
#include <cstdio>

#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"

namespace {

void require_25(const char *routine, int ncoef) {
  if (ncoef != 25) toolkit_errorf("%s: ncoef is %d, the solution has 25 coefficients", routine, ncoef);
}

}  // namespace

// Usable lines are packed into sel_*[1..t] in list order and marked reject = 1. Lines with reject
// 0 stay out, while -1 and 1 both qualify. A line that is not selected keeps its reject value.
void fit_select(double *sel_lambda, double *sel_x, double *sel_m, int *nsel,
                const double *lambda, double *wavec, const double *xc, const double *order,
                int *reject, int n, int ncoef, double *coef, double null, int debug) {
  require_25("fit_select", ncoef);
  if (n < 0) toolkit_errorf("fit_select: n %d below 0", n);
  int t = 0;
  for (int r = 1; r <= n; r++) {
    // A line needs a wavelength, a measured center and a usable order (|m| >= 0.5). For example,
    // order 0.3 is skipped.
    if (!(lambda[r] > null && xc[r] > null && usable_order(order[r]) && reject[r] != 0)) continue;
    t++;
    sel_lambda[t] = lambda[r];
    sel_x[t] = xc[r];
    sel_m[t] = order[r];
    reject[r] = 1;
  }
  if (debug > 1) std::printf("... fit_select %d lines\n", t);
  *nsel = t;
  /* One line more than coefficients, or the fit is not determined. */
  if (t >= ncoef + 1)
    fit_wavelength(sel_lambda, sel_x, sel_m, t, wavec, xc, order, n, ncoef, coef, null, debug);
}

// All coefficients are free except the held cross terms, which are zeroed. min_calls 0 lets the
// first non-changing step end the fit. Wavelengths are then computed for all n lines, not only the
// selected ones, with null where xc is null.
void fit_wavelength(const double *sel_lambda, const double *sel_x, const double *sel_m, int nsel,
                    double *wavec, const double *xc, const double *order, int n, int ncoef,
                    double *coef, double null, int debug) {
  require_25("fit_wavelength", ncoef);
  int *flags = ivector(1, ncoef);
  for (int k = 1; k <= ncoef; k++) flags[k] = 1;
  hold_cross_terms(coef, flags);
  run_dispersion_fit(sel_x, sel_m, nullptr, sel_lambda, nsel, coef, flags, ncoef, 0, debug);
  free_ivector(flags, 1, ncoef);
  evaluate_wavelengths(wavec, xc, order, nullptr, n, coef, null);
}
