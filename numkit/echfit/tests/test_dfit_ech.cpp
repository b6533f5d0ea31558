// dfit_ech: the built-in start values and the start flag, the terminal
// lines at each debug level, the minimum of four iterations, and fits that
// recover known coefficients in both variants.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numkit/echfit/echfit.h"
#include "numkit/echfit/tests/ech_reference.h"
#include "testsupport/child.h"

namespace {

// "  %15.7f" for each start value, worked out by hand: the numbers are
// right-aligned in 15 columns after two spaces.
const char kStartLine0[] =
    "     3625.0000000      -36.5000000        0.0000000       -0.0570000"
    "        0.2500000        0.0000000\n";
const char kStartLine1[] =
    "     3625.0000000      -36.5000000        0.0000000       -0.0570000"
    "        0.0000000        0.2500000        0.0000000\n";
const char kGuessHeader[] = "   ...dfit_ech: guess values\n";

std::vector<double> start_values(bool cubic, int ma) {
  std::vector<double> p(ma + 1, 0.0);
  p[1] = 3625.0;
  p[2] = -36.5;
  p[4] = -0.057;
  p[cubic ? 6 : 5] = 0.25;
  return p;
}

// Positions along the order u in [-50, 50] and order numbers v = 1..6.
struct Points {
  std::vector<double> u, v;
};

Points grid() {
  Points g;
  for (int order = 1; order <= 6; order++)
    for (int k = -5; k <= 5; k++) {
      g.u.push_back(10.0 * k + 0.5 * order);
      g.v.push_back(order);
    }
  return g;
}

TEST(DfitEch, StartValuesAreShownAndTheFlagCleared) {
  const struct {
    int variant, ma;
    const char* line;
  } cases[] = {{0, 6, kStartLine0}, {1, 7, kStartLine1}, {5, 6, kStartLine0}};
  const Points g = grid();
  const int n = static_cast<int>(g.u.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const bool cubic = c.variant == 1;
    // Data off the start values, so that the fit moves.
    std::vector<double> truth = start_values(cubic, c.ma);
    truth[1] += 3.0;
    truth[4] += 0.002;
    std::vector<double> y;
    for (int i = 0; i < n; i++) y.push_back(ech_reference::value(cubic, g.u[i], g.v[i], truth));
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      std::vector<double> p(c.ma + 1, 7.0);
      int start = 1;
      dfit_ech(y.data(), g.u.data(), g.v.data(), n, nullptr, nullptr, nullptr, 0, c.ma, p.data(),
               &start, 2, c.variant);
      std::fprintf(stderr, "start %d\n", start);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, std::string(kGuessHeader).size() + std::string(c.line).size()),
              std::string(kGuessHeader) + c.line);
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "start 0\n");
  }
}

TEST(DfitEch, OtherStartFlagsKeepTheCallersValues) {
  // Starting at the true coefficients of exact data, the fit stays there.
  const Points g = grid();
  const int n = static_cast<int>(g.u.size());
  const std::vector<double> truth = {0, 3600, -35, 0.002, -0.05, 0.3, 1e-4};
  std::vector<double> y;
  for (int i = 0; i < n; i++) y.push_back(ech_reference::value(false, g.u[i], g.v[i], truth));
  for (int flag : {0, 2, -1}) {
    SCOPED_TRACE(flag);
    std::vector<double> p = truth;
    int start = flag;
    dfit_ech(y.data(), g.u.data(), g.v.data(), n, nullptr, nullptr, nullptr, 0, 6, p.data(),
             &start, -1, 0);
    EXPECT_EQ(start, flag);
    // Exact data up to the rounding of std::pow: the fit barely moves.
    for (int j = 1; j <= 6; j++) EXPECT_NEAR(p[j], truth[j], 1e-9 * std::fabs(truth[j])) << j;
  }
}

std::string iteration_line(int iteration, int n) {
  char line[100];
  std::snprintf(line, sizeof line, "   ...dfit_ech: %2d iterations %7d lines ==> chi = 0.0000000\n",
                iteration, n);
  return line;
}

TEST(DfitEch, LinesPerDebugLevelOnExactData) {
  // Data made by the model at the start values: chi-square is 0 from the
  // start, every step is rejected, the convergence ratio 0/0 is not a
  // number, so the loop ends after the minimum of four iterations.
  const Points g = grid();
  const int n = static_cast<int>(g.u.size());
  const std::vector<double> p0 = start_values(false, 6);
  std::vector<double> y;
  for (int i = 0; i < n; i++) y.push_back(dech_value(g.u[i], g.v[i], p0.data(), 6));

  std::string level1, level2 = std::string(kGuessHeader) + kStartLine0;
  for (int k = 0; k <= 4; k++) {
    level1 += iteration_line(k, n);
    level2 += iteration_line(k, n) + kStartLine0;
  }
  level2 += kStartLine0;
  const struct {
    int debug;
    std::string out;
  } cases[] = {{-1, ""}, {0, iteration_line(4, n)}, {1, level1}, {2, level2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      std::vector<double> p(7, 0.0);
      int start = 1;
      const double ue[] = {g.u[5]}, ve[] = {g.v[5]};
      double out[1];
      dfit_ech(y.data(), g.u.data(), g.v.data(), n, out, ue, ve, 1, 6, p.data(), &start, c.debug,
               0);
      // Every step was rejected: the coefficients are still the start values.
      std::fprintf(stderr, "%s %s\n", p == p0 ? "unchanged" : "moved",
                   out[0] == y[5] ? "same" : "different");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "unchanged same\n");
  }
}

