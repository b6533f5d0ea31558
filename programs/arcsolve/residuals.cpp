/*
 * squared_residual, rms_of, residual_or_null: the residuals of the
 * dispersion and slit passes and their statistics.
 */
#include <cmath>
#include <limits>

#include "programs/arcsolve/arcsolve.h"

double squared_residual(double lambda, double wavec) {
  double d = static_cast<float>(lambda - wavec);
  return d * d;
}

double rms_of(double sum, int used, int divisor) {
  /* Nothing to measure: say so rather than print a perfect 0. */
  if (used == 0 || divisor == 0) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(sum / divisor);
}

double residual_or_null(double lambda, double wavec, double null) {
  return wavec > null ? lambda - wavec : null;
}
