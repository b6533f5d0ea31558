// The slit pass pieces: the offsets, the gathering order of the slit list,
// its measurement run by run, the three-dimensional fit and its fallback
// (too few entries or offsets), and the statistics.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "programs/arcsolve/arcsolve.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"
#include "programs/arcsolve/tests/arc_fixtures.h"

using namespace arctest;

namespace {


TEST(SlitOffsets, CountOfOffsets) {
  const struct {
    int first, last, step, expected;
  } cases[] = {{-4, 4, 2, 5}, {-5, 4, 2, 5}, {3, 3, 1, 1}, {0, 10, 3, 4},
               {0, 10, 0, 0}, {5, 4, 1, 0}, {INT_MIN, INT_MAX, 1, 0}, {INT_MIN, INT_MAX, INT_MAX, 3}};
  for (const auto &c : cases)
    EXPECT_EQ(slit_offset_count(c.first, c.last, c.step), c.expected)
        << c.first << " " << c.last << " " << c.step;
}

/* A line list of five entries, three accepted (REJECT 1). */
struct FiveLines {
  LineList list = new_line_list(5, 0);
  FiveLines() {
    const int reject[] = {1, 0, 1, -1, 1};
    for (int r = 1; r <= 5; r++) {
      list.order[r] = 10 + r;
      list.lambda[r] = 5000.0 + r;
      list.x[r] = 100.0 + r;
      list.y[r] = 20.0 + r;
      list.xc[r] = 100.5 + r;
      list.wavec[r] = 4999.0 + r;
      list.reject[r] = reject[r - 1];
    }
  }
  ~FiveLines() { free_line_list(&list, 5); }
};

TEST(GatherSlitList, OffsetsOuterAcceptedLinesInner) {
  FiveLines lines;
  EXPECT_EQ(slit_list_length(&lines.list, 5, 5), 15);
  LineList slit = new_line_list(15, 1);
  // Offsets -5, -3, -1, 1, 3: the 5 would pass the last one.
  ASSERT_EQ(gather_slit_list(&lines.list, 5, -5, 4, 2, kNull, &slit, 15), 15);
  const int accepted[] = {1, 3, 5};
  for (int q = 0; q < 5; q++)
    for (int k = 0; k < 3; k++) {
      int e = 3 * q + k + 1, r = accepted[k];
      double s = -5.0 + 2 * q;
      EXPECT_EQ(slit.order[e], lines.list.order[r]) << e;
      EXPECT_EQ(slit.lambda[e], lines.list.lambda[r]) << e;
      EXPECT_EQ(slit.x[e], lines.list.x[r]) << e;
      EXPECT_EQ(slit.y[e], lines.list.y[r] + s) << e;
      EXPECT_EQ(slit.s[e], s) << e;
      EXPECT_EQ(slit.xc[e], kNull) << e;
      EXPECT_EQ(slit.wavec[e], kNull) << e;
      EXPECT_EQ(slit.reject[e], -1) << e;
    }
  // One offset: the accepted lines once, shifted by it.
  ASSERT_EQ(gather_slit_list(&lines.list, 5, 3, 3, 1, kNull, &slit, 15), 3);
  EXPECT_EQ(slit.y[2], lines.list.y[3] + 3.0);
  free_line_list(&slit, 15);
}

TEST(GatherSlitList, Refusals) {
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] {
    FiveLines lines;
    LineList slit = new_line_list(10, 1);
    gather_slit_list(&lines.list, 5, -4, 4, 2, kNull, &slit, 10);
  }), "gather_slit_list: the slit list of 10 entries is full");
  testsupport::expect_toolkit_exit(testsupport::run_in_child([] {
    FiveLines lines;
    LineList slit = new_line_list(10, 1);
    gather_slit_list(&lines.list, 5, -4, 4, 0, kNull, &slit, 10);
  }), "gather_slit_list: step 0 below 1");
}

// ---------------------------------------------------------------------------

