/*
 * edge_wavelengths: the wavelengths of a row's pixel edges.
 */
#include <cmath>

#include "numkit/core/arrays.h"
#include "programs/rebin/rebin.h"

// Maps each of the row's npix + 1 pixel edges, at x = start + (k − 0.5)·step (k = 0..npix, so npix
// = 2, start = 1, step = 1 gives x = 0.5, 1.5, 2.5), to wavelength. It returns +1 or −1 when they
// rise or fall strictly, else 0 with *fault = k at the first bad edge, or 0 when lambda[0] is not
// finite.
int edge_wavelengths(const struct DispersionSolution *d, double m, double s, double start, double step, int npix,
                     double *lambda, int *fault) {
  if (npix < 1) toolkit_errorf("edge_wavelengths: npix %d below 1", npix);
  *fault = 0;
  for (int k = 0; k <= npix; ++k) lambda[k] = solution_lambda(d, start + (k - 0.5) * step, m, s);
  if (!std::isfinite(lambda[0])) return 0;
  const int direction = lambda[1] > lambda[0] ? 1 : -1;
  for (int k = 1; k <= npix; ++k) {
    const double rise = (lambda[k] - lambda[k - 1]) * direction;
    if (!(rise > 0.0) || !std::isfinite(lambda[k])) {
      *fault = k;
      return 0;
    }
  }
  return direction;
}
