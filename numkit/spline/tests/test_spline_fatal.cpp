// The splines' fatal paths, double and single precision in one table: each
// case runs in a child process and must end through toolkit_error with its
// message and status 1.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "numkit/spline/spline.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

// One death case: the name labels the test, the body makes a single call that should fail, and the
// message is the text the child must end with.
struct FatalCase {
  const char* name;
  // Each body runs after fatal_cases has returned, and in a child process, so it reads only the
  // static tables below.
  std::function<void()> body;
  const char* message;
};

// Lets gtest print a case by its name alone, since the std::function member cannot be printed.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

std::vector<FatalCase> fatal_cases() {
  // One-based tables: element 0 unused.  x = 0, 1, 1 makes the bisection
  // for x >= 1 end on the zero-width interval (2, 3).
  static double x3[4] = {0.0, 0.0, 1.0, 1.0}, y3[4] = {0.0, 1.0, 2.0, 3.0},
                zero3[4] = {0.0, 0.0, 0.0, 0.0};
  // A one-point table, too short for every routine that checks n.
  static double x1[2] = {0.0, 1.0}, y1[2] = {0.0, 1.0};
  // Shared output for the double routines; no fatal case gets far enough to write a useful value.
  static double out[4];
  static const double at_one[1] = {1.0};
  static float xf3[4] = {0, 0, 1, 1}, yf3[4] = {0, 1, 2, 3}, zf3[4] = {0, 0, 0, 0};
  // Double abscissae 0, 1, 1, 2 for splint_hunt and interp_hermite, which take double abscissae
  // with float ordinates.
  static double xd4[5] = {0, 0, 1, 1, 2};
  static float yf4[5] = {0, 1, 2, 3, 4}, zf4[5] = {0, 0, 0, 0, 0};
  static float outf[4];
  static float one[1] = {1.0f};
  // One-based row pointers, with entry 0 null. Every row is yf3 over the repeated abscissae of
  // xf3, so any column taken across them meets the same zero-width interval.
  static float* rows3[4] = {nullptr, yf3, yf3, yf3};
  static float* rows3_y2[4] = {nullptr, zf3, zf3, zf3};
  return {
      // A zero-width bracketing interval.
      {"dsplint_zero_width_on_the_knot", [] { dsplint(x3, y3, zero3, 3, 1.0, out); },
       "Bad xa input to routine splint"},
      {"dsplint_zero_width_above_the_table", [] { dsplint(x3, y3, zero3, 3, 5.0, out); },
       "Bad xa input to routine splint"},
      {"dspline_resample_zero_width", [] { dspline_resample(x3, y3, 3, at_one, out, 1); },
       "Bad xa input to routine splint"},
      {"splint_zero_width", [] { splint(xf3, yf3, zf3, 3, 1.0f, outf); },
       "Bad xa input to routine splint"},
      {"spline_resample_zero_width", [] { spline_resample(xf3, yf3, 3, one, outf, 1); },
       "Bad xa input to routine splint"},
      // A start left on the repeated abscissa: interval (2, 3) of 0, 1, 1, 2.
      {"splint_hunt_zero_width",
       [] {
         // With x = 0.5 the scan starts at index 3 and stops at once, because 0.5 > xa[3] = 1 is
         // false. The interval is then (2, 3), where xa[2] = xa[3] = 1 and the width is zero.
         int start = 3;
         splint_hunt(0.5, xd4, yf4, zf4, 4, &start);
       },
       "Error in spline interpolation"},
      {"spline_2d_zero_width_column",
       [] { spline_2d(xf3, xf3, rows3, rows3_y2, 3, 3, 1.0f, 0.5f, outf); },
       "Bad xa input to routine splint"},
      {"spline_2d_list_zero_width_column",
       [] { spline_2d_list(xf3, xf3, rows3, rows3_y2, 3, 3, 1, one, 0.5f, outf); },
       "Bad xa input to routine splint"},
      // Fewer than two table points.
      {"dspline_one_point", [] { dspline(x1, y1, 1, 1e30, 1e30, out); },
       "dspline: n must be at least 2"},
      {"dsplint_one_point", [] { dsplint(x1, y1, zero3, 1, 0.5, out); },
       "dsplint: n must be at least 2"},
      {"dspline_resample_no_points", [] { dspline_resample(x1, y1, 0, at_one, out, 1); },
       "dspline_resample: n must be at least 2"},
      {"spline_one_point", [] { spline(xf3, yf3, 1, 1e30f, 1e30f, outf); },
       "spline: n must be at least 2"},
      {"splint_one_point", [] { splint(xf3, yf3, zf3, 1, 0.0f, outf); },
       "splint: n must be at least 2"},
      {"spline_resample_one_point", [] { spline_resample(xf3, yf3, 1, one, outf, 1); },
       "spline_resample: n must be at least 2"},
      {"splint_hunt_one_point",
       [] {
         // With n = 1 the table check fails before start is read, so its value does not matter.
         int start = 1;
         splint_hunt(0.0, xd4, yf4, zf4, 1, &start);
       },
       "splint_hunt: n must be at least 2"},
      {"interp_hermite_one_point",
       [] {
         int start = 1;
         interp_hermite(0.0, xd4, yf4, 1, &start);
       },
       "interp_hermite: n must be at least 2"},
      {"spline_rows_one_column", [] { spline_rows(xf3, xf3, rows3, 3, 1, rows3_y2); },
       "spline_rows: n must be at least 2"},
      {"spline_2d_one_row", [] { spline_2d(xf3, xf3, rows3, rows3_y2, 1, 3, 0.0f, 0.0f, outf); },
       "spline_2d: m must be at least 2"},
      {"spline_2d_list_one_column",
       [] { spline_2d_list(xf3, xf3, rows3, rows3_y2, 3, 1, 1, one, 0.0f, outf); },
       "spline_2d_list: n must be at least 2"},
  };
}

class SplineFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(SplineFatal, EndsWithTheThreeLinesAndStatusOne) {
  const FatalCase& c = GetParam();
  // The body runs in a separate process, so its exit cannot end the test runner. The child's
  // outcome is then checked against the case's message.
  testsupport::expect_toolkit_exit(testsupport::run_in_child(c.body), c.message);
}

// One test instance for each entry of fatal_cases.
INSTANTIATE_TEST_SUITE_P(Cases, SplineFatal, ::testing::ValuesIn(fatal_cases()),
                         testsupport::ParamName());

}  // namespace
