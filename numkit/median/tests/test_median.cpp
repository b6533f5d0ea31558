// Medians, insertion sort, quickselect and rounding: hand-worked values,
// the caller's array left alone, stability seen through signed zeros,
// every rank of random data against std::sort, and the refused calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "numkit/median/median.h"
#include "testsupport/child.h"

namespace {

// ---------------------------------------------------------------------------
// Lower medians.

struct LowerCase {
  const char *name;
  std::vector<double> values;
  double expected;  // worked by hand
};

const LowerCase kLowerCases[] = {
    {"one_value", {7.5}, 7.5},
    {"two_values", {3, 1}, 1},
    {"four_values", {5, 1, 4, 2}, 2},
    {"three_values", {2, 9, 4}, 4},
    {"six_values_with_negatives", {-1, 8, -6, 3, 0.5, 2}, 0.5},
    {"ties_at_the_middle", {4, 4, 1, 4, 9}, 4},
    {"already_descending", {9, 8, 7, 6, 5, 4, 3, 2}, 5},
};

template <typename T, typename Median>
void check_lower_medians(Median median) {
  for (const LowerCase &c : kLowerCases) {
    std::vector<T> a(c.values.begin(), c.values.end());
    const std::vector<T> before = a;
    EXPECT_EQ(median(static_cast<int>(a.size()), a.data()), static_cast<T>(c.expected)) << c.name;
    EXPECT_EQ(a, before) << c.name << ": the caller's array must stay as it was";
  }
}

TEST(LowerMedian, HandWorkedSingle) { check_lower_medians<float>(median_lower); }
TEST(LowerMedian, HandWorkedDouble) { check_lower_medians<double>(dmedian_lower); }

TEST(LowerMedian, ThreeValuesInEveryOrder) {
  std::vector<double> v = {0.25, -3, 11};
  std::sort(v.begin(), v.end());
  do EXPECT_EQ(dmedian_lower(3, v.data()), 0.25);
  while (std::next_permutation(v.begin(), v.end()));
  std::vector<double> two_equal = {6, 2, 6};
  EXPECT_EQ(dmedian_lower(3, two_equal.data()), 6.0);
}

TEST(LowerMedian, EqualValuesKeepTheirOrder) {
  // +0 and -0 compare equal, so a stable sort leaves them as given and the
  // lower median of two is the first one, sign included.
  float pos_first[] = {0.0f, -0.0f}, neg_first[] = {-0.0f, 0.0f};
  EXPECT_FALSE(std::signbit(median_lower(2, pos_first)));
  EXPECT_TRUE(std::signbit(median_lower(2, neg_first)));
  double dneg_first[] = {5.0, -0.0, 0.0, -7.0};
  EXPECT_TRUE(std::signbit(dmedian_lower(4, dneg_first)));
}

TEST(LowerMedian, MatchesSortedCopyOnRandomData) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> small(-20, 20);
  for (int n = 1; n <= 40; n++) {
    std::vector<float> a(n);
    for (float &v : a) v = small(gen) * 0.5f;
    std::vector<float> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(median_lower(n, a.data()), sorted[(n - 1) / 2]) << n;
  }
}

// ---------------------------------------------------------------------------
// Sort and the averaging medians.

TEST(InsertionSort, SortsOneBasedAndIsStable) {
  // a[0] is a guard that must not move; the zeros of equal value must keep
  // their order (-0, -0, +0; moving equal values past each other would
  // reverse it).
  float a[] = {99, 3, -0.0f, 2, -0.0f, -1, 0.0f, 3};
  insertion_sort(7, a);
  EXPECT_EQ(a[0], 99.0f);
  const float expected[] = {99, -1, 0, 0, 0, 2, 3, 3};
  for (int i = 1; i <= 7; i++) EXPECT_EQ(a[i], expected[i]) << i;
  EXPECT_TRUE(std::signbit(a[2]));
  EXPECT_TRUE(std::signbit(a[3]));
  EXPECT_FALSE(std::signbit(a[4]));
  float one[] = {0, 4};
  insertion_sort(1, one);
  EXPECT_EQ(one[1], 4.0f);
}

