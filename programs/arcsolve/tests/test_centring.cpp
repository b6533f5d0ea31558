// Line centring: the peak and neighbour tests, the rounding of positions,
// and measure_centers on small synthetic frames (window bounds, spikes, the
// peak column, neighbours, lines that cannot be fitted, a clean line).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "programs/arcsolve/arcsolve.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"
#include "programs/arcsolve/tests/arc_fixtures.h"

using namespace arctest;

namespace {


TEST(MaxIndex, FirstOfEqualMaximaAndNothingAboveTheFloor) {
  int index = 7;
  const double y[] = {1.0, 3.0, 3.0, 2.0};
  EXPECT_EQ(max_index(y, 4, &index), 3.0);
  EXPECT_EQ(index, 1);
  index = 7;
  const double low[] = {-1e31, -2e30, -1e30};
  EXPECT_EQ(max_index(low, 3, &index), -1e30);
  EXPECT_EQ(index, 7) << "no value above -1e30: the index stays";
  EXPECT_EQ(max_index(y, 0, &index), -1e30);
  EXPECT_EQ(index, 7);
}

struct NeighbourCase {
  const char *name;
  std::vector<double> x;  // x[0] unused
  int i, limit, expected;
};

class Neighbour : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(Neighbour, GapsTruncatedAgainstTheLimit) {
  const NeighbourCase &c = GetParam();
  EXPECT_EQ(has_close_neighbour(c.x.data(), static_cast<int>(c.x.size()) - 1, c.i, c.limit),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Neighbour,
    ::testing::Values(
        // Radius 4, limit 5: 5.9 truncates to 5 (close), 6.2 to 6 (clear).
        NeighbourCase{"gap_5_9_first", {0, 20.0, 25.9}, 1, 5, 1},
        NeighbourCase{"gap_5_9_last", {0, 20.0, 25.9}, 2, 5, 1},
        NeighbourCase{"gap_6_2_first", {0, 20.0, 26.2}, 1, 5, 0},
        NeighbourCase{"gap_6_2_last", {0, 20.0, 26.2}, 2, 5, 0},
        NeighbourCase{"negative_gap", {0, 20.0, 12.0}, 2, 5, 1},
        NeighbourCase{"zero_gap", {0, 20.0, 20.0}, 1, 5, 1},
        NeighbourCase{"gap_not_a_number", {0, 20.0, NAN}, 1, 5, 1},
        NeighbourCase{"single_line", {0, 20.0}, 1, 5, 0},
        NeighbourCase{"middle_clear_both_sides", {0, 10.0, 20.0, 30.0}, 2, 5, 0},
        NeighbourCase{"middle_close_after", {0, 10.0, 20.0, 25.0}, 2, 5, 1},
        NeighbourCase{"middle_close_before", {0, 16.0, 20.0, 30.0}, 2, 5, 1}),
    testsupport::ParamName());

// ---------------------------------------------------------------------------
// Synthetic frames: world coordinates START = 1, STEP = 1, so that the
// pixel in zero-based column c lies at x = c + 1.  Lines are Gaussians in x,
// the same in every row.

struct Frame {
  int npix[2];
  double start[2] = {1.0, 1.0}, step[2] = {1.0, 1.0};
  std::vector<float> pixels;
  Frame(int nx, int ny, float background) : npix{nx, ny}, pixels(nx * ny, background) {}
  float &at(int c, int w) { return pixels[c + w * npix[0]]; }
  void add_line(double x, double amplitude, double width) {
    for (int w = 0; w < npix[1]; w++)
      for (int c = 0; c < npix[0]; c++) {
        double u = (start[0] + c * step[0] - x) / width;
        at(c, w) += static_cast<float>(amplitude * std::exp(-u * u / 2));
      }
  }
};


/* The clean line of most cases: its peak stands 0.29 of its height above
   its neighbours, less than k sigma = 10 sqrt(1125), so the spike clipping
   leaves it alone (a brighter line of this width would have its peak
   flattened), and its wings have fallen to 4% at the window's quartiles,
   where the background median is taken. */
const double kAmplitude = 1000.0, kWidth = 1.2;

std::vector<double> measure(Frame &f, const std::vector<double> &x, const std::vector<double> &y,
                            int radius, int half_height, const double *noise = kNoise,
                            double before = kNull) {
  std::vector<double> px{0}, py{0}, xc{0};
  for (size_t i = 0; i < x.size(); i++) px.push_back(x[i]), py.push_back(y[i]), xc.push_back(before);
  measure_centers(f.pixels.data(), px.data(), py.data(), xc.data(), static_cast<int>(x.size()),
                  radius, half_height, f.start, f.step, f.npix, 0, noise, kNull);
  return std::vector<double>(xc.begin() + 1, xc.end());
}

// A noise-free line sampled at whole pixels: the held amplitude (the
// brightest sample, up to half a pixel from the centre) and what is left
// of the wings in the background median bias the centre by well under a
// hundredth of a pixel.
TEST(MeasureCenters, CleanLineToAHundredthOfAPixel) {
  for (double truth : {20.37, 20.0, 19.5}) {
    Frame f(40, 9, 100.0f);
    f.add_line(truth, kAmplitude, kWidth);
    std::vector<double> xc = measure(f, {20.0}, {5.0}, 5, 1);
    EXPECT_NEAR(xc[0], truth, 0.01) << truth;
  }
}

struct WindowCase {
  const char *name;
  double x, y;
  bool measured;
};

class Window : public ::testing::TestWithParam<WindowCase> {};

// Frame of 40 x 9 pixels, radius 5, half-height 1: the window must stay in
// columns 1..39 and rows 1..8 (zero-based), so the predicted centre must
// round to columns 6..34 and rows 2..7.  A line outside keeps what XC held.
TEST_P(Window, StaysClearOfColumnAndRowZero) {
  const WindowCase &c = GetParam();
  Frame f(40, 9, 100.0f);
  f.add_line(c.x, kAmplitude, kWidth);
  std::vector<double> xc = measure(f, {c.x}, {c.y}, 5, 1, kNoise, 123.0);
  if (c.measured)
    EXPECT_NEAR(xc[0], c.x, 0.01);
  else
    EXPECT_EQ(xc[0], 123.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Window,
    ::testing::Values(WindowCase{"x6_reaches_column_0", 6.0, 5.0, false},
                      WindowCase{"x7_first_measured", 7.0, 5.0, true},
                      WindowCase{"x6_5_rounds_up_to_column_6", 6.5, 5.0, true},
                      WindowCase{"x35_last_measured", 35.0, 5.0, true},
                      WindowCase{"x36_passes_the_last_column", 36.0, 5.0, false},
                      WindowCase{"y2_reaches_row_0", 20.0, 2.0, false},
                      WindowCase{"y3_first_row_measured", 20.0, 3.0, true},
                      WindowCase{"y8_last_row_measured", 20.0, 8.0, true},
                      WindowCase{"y9_passes_the_last_row", 20.0, 9.0, false},
                      WindowCase{"far_outside_any_int", 1e300, 5.0, false}),
    testsupport::ParamName());

struct PeakCase {
  const char *name;
  double line;  // true position; predicted at 20 with radius 5: window 15..25
  bool measured;
};

class PeakColumn : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakColumn, SecondColumnIsRefused) {
  const PeakCase &c = GetParam();
  Frame f(40, 9, 100.0f);
  f.add_line(c.line, kAmplitude, kWidth);
  std::vector<double> xc = measure(f, {20.0}, {5.0}, 5, 1);
  if (c.measured)
    EXPECT_NEAR(xc[0], c.line, 0.05);
  else
    EXPECT_EQ(xc[0], kNull);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, PeakColumn,
    ::testing::Values(
        // At column 1 the search, which never looks there, finds column 2.
        PeakCase{"peak_in_column_1", 15.0, false}, PeakCase{"peak_in_column_2", 16.0, false},
        PeakCase{"peak_in_column_3", 17.0, true}, PeakCase{"peak_in_column_10", 24.0, true}),
    testsupport::ParamName());

TEST(MeasureCenters, FaintLineIsRefused) {
  // 40 above a background of 100: k sigma = 10 sqrt(140 + 25) = 128.
  Frame f(40, 9, 100.0f);
  f.add_line(20.0, 40.0, 1.5);
  EXPECT_EQ(measure(f, {20.0}, {5.0}, 5, 1)[0], kNull);
}

TEST(MeasureCenters, HotColumnIsClippedBeforeThePeakSearch) {
  // A column 5000 above the rest three pixels from a line of 500: it
  // exceeds the median of itself and its neighbours by far more than
  // k sigma (10 sqrt(5125) = 716) and takes that median; the line's own
  // peak stands only 100 above its neighbours (k sigma = 250) and stays.
  Frame f(40, 9, 100.0f);
  f.add_line(20.0, 500.0, 1.5);
  for (int w = 0; w < 9; w++) f.at(22, w) += 5000.0f;  // x = 23
  EXPECT_NEAR(measure(f, {20.0}, {5.0}, 5, 1)[0], 20.0, 0.05);
}

TEST(MeasureCenters, NeighboursWithinRadiusPlusOneAreBothRefused) {
  // Radius 4, limit 5: lines 5.9 apart are refused, 6.2 apart measured
  // (each pulled a little by the other's wing inside its window).
  for (double gap : {5.9, 6.2}) {
    Frame f(50, 9, 100.0f);
    f.add_line(20.0, kAmplitude, kWidth);
    f.add_line(20.0 + gap, kAmplitude, kWidth);
    std::vector<double> xc = measure(f, {20.0, 20.0 + gap}, {5.0, 5.0}, 4, 1);
    if (gap < 6.0) {
      EXPECT_EQ(xc[0], kNull);
      EXPECT_EQ(xc[1], kNull);
    } else {
      EXPECT_NEAR(xc[0], 20.0, 0.5);
      EXPECT_NEAR(xc[1], 20.0 + gap, 0.5);
    }
  }
}

// Window profiles of pure background, one row (half-height 0), with read-
// out noise 0, gain 1 and threshold 3: the brightest sample passes the
// peak test, and a Gaussian whose amplitude is held at that sample chases
// it.  In the first the width collapses until the curvature is singular
// (with the fatal fit this ended the run with "dgaussj: Singular
// Matrix-2"); in the second the fit converges with its centre some 180
// pixels outside the window.  Either way the line is left unmeasured and
// the clean line after it is still measured.
TEST(MeasureCenters, BackgroundOnlyLineLeavesXcNullAndTheRunGoesOn) {
  const float singular[11] = {136, 96, 87, 83, 137, 92, 157, 120, 82, 105, 50};
  const float runaway[11] = {85, 101, 90, 71, 129, 107, 120, 159, 128, 156, 128};
  const double noise[3] = {0.0, 1.0, 3.0};
  for (const float *profile : {singular, runaway}) {
    Frame f(70, 3, 100.0f);
    for (int t = 0; t < 11; t++) f.at(10 + t, 1) = profile[t];  // window of x = 16
    f.add_line(50.3, 1000.0, 2.5);
    testsupport::ChildResult r = testsupport::run_in_child([&] {
      std::vector<double> xc = measure(f, {16.0, 50.3}, {2.0, 2.0}, 5, 0, noise);
      std::printf("%s %.2f\n", xc[0] == kNull ? "null" : "measured", xc[1]);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "");
    EXPECT_EQ(r.out, "null 50.30\n");
  }
}

TEST(MeasureCenters, DiagnosticsAtLevelThree) {
  Frame f(40, 9, 100.0f);
  f.add_line(20.0, kAmplitude, kWidth);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    double x[] = {0, 20.0, 36.0}, y[] = {0, 5.0, 5.0}, xc[] = {0, kNull, kNull};
    measure_centers(f.pixels.data(), x, y, xc, 2, 5, 1, f.start, f.step, f.npix, 3, kNoise, kNull);
  });
  // The accepted line: its position; the peak at place 4 of v_2..v_10
  // (x = 20), its height above the background and its sigma, taken before
  // the background went: sqrt(1100 + 25); then the engine calls and the
  // parameters (the amplitude held).  The line at x = 36 only shows its
  // position: its window passes the last column.
  const std::string head = "20.000000 5.000000 \nr: 4 ";
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  size_t v_end = r.out.find(' ', head.size());
  const std::string peak = r.out.substr(head.size(), v_end - head.size());
  const std::string place_and_sigma = " 20.000000 33.541020";
  ASSERT_EQ(r.out.compare(v_end, place_and_sigma.size(), place_and_sigma), 0) << r.out;
  size_t calls_start = v_end + place_and_sigma.size();
  size_t calls_end = r.out.find(' ', calls_start);
  int calls = std::stoi(r.out.substr(calls_start, calls_end - calls_start));
  EXPECT_GE(calls, 2);
  EXPECT_LE(calls, 50);
  const std::string fit = " " + peak + " 20.000000 1.";
  EXPECT_EQ(r.out.compare(calls_end, fit.size(), fit), 0) << r.out;
  const std::string tail = "\n36.000000 5.000000 \n";
  EXPECT_EQ(r.out.compare(r.out.size() - tail.size(), tail.size(), tail), 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

TEST(MeasureCenters, SizesAreChecked) {
  Frame f(40, 9, 100.0f);
  double x[] = {0, 20.0}, y[] = {0, 5.0}, xc[] = {0, kNull};
  testsupport::expect_toolkit_exit(testsupport::run_in_child([&] {
    measure_centers(f.pixels.data(), x, y, xc, 1, 0, 1, f.start, f.step, f.npix, 0, kNoise, kNull);
  }), "measure_centers: radius 0 below 1");
  testsupport::expect_toolkit_exit(testsupport::run_in_child([&] {
    measure_centers(f.pixels.data(), x, y, xc, 1, 5, -1, f.start, f.step, f.npix, 0, kNoise, kNull);
  }), "measure_centers: half_height -1 below 0");
}

}  // namespace