TEST(DfitEch, RecoversKnownCoefficients) {
  const struct {
    int variant;
    std::vector<double> truth;
  } cases[] = {
      {0, {0, 3610, -36, 0.003, -0.055, 0.27, 2e-4}},
      {1, {0, 3610, -36, 0.003, -0.055, 0.01, 0.27, 2e-4}},
  };
  const Points g = grid();
  const int n = static_cast<int>(g.u.size());
  const double ue[] = {-33.0, 4.5, 47.25}, ve[] = {1.5, 3.0, 5.75};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const bool cubic = c.variant == 1;
    const int ma = static_cast<int>(c.truth.size()) - 1;
    std::vector<double> y;
    for (int i = 0; i < n; i++) y.push_back(ech_reference::value(cubic, g.u[i], g.v[i], c.truth));
    std::vector<double> p(ma + 1, 0.0);
    int start = 1;
    double out[3];
    dfit_ech(y.data(), g.u.data(), g.v.data(), n, out, ue, ve, 3, ma, p.data(), &start, -1,
             c.variant);
    EXPECT_EQ(start, 0);
    // Exact data: the loop runs until chi-square stalls at rounding level,
    // where the coefficients agree to about 1e-12 (the v^3 and u^k columns
    // are the least well determined); 1e-9 leaves room for that.
    for (int j = 1; j <= ma; j++)
      EXPECT_NEAR(p[j], c.truth[j], 1e-9 * std::fabs(c.truth[j])) << "p" << j;
    for (int i = 0; i < 3; i++) {
      const double expected = ech_reference::value(cubic, ue[i], ve[i], c.truth);
      EXPECT_NEAR(out[i], expected, 1e-10 * expected) << i;
    }
  }
}

TEST(DfitEch, StartValuesNeedTheirCoefficients) {
  const testsupport::ChildResult r = testsupport::run_in_child([] {
    const double y[] = {1, 2, 3, 4, 5}, u[] = {1, 2, 3, 4, 5}, v[] = {1, 2, 1, 2, 1};
    double p[6];
    int start = 1;
    dfit_ech(y, u, v, 5, nullptr, nullptr, nullptr, 0, 5, p, &start, -1, 1);
  });
  testsupport::expect_toolkit_exit(r, "dfit_ech: ma = 5 is below 6, the coefficients the start values set");
}

// The damping falls tenfold at each accepted step: from 0.001 at the start
// call it reaches 0 after this many calls, every one accepted.
int calls_until_the_damping_underflows() {
  double damping = 0.001;
  int calls = 0;
  do {
    damping *= 0.1;
    ++calls;
  } while (damping != 0.0);
  return calls;
}

TEST(DfitEch, StopsWhenTheDampingUnderflows) {
  // Data the model reaches only as p4 grows without bound: y = S where
  // v = 0 (p1 = S, p5 = 0), y = 0 at three points with v > 0, where the
  // numerator p1 + p2 v + p3 u v cannot vanish at all three, so only the
  // denominator 1 + p4 v can make the values small.  Each step doubles p4
  // and is accepted, until the damping underflows to 0.  S = 1e50 keeps
  // the curvature by p4 (about S^2 / p4^4) above the smallest double that
  // long.  A call with damping 0 would be taken as the final one and the
  // fit's own final call then refused by the engine.
  const double big = 1e50;
  const double u[] = {-1, 1, 0, 0, 1}, v[] = {0, 0, 1, 2, 1}, y[] = {big, big, 0, 0, 0};
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    double p[6] = {0, big, 0, 0, 1, 0};
    int start = 0;
    dfit_ech(y, u, v, 5, nullptr, nullptr, nullptr, 0, 5, p, &start, 0, 0);
    std::fprintf(stderr, "p4 %s\n", p[4] > 1e90 ? "beyond 1e90" : "small");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  // The start call is not counted among the iterations.
  const int iterations = calls_until_the_damping_underflows() - 1;
  EXPECT_EQ(r.out.substr(0, 36), iteration_line(iterations, 5).substr(0, 36)) << r.out;
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "p4 beyond 1e90\n");
}

}  // namespace
