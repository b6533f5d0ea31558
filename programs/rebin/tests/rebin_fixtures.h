// What rebin's tests share: a dispersion solution with a slit tilt and
// its wavelengths written out by hand (resample_fixtures::pixel_lambda at
// m = 11), and a density of counts along wavelength with its integral in
// closed form.
#pragma once

#include <cmath>

#include "programs/common/dispersion_solution.h"
#include "programs/common/tests/resample_fixtures.h"

namespace rebin_fixtures {

// m lambda = 55000 + 0.55 x + 1e-5 x^2 (about 0.05 A per pixel in order
// 11, a little non-linear), and with the slit terms lambda shifts by
// -0.002 A per unit of slit offset s plus 1e-6 x s: the lines tilt along
// the slit by about 0.04 pixel per row, as a real slit image does.
const double kA = 55000.0, kB = 0.55, kC = 1e-5, kTilt = -0.002, kTiltX = 1e-6;

inline DispersionSolution solution(bool slit) {
  DispersionSolution d;
  d.slit = slit ? 1 : 0;
  for (double& c : d.coef) c = 0.0;
  d.coef[1] = kA;
  d.coef[6] = kB;
  d.coef[11] = kC;
  if (slit) {
    d.coef[26] = kTilt;
    d.coef[31] = kTiltX;
  }
  d.lowest = 10;
  d.highest = 12;
  return d;
}

// The solution's wavelength, written out.
inline double lambda(double x, double m, double s, bool slit = true) {
  const double two = (kA + kB * x + kC * x * x) / m;
  return slit ? two + kTilt * s + kTiltX * x * s : two;
}

// Counts per unit wavelength (resample_fixtures.h).
using resample_fixtures::Density;

}  // namespace rebin_fixtures
