// Values shared by arcsolve's tests.
#pragma once

#include <cfloat>
#include <vector>

namespace arctest {

// The tables' null value of a double column.
constexpr double kNull = -DBL_MAX;

// Read-out noise 5, gain 1, threshold 10: sigma = sqrt(|v| + 25).
constexpr double kNoise[3] = {5.0, 1.0, 10.0};

// The fifteen coefficients of the two-dimensional fit; the other ten of
// 1..25 are held.
constexpr int kFitted2D[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 21};
constexpr int kHeld2D[] = {13, 14, 15, 18, 19, 20, 22, 23, 24, 25};

// A two-dimensional solution c[1..25] in a vector of length (at least 26):
// the fitted terms of order 1, alternating in sign, the held ones 0.
inline std::vector<double> solution_2d(size_t length) {
  std::vector<double> c(length, 0.0);
  for (int k : kFitted2D) c[k] = (k % 3 ? 1.0 : -1.0) * (0.5 + 0.1 * k);
  return c;
}

}  // namespace arctest
