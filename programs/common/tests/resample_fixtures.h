// What the resampler's tests share with rebin's and merge's: a density
// along wavelength with its integral in closed form, and the wavelengths
// of a row's pixels.
#pragma once

#include <cmath>

namespace resample_fixtures {

// Amount per unit wavelength: level + slope (l - pivot), less a Gaussian
// absorption line of depth (per unit wavelength) at centre.
struct Density {
  double level, slope, pivot;
  double depth, centre, sigma;

  double at(double l) const {
    double v = level + slope * (l - pivot);
    if (depth != 0.0) v -= depth * std::exp(-0.5 * (l - centre) * (l - centre) / (sigma * sigma));
    return v;
  }
  double primitive(double l) const {
    double v = level * l + 0.5 * slope * (l - pivot) * (l - pivot);
    if (depth != 0.0) v -= depth * sigma * std::sqrt(M_PI / 2.0) * std::erf((l - centre) / (std::sqrt(2.0) * sigma));
    return v;
  }
  double integral(double a, double b) const { return primitive(b) - primitive(a); }
};

// The wavelength at pixel position x and slit offset s of a row of order
// 11: (55000 + 0.55 x + 1e-5 x^2) / 11 - 0.002 s + 1e-6 x s, about 0.05 A
// per pixel and a little non-linear.
inline double pixel_lambda(double x, double s) {
  return (55000.0 + 0.55 * x + 1e-5 * x * x) / 11.0 - 0.002 * s + 1e-6 * x * s;
}

}  // namespace resample_fixtures
