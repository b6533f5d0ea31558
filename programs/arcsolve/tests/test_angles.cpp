// The angle conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "programs/arcsolve/arcsolve.h"

namespace {

// A half turn must give exactly M_PI; -90 is only compared to within four ulps.
TEST(DegToRad, HalfTurnIsPi) {
  EXPECT_EQ(deg_to_rad(180.0), M_PI);
  EXPECT_EQ(deg_to_rad(0.0), 0.0);
  EXPECT_DOUBLE_EQ(deg_to_rad(-90.0), -M_PI / 2);
}

}  // namespace
