// The echelle model written out with std::pow, independently of the
// routines under test; p[1..ma] one-based (p[0] unused).
#pragma once

#include <cmath>
#include <vector>

namespace ech_reference {

inline double value(bool cubic, double u, double v, const std::vector<double>& p) {
  const int ma = static_cast<int>(p.size()) - 1;
  const int first_power = cubic ? 6 : 5;
  double n = p[1] + p[2] * v + p[3] * u * v;
  if (cubic) n += p[5] * std::pow(v, 3);
  for (int j = first_power; j <= ma; j++) n += p[j] * std::pow(u, j - first_power + 1);
  return n / (1.0 + p[4] * v);
}

}  // namespace ech_reference