TEST(AveragingMedian, HandWorked) {
  float s[] = {-1, 5, 1, 4, 2};
  EXPECT_EQ(median_sort(s, 4), 3.0f);
  EXPECT_EQ(s[0], -1.0f);
  const float sorted[] = {-1, 1, 2, 4, 5};
  for (int i = 1; i <= 4; i++) EXPECT_EQ(s[i], sorted[i]) << i;

  float q[] = {-1, 5, 1, 4, 2};
  EXPECT_EQ(median_select(q, 4), 3.0f);
  EXPECT_EQ(q[0], -1.0f);
  double d[] = {-1, 5, 1, 4, 2};
  EXPECT_EQ(dmedian_select(d, 4), 3.0);

  float odd_sort[] = {0, 8, -2, 5}, odd_select[] = {0, 8, -2, 5};
  double odd_double[] = {0, 8, -2, 5};
  EXPECT_EQ(median_sort(odd_sort, 3), 5.0f);
  EXPECT_EQ(median_select(odd_select, 3), 5.0f);
  EXPECT_EQ(dmedian_select(odd_double, 3), 5.0);
  float single[] = {0, -4.5f};
  EXPECT_EQ(median_select(single, 1), -4.5f);
}

TEST(AveragingMedian, MeanOfLargeValuesDoesNotOverflow) {
  // 3e38 + 3e38 exceeds the float range; in double the mean is 3e38 again.
  const float big = 3e38f;
  float s[] = {0, big, big}, q[] = {0, big, big};
  EXPECT_EQ(median_sort(s, 2), big);
  EXPECT_EQ(median_select(q, 2), big);
}

// ---------------------------------------------------------------------------
// Selection.

template <typename T, typename Select>
void check_every_rank(Select select, unsigned seed) {
  std::mt19937 gen(seed);
  for (int n : {1, 2, 3, 4, 5, 7, 10, 16, 33, 100}) {
    for (int spread : {3, 1000}) {  // many ties, and nearly distinct values
      std::uniform_int_distribution<int> pick(-spread, spread);
      std::vector<T> data(n + 1);
      for (int i = 1; i <= n; i++) data[i] = static_cast<T>(pick(gen)) / 4;
      std::vector<T> sorted(data.begin() + 1, data.end());
      std::sort(sorted.begin(), sorted.end());
      for (int k = 1; k <= n; k++) {
        std::vector<T> a = data;
        a[0] = static_cast<T>(12345);
        T got = select(k, n, a.data());
        ASSERT_EQ(got, sorted[k - 1]) << "n " << n << " k " << k;
        ASSERT_EQ(a[k], got);
        ASSERT_EQ(a[0], static_cast<T>(12345)) << "a[0] must not be touched";
        for (int i = 1; i < k; i++) ASSERT_LE(a[i], got) << "n " << n << " k " << k;
        for (int i = k + 1; i <= n; i++) ASSERT_GE(a[i], got) << "n " << n << " k " << k;
        std::vector<T> kept(a.begin() + 1, a.end());
        std::sort(kept.begin(), kept.end());
        ASSERT_EQ(kept, sorted) << "the values are only rearranged";
      }
    }
  }
}

TEST(Select, EveryRankOfRandomDataUnsigned) {
  check_every_rank<float>([](int k, int n, float *a) { return select_kth(k, n, a); }, 1);
}
TEST(Select, EveryRankOfRandomDataSigned) {
  check_every_rank<float>([](int k, int n, float *a) { return select_kth_signed(k, n, a); }, 2);
}
TEST(Select, EveryRankOfRandomDataDouble) {
  check_every_rank<double>([](int k, int n, double *a) { return dselect_kth(k, n, a); }, 3);
}

TEST(Select, EndsOfTheRange) {
  float a[] = {0, 4, -2, 9, 0.5f, 3};
  EXPECT_EQ(select_kth(1, 5, a), -2.0f);
  float b[] = {0, 4, -2, 9, 0.5f, 3};
  EXPECT_EQ(select_kth(5, 5, b), 9.0f);
  // For n = 2 either rank leaves the pair in ascending order.
  for (unsigned long k = 1; k <= 2; k++) {
    float pair[] = {0, 6, -1};
    select_kth(k, 2, pair);
    EXPECT_EQ(pair[1], -1.0f);
    EXPECT_EQ(pair[2], 6.0f);
  }
}

// ---------------------------------------------------------------------------

// Both roundings over one table, worked by hand.  round_to_int is given the
// float nearest x; its column is empty where that float lies on the other
// side of a half from x, or where x + 0.5 leaves the int range.
struct RoundCase {
  double x;
  int half_away;               // round_half_away(x)
  std::optional<int> half_up;  // round_to_int(static_cast<float>(x))
};

