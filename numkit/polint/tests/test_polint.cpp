// poly_interp and dpoly_interp: exact values on a parabola, polynomials
// reproduced to rounding, the choice of the starting point (first of
// equally near ones, nearness judged in the routine's own precision), and
// the fatal path on repeated abscissae.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "numkit/polint/polint.h"
#include "testsupport/child.h"

namespace {

// One name for both precisions, so that every case runs on both.
void interpolate(const float* xa, const float* ya, int n, float x, float* y,
                 float* dy) {
  poly_interp(xa, ya, n, x, y, dy);
}
void interpolate(const double* xa, const double* ya, int n, double x,
                 double* y, double* dy) {
  dpoly_interp(xa, ya, n, x, y, dy);
}

template <typename T>
class PolyInterp : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PolyInterp, Precisions);

TYPED_TEST(PolyInterp, ParabolaThroughThreePoints) {
  // y = x^2 through (1, 1), (2, 4), (3, 9); every step of the tableau is
  // exact in either precision.
  using T = TypeParam;
  const T xa[] = {0, 1, 2, 3};  // element 0 unused: one-based
  const T ya[] = {0, 1, 4, 9};
  T y, dy;
  interpolate(xa, ya, 3, T(2.5), &y, &dy);
  EXPECT_EQ(y, T(6.25));
  // 2.5 is as near to 2 as to 3; the first, 2, starts the walk, so the
  // last correction is the parabola minus the line through (1, 1) and
  // (2, 4), 6.25 - 5.5.  Starting from 3 would give 6.25 - 6.5 instead.
  EXPECT_EQ(dy, T(0.75));
  interpolate(xa, ya, 3, T(2), &y, &dy);
  EXPECT_EQ(y, T(4));
}

TYPED_TEST(PolyInterp, ReproducesACubicFromUnorderedPoints) {
  using T = TypeParam;
  auto cubic = [](long double x) { return ((x - 2) * x + 0.5L) * x + 1; };
  const T xa[] = {0, T(3.5), T(-1), T(2), T(0.5)};
  T ya[5];
  for (int i = 1; i <= 4; i++) ya[i] = static_cast<T>(cubic(xa[i]));
  // At the nodes the value comes back exactly: the walk starts there and
  // every later correction carries the factor x - xa[ns], which is 0.
  for (int i = 1; i <= 4; i++) {
    T y, dy;
    interpolate(xa, ya, 4, xa[i], &y, &dy);
    EXPECT_EQ(y, ya[i]) << "node " << i;
  }
  // Between and beyond the nodes: ya carries one rounding each and the
  // tableau's weights stay below about 10 here, so 64 units of rounding of
  // the largest |ya| (about 11) is ample.
  const T points[] = {T(-0.75), T(0), T(1.25), T(2.9), T(4)};
  const T tolerance = 64 * std::numeric_limits<T>::epsilon() * 11;
  for (T x : points) {
    T y, dy;
    interpolate(xa, ya, 4, x, &y, &dy);
    EXPECT_NEAR(y, static_cast<T>(cubic(x)), tolerance) << "x = " << x;
  }
}

TYPED_TEST(PolyInterp, OnePointIsAConstantWithoutCorrection) {
  using T = TypeParam;
  const T xa[] = {0, T(7)};
  const T ya[] = {0, T(-3)};
  T y, dy;
  interpolate(xa, ya, 1, T(100), &y, &dy);
  EXPECT_EQ(y, T(-3));
  EXPECT_EQ(dy, T(0));
}

TEST(PolyInterpPrecision, DistancesAreComparedAsFloats) {
  // x = 1 lies 1 from xa[2] = 2 and 1 + 2^-25 from xa[1] = -2^-25.  As a
  // float that distance rounds to 1, a tie, so poly_interp starts from the
  // first point and its one correction goes up from ya[1] (about +1); in
  // double xa[2] is strictly nearer and the correction goes down from
  // ya[2] (about -1).
  const double tiny = std::ldexp(1.0, -25);
  const float fxa[] = {0, static_cast<float>(-tiny), 2};
  const float fya[] = {0, 0, 2};
  float fy, fdy;
  poly_interp(fxa, fya, 2, 1.0f, &fy, &fdy);
  // In float the tableau sees x - xa[1] rounded to 1, hence exactly 1.
  EXPECT_EQ(fy, 1.0f);
  EXPECT_EQ(fdy, 1.0f);

  const double dxa[] = {0, -tiny, 2};
  const double dya[] = {0, 0, 2};
  double y, dy;
  dpoly_interp(dxa, dya, 2, 1.0, &y, &dy);
  const double line = (1.0 + tiny) * 2.0 / (2.0 + tiny);  // through both
  EXPECT_NEAR(y, line, 4 * DBL_EPSILON);
  EXPECT_NEAR(dy, line - 2.0, 4 * DBL_EPSILON);
}

TYPED_TEST(PolyInterp, RepeatedAbscissaEndsTheProgram) {
  using T = TypeParam;
  // Adjacent and non-adjacent repeats; the second only meets in the last
  // column of the tableau.
  const T tables[][4] = {{0, 1, 2, 2}, {0, 1, 2, 1}};
  for (const auto& xa : tables) {
    testsupport::ChildResult r = testsupport::run_in_child([&xa] {
      const T ya[] = {0, 1, 2, 3};
      T y, dy;
      interpolate(xa, ya, 3, T(1.5), &y, &dy);
    });
    testsupport::expect_toolkit_exit(r, "Error in polynomial interpolation");
  }
}

TEST(PolyInterpFatal, RefusesAnEmptyTable) {
  const float fxa[] = {0};
  const double dxa[] = {0};
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { float y, dy; poly_interp(fxa, fxa, 0, 1.0f, &y, &dy); },
       "poly_interp: n must be at least 1"},
      {[&] { double y, dy; dpoly_interp(dxa, dxa, 0, 1.0, &y, &dy); },
       "dpoly_interp: n must be at least 1"},
  };
  for (const Case& c : cases) {
    testsupport::ChildResult r = testsupport::run_in_child(c.call);
    testsupport::expect_toolkit_exit(r, c.message);
  }
}

}  // namespace
