// The driver's own pieces: the defaults of CENTER and the "_3D" name.
#include <gtest/gtest.h>

#include <string>

#include "programs/arcsolve/driver.h"

namespace {

TEST(CenterDefaults, MinusNineThousandNineHundredNinetyNineAfterRounding) {
  const double start[2] = {1.0, 1.0}, step[2] = {1.0, 1.0};
  const int npix[2] = {2048, 2047};
  const struct {
    double in[3];
    double out[3];
  } cases[] = {
      // The x of pixel NPIX/2, with NPIX * 0.5 a real: 2047 rows give 1023.5.
      {{-9999.0, -9999.0, -9999.0}, {1024.0, 1023.5, 1024.0}},
      // -9998.6 rounds to -9999; -9999.5 rounds to -10000 and stays as read.
      {{-9998.6, -9999.5, -9999.4}, {1024.0, -9999.5, 1024.0}},
      {{700.25, -10000.0, 2048.0}, {700.25, -10000.0, 2048.0}},
      // Beyond any int: used as read.
      // -9998.5 rounds away from zero, to -9999.
      {{1e300, -1e300, -9998.5}, {1e300, -1e300, 1024.0}},
  };
  for (const auto& c : cases) {
    double center[3] = {c.in[0], c.in[1], c.in[2]};
    center_defaults(center, start, step, npix);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(center[k], c.out[k]) << "CENTER(" << k + 1 << ") from " << c.in[k];
  }
}

TEST(CenterDefaults, FollowTheFrameGeometry) {
  const double start[2] = {100.0, -5.0}, step[2] = {0.5, 2.0};
  const int npix[2] = {1001, 400};
  double center[3] = {-9999.0, -9999.0, -9999.0};
  center_defaults(center, start, step, npix);
  EXPECT_EQ(center[0], 100.0 + (500.5 - 1.0) * 0.5);
  EXPECT_EQ(center[1], -5.0 + (200.0 - 1.0) * 2.0);
  EXPECT_EQ(center[2], 1024.0);
}

TEST(SlitTableName, ThreeDBeforeTheExtension) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {{"lines", "lines_3D"},
               {"lines.fits", "lines_3D.fits"},
               {"night.1/lines", "night.1/lines_3D"},
               {"night.1/lines.tbl", "night.1/lines_3D.tbl"},
               {".hidden", ".hidden_3D"},
               {"a.", "a._3D"},
               {"123456789012345678901234567890123456789012345678901234567890",
                "123456789012345678901234567890123456789012345678901234567890_3D"}};
  for (const auto& c : cases) {
    char out[64];
    slit_table_name(c.name, out);
    EXPECT_EQ(std::string(out), c.expected) << c.name;
  }
}

}  // namespace
