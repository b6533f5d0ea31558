// running_median: the sliding window must give, bit for bit, what the lower
// median of each window gives, and the edge rules of the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "numkit/median/median.h"
#include "programs/fluxgain/running_median.h"

namespace {

const float kSentinel = -12345.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The row as its definition states it, one median_lower call per value.
std::vector<float> reference(const std::vector<float>& in, int w, std::vector<float> out) {
  const int n = static_cast<int>(in.size()), h = w / 2;
  if (n <= h) return out;
  for (int i = h; i <= n - h - 1; ++i) out[i] = median_lower(w, in.data() + i - h);
  for (int i = 0; i < h; ++i) out[i] = out[h];
  for (int i = n - h; i < n; ++i) out[i] = out[n - h - 1];
  return out;
}

std::vector<float> smoothed(const std::vector<float>& in, int w, float fill) {
  std::vector<float> out(in.size() + 1, fill);  // one spare value that must stay
  running_median(in.data(), out.data(), static_cast<int>(in.size()), w);
  EXPECT_EQ(out.back(), fill) << "written past out[n-1]";
  out.pop_back();
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Rows of few distinct values, so that windows hold many ties, with -0.0
// and 0.0 among them: equal values must keep their order of position.
std::vector<float> tied_row(std::mt19937& rng, int n) {
  static const float values[] = {-0.0f, 0.0f, 1.0f, 1.0f, 2.5f, -3.0f, 7.0f};
  std::uniform_int_distribution<int> pick(0, 6);
  std::vector<float> row(n);
  for (auto& v : row) v = values[pick(rng)];
  return row;
}

std::vector<float> spread_row(std::mt19937& rng, int n) {
  std::normal_distribution<float> noise(100.0f, 30.0f);
  std::vector<float> row(n);
  for (auto& v : row) v = noise(rng);
  return row;
}

// A continuum with a little noise: the median moves at almost every step,
// up on the rising half and down on the falling one.
std::vector<float> sloped_row(std::mt19937& rng, int n) {
  std::normal_distribution<float> noise(0.0f, 2.0f);
  std::vector<float> row(n);
  for (int j = 0; j < n; ++j) row[j] = 1000.0f - std::fabs(j - n / 2.0f) * 3.0f + noise(rng);
  return row;
}

// Long runs of one value (a clipped or empty stretch of an order) between
// noise, with infinities from a zero flux: many equal values enter and
// leave, and the median can be infinite.
std::vector<float> plateau_row(std::mt19937& rng, int n) {
  const float inf = std::numeric_limits<float>::infinity();
  std::uniform_int_distribution<int> pick(0, 9);
  std::normal_distribution<float> noise(5.0f, 3.0f);
  std::vector<float> row(n);
  for (int j = 0; j < n; ++j) {
    const int stretch = (j / 37) % 4;
    const int p = pick(rng);
    row[j] = stretch == 0 ? 5.0f : stretch == 1 ? (p < 6 ? inf : p < 8 ? -inf : noise(rng)) : noise(rng);
  }
  return row;
}

TEST(RunningMedian, EqualsTheLowerMedianOfEveryWindowBitForBit) {
  std::mt19937 rng(20261215);
  std::vector<float> (*const kinds[])(std::mt19937&, int) = {tied_row, spread_row, sloped_row,
                                                             plateau_row};
  // Windows around the widths the comparisons are made in (4 and 8 values).
  for (int w : {1, 2, 3, 4, 7, 8, 9, 16, 17, 21, 50, 51}) {
    const int h = w / 2;
    // Rows shorter than a window, exactly one window, and long ones.
    for (int n : {h + 1, 2 * h, 2 * h + 1, 2 * h + 2, 300, 1000}) {
      if (n < 1) continue;
      for (int trial = 0; trial < 8; ++trial) {
        auto in = kinds[trial % 4](rng, n);
        const auto before = in;
        auto got = smoothed(in, w, 0.0f);
        EXPECT_TRUE(same_bits(got, reference(in, w, std::vector<float>(n, 0.0f))))
            << "w " << w << " n " << n << " trial " << trial;
        EXPECT_TRUE(same_bits(in, before)) << "input changed";
      }
    }
  }
}

TEST(RunningMedian, WindowsHoldingNaNsGiveWhatTheLowerMedianGives) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> where(0, 399);
  for (int w : {2, 3, 50, 51}) {
    auto in = spread_row(rng, 400);
    for (int k = 0; k < 6; ++k) in[where(rng)] = kNaN;
    in[0] = kNaN;    // in the first window
    in[399] = kNaN;  // in the last
    EXPECT_TRUE(same_bits(smoothed(in, w, 0.0f), reference(in, w, std::vector<float>(400, 0.0f))))
        << "w " << w;
  }
}

TEST(RunningMedian, WindowOfOneCopiesTheRow) {
  std::vector<float> in = {3.0f, -1.0f, 4.0f, 1.0f, 5.0f};
  EXPECT_EQ(smoothed(in, 1, kSentinel), in);
}

TEST(RunningMedian, WindowOfTwoTakesTheSmallerOfEachValueAndTheOneBefore) {
  std::vector<float> in = {5.0f, 2.0f, 8.0f, 6.0f, 1.0f, 9.0f};
  // out[i] = min(in[i-1], in[i]) for i = 1..4; the ends repeat their neighbours.
  std::vector<float> want = {2.0f, 2.0f, 2.0f, 6.0f, 1.0f, 1.0f};
  EXPECT_EQ(smoothed(in, 2, kSentinel), want);
}

TEST(RunningMedian, OddWindowCentredWithEndsSpread) {
  std::vector<float> in = {9.0f, 1.0f, 5.0f, 3.0f, 7.0f, 2.0f, 8.0f};
  // Medians of {9,1,5}=5, {1,5,3}=3, {5,3,7}=5, {3,7,2}=3, {7,2,8}=7.
  std::vector<float> want = {5.0f, 5.0f, 3.0f, 5.0f, 3.0f, 7.0f, 7.0f};
  EXPECT_EQ(smoothed(in, 3, kSentinel), want);
}

TEST(RunningMedian, RowsWithoutAFullWindowKeepWhatTheCallerLeft) {
  // h + 1 <= n <= 2h: no median, the cleared row stays 0.0.
  std::vector<float> in(30, 4.0f);
  EXPECT_EQ(smoothed(in, 50, 0.0f), std::vector<float>(30, 0.0f));
  // n <= h: nothing is written at all.
  std::vector<float> short_row(25, 4.0f);
  EXPECT_EQ(smoothed(short_row, 50, kSentinel), std::vector<float>(25, kSentinel));
  EXPECT_EQ(smoothed({}, 3, kSentinel), std::vector<float>{});
}

}  // namespace
