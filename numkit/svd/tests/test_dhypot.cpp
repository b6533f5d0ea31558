// dhypot: exact on small Pythagorean pairs, and safe where the squares
// themselves would overflow or underflow.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "numkit/svd/svd.h"

namespace {

struct HypotCase {
  double a, b;
  double expected;
};

TEST(Dhypot, ExactOnSmallIntegerTriangles) {
  // 3/4 and 4/3 lead to 1 + 0.5625 = 1.5625 = 1.25^2, all exact, so the
  // result is exact whichever argument is larger and whatever the signs.
  const HypotCase cases[] = {
      {3.0, 4.0, 5.0},   {-4.0, 3.0, 5.0}, {4.0, -3.0, 5.0},
      {-3.0, -4.0, 5.0}, {0.0, 0.0, 0.0},  {0.0, -7.0, 7.0},
      {-2.5, 0.0, 2.5},  {6.0, 6.0, 6.0 * std::sqrt(2.0)},
  };
  for (const HypotCase& c : cases)
    EXPECT_EQ(dhypot(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

TEST(Dhypot, NoOverflowOrUnderflowInTheSquares) {
  // The squares of these leave the double range (1e400, 1e-400), so a
  // naive sqrt(a*a + b*b) gives infinity or 0.  The library hypot, which
  // is accurate to about one ulp, serves as reference; the factored form
  // adds at most about two roundings more.
  const HypotCase cases[] = {
      {1e200, 1e200, std::hypot(1e200, 1e200)},
      {-1e200, 3e199, std::hypot(1e200, 3e199)},
      {1e-200, 1e-200, std::hypot(1e-200, 1e-200)},
      {2e-300, -5e-301, std::hypot(2e-300, 5e-301)},
  };
  for (const HypotCase& c : cases) {
    ASSERT_TRUE(std::isfinite(c.expected) && c.expected > 0.0);
    EXPECT_NEAR(dhypot(c.a, c.b), c.expected, 4 * DBL_EPSILON * c.expected)
        << c.a << ", " << c.b;
  }
}

}  // namespace