// Two orders of three lines each, at two offsets: the frame's lines are
// 3 rows high around each order's centre row and reach every offset.  The
// slit pass measures its whole list in one call, so the neighbour test
// looks across the seams between runs, where x jumps back.
TEST(SlitPass, OneMeasurementOverTheWholeListSeesTheSeamsAsNeighbours) {
  const int npix[2] = {60, 20};
  const double start[2] = {1.0, 1.0}, step[2] = {1.0, 1.0}, noise[3] = {5.0, 1.0, 10.0};
  std::vector<float> frame(npix[0] * npix[1], 100.0f);
  const double xs[3] = {15.0, 30.0, 45.0};
  const int centre_rows[2] = {5, 13};
  for (int w : centre_rows)
    for (int row = w - 4; row <= w + 4; row++)
      for (int c = 0; c < npix[0]; c++)
        for (double x : xs) {
          double u = (1.0 + c - x) / 1.2;
          frame[c + row * npix[0]] += static_cast<float>(1000.0 * std::exp(-u * u / 2));
        }
  LineList lines = new_line_list(6, 0);
  for (int r = 1; r <= 6; r++) {
    lines.order[r] = r <= 3 ? 20 : 21;
    lines.lambda[r] = 5000.0 + r;
    lines.x[r] = xs[(r - 1) % 3];
    lines.y[r] = 1.0 + centre_rows[(r - 1) / 3];
    lines.reject[r] = 1;
  }
  LineList slit = new_line_list(12, 1);
  ASSERT_EQ(gather_slit_list(&lines, 6, -2, 2, 4, kNull, &slit, 12), 12);
  // The end of each run of one order at one offset meets the start of the
  // next and both count as having a close neighbour; only the list's own
  // first and last entries escape.  Every other line is measured.
  measure_centers(frame.data(), slit.x, slit.y, slit.xc, 12, 5, 1, start, step, npix, 0, noise,
                  kNull);
  for (int e = 1; e <= 12; e++) {
    bool at_a_seam = e % 3 == 0 || (e % 3 == 1 && e > 1);
    EXPECT_EQ(slit.xc[e] == kNull, at_a_seam && e < 12) << e;
    if (slit.xc[e] != kNull) {
      EXPECT_NEAR(slit.xc[e], slit.x[e], 0.01) << e;
    }
  }
  free_line_list(&slit, 12);
  free_line_list(&lines, 6);
}

// ---------------------------------------------------------------------------

/* Entries at the offsets (-4..4 unless given) of lines spread over x and
   m, exact for slit terms 26..35 = slit[0..9]; entry 2 without a centre. */
LineList slit_entries(int count, const std::vector<double> &slit_terms,
                      const std::vector<double> &offsets = {-4.0, -2.0, 0.0, 2.0, 4.0}) {
  std::vector<double> c = solution_2d(26);
  c.insert(c.end(), slit_terms.begin(), slit_terms.end());
  LineList l = new_line_list(count, 1);
  const int per_line = static_cast<int>(offsets.size());
  for (int e = 1; e <= count; e++) {
    int q = (e - 1) / per_line;
    l.order[e] = 3 + (3 * q) % 7;
    l.x[e] = l.xc[e] = 0.5 + 0.5 * (q % 8) + 0.05 * l.order[e];
    l.s[e] = offsets[(e - 1) % per_line];
    l.y[e] = 10.0 + l.s[e];
    l.lambda[e] = slit_lambda(l.xc[e], l.order[e], l.s[e], c.data(), 35);
    l.wavec[e] = kNull;
    l.reject[e] = -1;
  }
  l.xc[2] = kNull;
  return l;
}

