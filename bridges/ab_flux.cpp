// AB magnitudes as flux densities (ab_flux.h).
#include "bridges/ab_flux.h"

#include <cmath>
#include <string>

#include "bridges/bridge_error.h"

namespace {
const double kLightAngstromPerSecond = 2.99792458e18;
const double kAbZeroPoint = 48.6;
}  // namespace

double ab_flux(double ab, double lambda, double unit) {
  // The negated test also refuses NaN, which fails every comparison.
  if (!(lambda > 0.0))
    throw tembrix_bridges::BridgeError("ab_flux: wavelength " + std::to_string(lambda) + " is not above 0");
  // Example: ab = 0 gives f_nu = 10^-19.44, about 3.63e-20; at lambda = 5000 and unit 1 the result
  // is about 3.63e-20 * 2.998e18 / 2.5e7 = 4.35e-9.
  const double f_nu = std::pow(10.0, -0.4 * (ab + kAbZeroPoint));
  return f_nu * kLightAngstromPerSecond / (lambda * lambda) / unit;
}