TEST(Rounding, HalfAwayFromZeroAgainstHalfUpByTruncation) {
  const double below_half = std::nextafter(0.5, 0.0);  // 0.49999999999999994
  const RoundCase cases[] = {
      {2.5, 3, 3},
      {2.4, 2, 2},
      {0.0, 0, 0},
      {0.4, 0, 0},
      {-0.4, 0, 0},
      {-0.5, -1, 0},
      {-1.2, -1, 0},
      {-1.5, -2, -1},
      {-1.7, -2, -1},
      {-2.5, -3, -2},
      {-2.6, -3, -2},
      {7.49, 7, 7},
      {10.5, 11, 11},
      {1e6 + 0.5, 1000001, 1000001},
      // The largest float below one half: in float arithmetic x + 0.5
      // would round up to 1; round_to_int adds the half in double.
      {std::nextafter(0.5f, 0.0f), 0, 0},
      // The largest double below one half: x + 0.5 rounds to 1 in double.
      {below_half, 0, std::nullopt},
      {-below_half, 0, std::nullopt},
      // Halves next to large odd numbers, and the ends of the int range.
      {16777215.5, 16777216, std::nullopt},
      {-16777215.5, -16777216, std::nullopt},
      {2147483646.5, 2147483647, std::nullopt},
      {2147483647.4, 2147483647, std::nullopt},
      {-2147483647.5, -2147483648, std::nullopt},
      {-2147483648.4, -2147483648, std::nullopt},
  };
  for (const RoundCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "x = " << c.x);
    EXPECT_EQ(round_half_away(c.x), c.half_away);
    if (c.half_up) {
      EXPECT_EQ(round_to_int(static_cast<float>(c.x)), *c.half_up);
    }
  }
}

// ---------------------------------------------------------------------------
// Refused calls.

struct RefusedCase {
  const char *name;
  void (*call)();
  const char *message;
};

float g_values[] = {0, 1, 2, 3, 4};
double g_dvalues[] = {0, 1, 2, 3, 4};

const RefusedCase kRefused[] = {
    {"median_lower_empty", [] { median_lower(0, g_values); }, "median_lower: count n below 1"},
    {"dmedian_lower_negative", [] { dmedian_lower(-3, g_dvalues); },
     "dmedian_lower: count n below 1"},
    {"median_sort_empty", [] { median_sort(g_values, 0); }, "median_sort: count n below 1"},
    {"median_select_empty", [] { median_select(g_values, 0); }, "median_select: count n below 1"},
    {"dmedian_select_negative", [] { dmedian_select(g_dvalues, -1); },
     "dmedian_select: count n below 1"},
    {"select_kth_rank_zero", [] { select_kth(0, 4, g_values); },
     "select_kth: rank k outside 1..n"},
    {"select_kth_rank_above", [] { select_kth(5, 4, g_values); },
     "select_kth: rank k outside 1..n"},
    {"select_kth_empty", [] { select_kth(1, 0, g_values); }, "select_kth: rank k outside 1..n"},
    {"select_kth_signed_negative", [] { select_kth_signed(-1, 4, g_values); },
     "select_kth_signed: rank k outside 1..n"},
    {"select_kth_signed_negative_count", [] { select_kth_signed(1, -4, g_values); },
     "select_kth_signed: rank k outside 1..n"},
    {"dselect_kth_rank_above", [] { dselect_kth(5, 4, g_dvalues); },
     "dselect_kth: rank k outside 1..n"},
    {"round_half_away_above_int", [] { round_half_away(2147483647.5); },
     "round_half_away: x = 2147483647.5 is outside the int range"},
    {"round_half_away_below_int", [] { round_half_away(-2147483648.5); },
     "round_half_away: x = -2147483648.5 is outside the int range"},
    // 2^52 + 1: x + 0.5 would round to the even 2^52 + 2.
    {"round_half_away_large_odd", [] { round_half_away(4503599627370497.0); },
     "round_half_away: x = 4503599627370497 is outside the int range"},
    {"round_half_away_infinite", [] { round_half_away(-HUGE_VAL); },
     "round_half_away: x = -inf is outside the int range"},
    {"round_half_away_not_a_number", [] { round_half_away(std::nan("")); },
     "round_half_away: x = nan is outside the int range"},
};

TEST(Refused, CountsAndRanksOutsideTheContract) {
  for (const RefusedCase &c : kRefused) {
    SCOPED_TRACE(c.name);
    testsupport::expect_toolkit_exit(testsupport::run_in_child(c.call), c.message);
  }
}

}  // namespace