TEST(SlitFit, FitsWithThirtySixEntries) {
  const std::vector<double> terms = {0.02, -0.03, 0.01, 0.005, -0.002, 0.04, -0.01, 0.003, 0.002, -0.001};
  LineList l = slit_entries(41, terms);
  std::vector<double> coef2d = solution_2d(26), coef3d(36, 9.0);
  int nfit = -1, noffsets = -1;
  EXPECT_EQ(slit_fit(&nfit, &noffsets, &l, 41, coef2d.data(), coef3d.data(), kNull, 0), 1);
  EXPECT_EQ(nfit, 40);
  EXPECT_EQ(noffsets, 3);
  for (int k = 1; k <= 25; k++) EXPECT_EQ(coef3d[k], coef2d[k]) << k;
  // Linear in the ten terms, exact data: to rounding (see the fit tests).
  for (int k = 26; k <= 35; k++) EXPECT_NEAR(coef3d[k], terms[k - 26], 1e-10) << k;
  EXPECT_EQ(l.wavec[2], kNull);
  EXPECT_EQ(l.reject[2], -1);
  EXPECT_NEAR(l.wavec[3], l.lambda[3], 1e-10);
  free_line_list(&l, 41);
}

TEST(SlitFit, FewerThanThirtySixKeepsTheTwoDimensionalSolution) {
  LineList l = slit_entries(36, std::vector<double>(10, 0.01));
  std::vector<double> coef2d = solution_2d(26), coef3d(36, 9.0);
  coef2d[14] = 3.0;  // copied as it is: no fit holds it
  int nfit = -1, noffsets = -1;
  EXPECT_EQ(slit_fit(&nfit, &noffsets, &l, 36, coef2d.data(), coef3d.data(), kNull, 0), 0);
  EXPECT_EQ(nfit, 35);
  for (int k = 1; k <= 25; k++) EXPECT_EQ(coef3d[k], coef2d[k]) << k;
  for (int k = 26; k <= 35; k++) EXPECT_EQ(coef3d[k], 0.0) << k;
  for (int e = 1; e <= 36; e++) {
    if (e == 2) {
      EXPECT_EQ(l.wavec[e], kNull);
      EXPECT_EQ(l.reject[e], -1);
    } else {
      EXPECT_EQ(l.wavec[e], echelle_lambda(l.xc[e], l.order[e], coef2d.data(), 25)) << e;
      EXPECT_EQ(l.reject[e], 1);
    }
  }
  free_line_list(&l, 36);
}

// The slit terms vanish at offset 0 and hold s, s^2 and s^3: with fewer
// than three offsets other than 0 among the usable entries their system is
// singular, and the slit fit is left out as with too few entries.
struct OffsetsCase {
  const char *name;
  std::vector<double> offsets;
  int apart, fitted;
};
void PrintTo(const OffsetsCase &c, std::ostream *os) { *os << c.name; }

class SlitOffsets : public ::testing::TestWithParam<OffsetsCase> {};

TEST_P(SlitOffsets, ThreeOtherThanZeroAreNeeded) {
  const OffsetsCase &c = GetParam();
  const std::vector<double> terms = {0.02, -0.03, 0.01, 0.005, -0.002, 0.04, -0.01, 0.003, 0.002, -0.001};
  const int count = 60;
  LineList l = slit_entries(count, terms, c.offsets);
  std::vector<double> coef2d = solution_2d(26), coef3d(36, 9.0);
  int nfit = -1, noffsets = -1;
  EXPECT_EQ(slit_fit(&nfit, &noffsets, &l, count, coef2d.data(), coef3d.data(), kNull, 0), c.fitted);
  EXPECT_EQ(nfit, count - 1);  // entry 2 has no centre
  EXPECT_EQ(noffsets, c.apart);
  for (int k = 26; k <= 35; k++) {
    if (c.fitted)
      EXPECT_NEAR(coef3d[k], terms[k - 26], 1e-9) << k;  // exact data, to rounding
    else
      EXPECT_EQ(coef3d[k], 0.0) << k;
  }
  free_line_list(&l, count);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, SlitOffsets,
    ::testing::Values(OffsetsCase{"one_offset_zero", {0.0}, 0, 0}, OffsetsCase{"one_offset", {2.0}, 1, 0},
                      OffsetsCase{"two_offsets", {-4.0, 4.0}, 2, 0},
                      OffsetsCase{"three_with_zero", {-2.0, 0.0, 2.0}, 2, 0},
                      OffsetsCase{"three_apart_from_zero", {-2.0, 2.0, 4.0}, 3, 1},
                      OffsetsCase{"five", {-4.0, -2.0, 0.0, 2.0, 4.0}, 3, 1}),
    testsupport::ParamName());

