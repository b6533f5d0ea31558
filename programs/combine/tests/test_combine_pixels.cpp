// One pixel of the master frame: the median and the clipped mean of a few
// values, against values worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "programs/combine/combine.h"
#include "testsupport/param_name.h"

namespace {

struct PixelCase {
  const char* name;
  std::vector<float> values;
  float median;
  float mean;  // within 3 sigma of the median
  int kept;
};

// sigma = 1.4826 MAD; the worked limit of each case in its comment.
const PixelCase kPixelCases[] = {
    // One value: itself.
    {"one_value", {7.0f}, 7.0f, 7.0f, 1},
    // Two values lie at one deviation from their median: neither goes.
    {"two_values", {1.0f, 1000.0f}, 500.5f, 500.5f, 2},
    // Odd count: the middle value.  MAD of |-1, 1, 0| = 1, limit 4.45.
    {"odd_count", {3.0f, 1.0f, 2.0f}, 2.0f, 2.0f, 3},
    // Even count: the mean of the two central values, 12 and 14.  MAD of
    // 3, 1, 1, 3 = 2, limit 8.9: nothing rejected.
    {"even_count", {10.0f, 12.0f, 14.0f, 16.0f}, 13.0f, 13.0f, 4},
    // A cosmic ray in one of five frames.  Median 101; deviations 1, 1, 3,
    // 0, 4899, MAD 1, limit 4.45: the ray goes, the mean of the rest is
    // 401 / 4.
    {"cosmic_ray", {100.0f, 102.0f, 98.0f, 101.0f, 5000.0f}, 101.0f, 100.25f, 4},
    // Two rays in one pixel of five frames.  Median 102; deviations 2,
    // 4898, 0, 6898, 4, MAD 4, limit 17.8.
    {"two_cosmic_rays", {100.0f, 5000.0f, 102.0f, 7000.0f, 98.0f}, 102.0f, 100.0f, 3},
    // A dead pixel, low, among six: median (100 + 100) / 2; deviations 0,
    // 1, 1, 600, 0, 0, MAD (0 + 1) / 2, limit 2.22.
    {"low_outlier", {100.0f, 101.0f, 99.0f, -500.0f, 100.0f, 100.0f}, 100.0f, 100.0f, 5},
    // Three of five equal: MAD 0, and only their value is kept.
    {"most_equal", {5.0f, 5.0f, 9.0f, 5.0f, 6.0f}, 5.0f, 5.0f, 3},
    // The mean of the two central values is formed in double and rounded
    // once: (16777216 + 16777218) / 2 = 16777217 lies between two floats
    // and rounds to the even one.
    {"central_mean_rounded", {16777216.0f, 16777218.0f}, 16777216.0f, 16777216.0f, 2},
};

class CombinePixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(CombinePixel, MedianAndClippedMeanAsWorkedOut) {
  const PixelCase& c = GetParam();
  const int n = static_cast<int>(c.values.size());
  std::vector<float> v(n + 1), work(n + 1);
  std::vector<double> dev(n + 1);
  std::copy(c.values.begin(), c.values.end(), v.begin() + 1);
  const std::vector<float> given = v;

  EXPECT_EQ(combine_median(v.data(), n, work.data()), c.median);
  int kept = 0;
  EXPECT_EQ(combine_clipped_mean(v.data(), n, 3.0, work.data(), dev.data(), &kept), c.mean);
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(v, given) << "the values were changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, CombinePixel, ::testing::ValuesIn(kPixelCases), testsupport::ParamName());

// The limit scales with CLIP: at 2 sigma (limit 2.97) the value 3 away
// from the median of the cosmic-ray case goes too.
TEST(CombinePixelClip, ANarrowerLimitRejectsMore) {
  std::vector<float> v = {0.0f, 100.0f, 102.0f, 98.0f, 101.0f, 5000.0f}, work(6);
  std::vector<double> dev(6);
  int kept = 0;
  EXPECT_EQ(combine_clipped_mean(v.data(), 5, 2.0, work.data(), dev.data(), &kept), 101.0f);
  EXPECT_EQ(kept, 3);
}

}  // namespace
