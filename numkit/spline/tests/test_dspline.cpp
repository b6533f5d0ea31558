// Double-precision splines: the set-up against a dense solution of the
// spline equations, evaluation on and off the table, and resampling.  The
// fatal paths of every spline routine are in test_spline_fatal.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "numkit/spline/spline.h"
#include "numkit/spline/tests/spline_reference.h"
#include "testsupport/param_name.h"

namespace {

using spline_reference::interval_cubic;
using spline_reference::one_based;

const double kNatural = 1e30;

struct SetUpCase {
  const char* name;
  std::vector<double> x, y;
  double yp1, ypn;  // kNatural for a natural end
};

std::vector<SetUpCase> set_up_cases() {
  return {
      {"natural_two_points", {1.0, 4.0}, {2.0, -1.0}, kNatural, kNatural},
      {"clamped_two_points", {1.0, 4.0}, {2.0, -1.0}, 0.5, -3.0},
      {"natural_three_points", {0.0, 1.0, 3.0}, {1.0, 2.0, 0.0}, kNatural, kNatural},
      {"natural_irregular",
       {-2.0, -1.5, 0.0, 0.1, 2.0, 2.25, 5.0, 9.0},
       {3.0, 1.0, -0.5, 0.25, 4.0, 4.5, -2.0, 1.0},
       kNatural,
       kNatural},
      {"clamped_irregular",
       {-2.0, -1.5, 0.0, 0.1, 2.0, 2.25, 5.0, 9.0},
       {3.0, 1.0, -0.5, 0.25, 4.0, 4.5, -2.0, 1.0},
       -4.0,
       2.5},
      {"clamped_first_natural_last", {0.0, 0.7, 1.9, 2.0, 3.3}, {1.0, 0.0, 2.0, 2.5, 1.0}, 1.0,
       kNatural},
      {"natural_first_clamped_last", {0.0, 0.7, 1.9, 2.0, 3.3}, {1.0, 0.0, 2.0, 2.5, 1.0},
       kNatural, -0.75},
  };
}

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class SetUpAgainstDenseSolve : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpAgainstDenseSolve, SecondDerivativesAgree) {
  const SetUpCase& c = GetParam();
  const int n = static_cast<int>(c.x.size());
  std::vector<double> x = one_based(c.x), y = one_based(c.y), y2(n + 1, 0.0);
  dspline(x.data(), y.data(), n, c.yp1, c.ypn, y2.data());
  const std::vector<double> expected = spline_reference::second_derivatives(
      x, y, c.yp1 > 9.9e29, c.yp1, c.ypn > 9.9e29, c.ypn);
  // The system is diagonally dominant with a condition number of a few
  // times the largest ratio of neighbouring widths (here 27): two solutions
  // by different eliminations agree to some hundred ulps of the largest
  // second derivative.
  double scale = 1.0;
  for (int i = 1; i <= n; ++i) scale = std::max(scale, std::fabs(expected[i]));
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(y2[i], expected[i], 1e-13 * scale) << "i = " << i;
}

INSTANTIATE_TEST_SUITE_P(Tables, SetUpAgainstDenseSolve, ::testing::ValuesIn(set_up_cases()),
                         testsupport::ParamName());

TEST(Dspline, TwoPointsWithNaturalEndsHaveNoCurvature) {
  std::vector<double> x = one_based({-1.0, 2.5}), y = one_based({7.0, 0.5}), y2(3, 99.0);
  dspline(x.data(), y.data(), 2, kNatural, kNatural, y2.data());
  EXPECT_EQ(y2[1], 0.0);
  EXPECT_EQ(y2[2], 0.0);
}

TEST(Dspline, NaturalEndIsSelectedAboveTheThresholdOnly) {
  // 9.8e29 is an ordinary (huge) slope; 9.95e29 selects the natural end.
  std::vector<double> x = one_based({0.0, 1.0, 2.0}), y = one_based({0.0, 1.0, 0.0});
  std::vector<double> natural(4), just_above(4), just_below(4);
  dspline(x.data(), y.data(), 3, kNatural, kNatural, natural.data());
  dspline(x.data(), y.data(), 3, 9.95e29, kNatural, just_above.data());
  dspline(x.data(), y.data(), 3, 9.8e29, kNatural, just_below.data());
  EXPECT_EQ(just_above, natural);
  EXPECT_GT(std::fabs(just_below[1]), 1e29);
}

TEST(Dsplint, TableAbscissaReturnsItsOrdinateExactly) {
  // On a knot one weight is exactly 1 and the other and both curvature
  // terms exactly 0, whatever the second derivatives.
  std::vector<double> x = one_based({-3.0, -1.1, 0.0, 0.3, 2.0, 7.5});
  std::vector<double> y = one_based({1.0, -2.0, 0.1, 5.0, 3.3, -0.7});
  const int n = 6;
  std::vector<double> y2(n + 1);
  dspline(x.data(), y.data(), n, kNatural, kNatural, y2.data());
  for (int k = 1; k <= n; ++k) {
    double value = 0.0;
    dsplint(x.data(), y.data(), y2.data(), n, x[k], &value);
    EXPECT_EQ(value, y[k]) << "k = " << k;
  }
}

// The natural spline through (0, 1), (1, 2), (3, 0): by hand its second
// derivatives are 0, -2, 0, the first interval's cubic is
// 1 + 4x/3 - x^3/3 and the last one's, with t = x - 1,
// 2 + t/3 - t^2 + t^3/6.
struct HandPoint {
  double x, expected;
};