TEST(DistinctOffsets, CountsValuesOtherThanZeroUpToTheNeed) {
  const double s[] = {0.0, 2.0, 2.0, 0.0, -2.0, 2.0, 4.0, 6.0};  // s[1..7]
  const int reject[] = {0, 1, 1, 1, -1, 1, 1, 1};
  EXPECT_EQ(distinct_offsets(s, nullptr, 7, 3), 3);
  EXPECT_EQ(distinct_offsets(s, nullptr, 3, 3), 1);
  EXPECT_EQ(distinct_offsets(s, nullptr, 7, 2), 2);
  // Entry 4 (-2) is not selected: 2 and 4 remain among 1..6.
  EXPECT_EQ(distinct_offsets(s, reject, 6, 3), 2);
  EXPECT_EQ(distinct_offsets(s, nullptr, 0, 3), 0);
}

// ---------------------------------------------------------------------------

/* Four entries: two selected, one measured but left out, one without a
   wavelength. */
struct StatisticsList {
  LineList l = new_line_list(4, 1);
  StatisticsList() {
    const double lambda[] = {5000.0, 6000.0, 7000.0, 8000.0};
    const double wavec[] = {5000.1, 5999.75, 7000.5, kNull};
    const int reject[] = {1, 1, -1, -1};
    for (int e = 1; e <= 4; e++) {
      l.order[e] = 10.0 + e;
      l.lambda[e] = lambda[e - 1];
      l.wavec[e] = wavec[e - 1];
      l.xc[e] = e == 4 ? kNull : 100.0 * e;
      l.s[e] = -2.0;
      l.reject[e] = reject[e - 1];
    }
  }
  ~StatisticsList() { free_line_list(&l, 4); }
};

TEST(SlitRms, EveryEntryWithAWavelengthOverTheSelectedCount) {
  StatisticsList t;
  // The differences rounded to float, squared in double: 0.1 and 0.25 are
  // float(5000.1 - 5000) and the exact 0.25, 0.5 is exact.
  const double d1 = static_cast<float>(5000.1 - 5000.0);
  const double expected = std::sqrt((d1 * d1 + 0.0625 + 0.25) / 2);
  ASSERT_NE(d1, 5000.1 - 5000.0);
  EXPECT_EQ(slit_rms(&t.l, 4, 2, kNull, 0), expected);
  EXPECT_TRUE(std::isnan(slit_rms(&t.l, 4, 0, kNull, 0)));
}

TEST(SlitRms, OneLinePerEntryAtLevelThree) {
  StatisticsList t;
  testsupport::ChildResult r = testsupport::run_in_child([&] { slit_rms(&t.l, 3, 2, kNull, 3); });
  EXPECT_EQ(r.out,
            "0 11.000000 100.000000 -2.000000 5000.000000 5000.100000 -0.100000 \n"
            "1 12.000000 200.000000 -2.000000 6000.000000 5999.750000 0.250000 \n"
            "2 13.000000 300.000000 -2.000000 7000.000000 7000.500000 -0.500000 \n");
}

TEST(Residuals, NullWhereThereIsNoWavelength) {
  EXPECT_EQ(residual_or_null(5000.0, 4999.5, kNull), 0.5);
  EXPECT_EQ(residual_or_null(5000.0, kNull, kNull), kNull);
}

}  // namespace