TEST(DsplineResample, HandSplineInsideAndExtrapolated) {
  std::vector<double> x = one_based({0.0, 1.0, 3.0}), y = one_based({1.0, 2.0, 0.0});
  const std::vector<HandPoint> points = {
      {5.0, -2.0},                 // above: last interval's cubic
      {-2.0, 1.0},                 // below: first interval's cubic
      {0.5, 1.0 + 2.0 / 3 - 1.0 / 24},
      {4.0, -1.5},
      {2.0, 2.0 + 1.0 / 3 - 1.0 + 1.0 / 6},
      {-1.0, 0.0},
      {3.0, 0.0},
      {1.0, 2.0},
  };
  std::vector<double> xnew, ynew(points.size());
  for (const HandPoint& p : points) xnew.push_back(p.x);
  EXPECT_EQ(dspline_resample(x.data(), y.data(), 3, xnew.data(), ynew.data(),
                             static_cast<int>(xnew.size())),
            0);
  // Values of order 1 from a dozen operations.
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_NEAR(ynew[i], points[i].expected, 1e-14) << "x = " << points[i].x;
}

TEST(DsplineResample, ExtrapolatesWithTheEndIntervalsCubics) {
  std::vector<double> x = one_based({-2.0, -1.5, 0.0, 0.1, 2.0, 2.25, 5.0, 9.0});
  std::vector<double> y = one_based({3.0, 1.0, -0.5, 0.25, 4.0, 4.5, -2.0, 1.0});
  const int n = 8;
  const std::vector<double> m =
      spline_reference::second_derivatives(x, y, true, 0.0, true, 0.0);
  const std::vector<double> below = {-2.0001, -2.5, -3.0, -7.0};
  const std::vector<double> above = {9.0001, 10.0, 12.5, 20.0};
  std::vector<double> xnew(below);
  xnew.insert(xnew.end(), above.begin(), above.end());
  std::vector<double> ynew(xnew.size());
  dspline_resample(x.data(), y.data(), n, xnew.data(), ynew.data(), static_cast<int>(xnew.size()));
  for (size_t i = 0; i < xnew.size(); ++i) {
    const size_t interval = xnew[i] < x[1] ? 1 : n - 1;
    const double expected = interval_cubic(x, y, m, interval, xnew[i]);
    // Far outside the cubic term grows as the cube of the distance, and the
    // second derivatives carry the 1e-13 relative agreement of the two
    // solutions.
    EXPECT_NEAR(ynew[i], expected, 1e-11 * std::max(1.0, std::fabs(expected)))
        << "x = " << xnew[i];
  }
}

TEST(DsplineResample, TwoPointsInterpolateAndExtendTheStraightLine) {
  std::vector<double> x = one_based({2.0, 5.0}), y = one_based({-1.0, 8.0});
  const std::vector<double> xnew = {-10.0, 1.0, 2.0, 3.5, 4.0, 5.0, 6.0, 100.0};
  std::vector<double> ynew(xnew.size());
  EXPECT_EQ(dspline_resample(x.data(), y.data(), 2, xnew.data(), ynew.data(),
                             static_cast<int>(xnew.size())),
            0);
  for (size_t i = 0; i < xnew.size(); ++i) {
    const double line = -1.0 + 3.0 * (xnew[i] - 2.0);
    EXPECT_NEAR(ynew[i], line, 1e-13 * std::max(1.0, std::fabs(line))) << "x = " << xnew[i];
  }
}

TEST(DsplineResample, NoNewAbscissaeWritesNothingAndReturnsZero) {
  std::vector<double> x = one_based({0.0, 1.0, 2.0}), y = one_based({1.0, 3.0, 2.0});
  const double xnew[2] = {0.5, 1.5};
  double ynew[2] = {-123.0, -456.0};
  EXPECT_EQ(dspline_resample(x.data(), y.data(), 3, xnew, ynew, 0), 0);
  EXPECT_EQ(ynew[0], -123.0);
  EXPECT_EQ(ynew[1], -456.0);
}

TEST(DsplineResample, SmoothFunctionRoundTrip) {
  // sin on [0, pi] has zero curvature at both ends, so the natural spline
  // has the right end conditions and its error is fourth order: at most
  // (5/384) h^4 max|f''''| = (5/384) h^4 with h = pi/20, about 7.9e-6.
  const int n = 21;
  const double pi = std::acos(-1.0);
  const double h = pi / (n - 1);
  std::vector<double> x(n + 1), y(n + 1);
  for (int i = 1; i <= n; ++i) {
    x[i] = (i - 1) * h;
    y[i] = std::sin(x[i]);
  }
  std::vector<double> mid(n - 1), value(n - 1);
  for (int i = 0; i < n - 1; ++i) mid[i] = x[i + 1] + h / 2;
  dspline_resample(x.data(), y.data(), n, mid.data(), value.data(), n - 1);
  double largest = 0.0;
  for (int i = 0; i < n - 1; ++i)
    largest = std::max(largest, std::fabs(value[i] - std::sin(mid[i])));
  std::printf("largest midpoint residual of the natural spline of sin: %.3e\n", largest);
  RecordProperty("largest_midpoint_residual", std::to_string(largest));
  EXPECT_LT(largest, 5.0 / 384.0 * std::pow(h, 4));
}

}  // namespace
