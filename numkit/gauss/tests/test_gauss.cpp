// Gaussian profile: the model against its own formula and numerical
// derivatives, fits of noise-free and noisy profiles, the stopping rule,
// and the fatal path of a vanishing curvature.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "numkit/gauss/gauss.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

double gaussian(double x, double amp, double centre, double width) {
  double u = (x - centre) / width;
  return amp * std::exp(-u * u / 2.0);
}

struct ModelCase {
  const char *name;
  double x, amp, centre, width;
};

void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

class Model : public ::testing::TestWithParam<ModelCase> {};

// Central differences with step h have error h^2 f'''/6; with h = 1e-5 of
// the scale and third derivatives of order amp / width^3 this stays below
// 1e-7 relative to amp / width, far above the rounding of the difference
// quotient (1e-16 * amp / h = 1e-11 * amp).
TEST_P(Model, ValueAndDerivatives) {
  const ModelCase &c = GetParam();
  double a[] = {0, c.amp, c.centre, c.width};
  double value = 0, dyda[4] = {0, 0, 0, 0};
  dgauss_model(c.x, a, &value, dyda, 3);
  EXPECT_NEAR(value, gaussian(c.x, c.amp, c.centre, c.width), 1e-15 * std::fabs(c.amp));
  for (int k = 1; k <= 3; k++) {
    double h = 1e-5 * (k == 1 ? 1.0 : c.width);
    double up[] = {0, c.amp, c.centre, c.width}, down[] = {0, c.amp, c.centre, c.width};
    up[k] += h, down[k] -= h;
    double numeric = (gaussian(c.x, up[1], up[2], up[3]) - gaussian(c.x, down[1], down[2], down[3])) / (2 * h);
    EXPECT_NEAR(dyda[k], numeric, 1e-7 * std::fabs(c.amp) / std::min(1.0, c.width)) << c.name << " by a" << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, Model,
    ::testing::Values(ModelCase{"at_centre", 10.3, 100, 10.3, 1.5},
                      ModelCase{"left_flank", 8.0, 100, 10.3, 1.5},
                      ModelCase{"right_flank", 13.0, 100, 10.3, 1.5},
                      ModelCase{"far_tail", 16.0, 100, 10.3, 1.5},
                      ModelCase{"negative_amplitude", 2.2, -3.5, 2.0, 0.4},
                      ModelCase{"wide", -40.0, 0.01, 5.0, 30.0}),
    testsupport::ParamName());

TEST(Model, AtTheCentreOnlyTheAmplitudeDerivativeIsNonzero) {
  double a[] = {0, 7.25, 3.0, 0.5};
  double value = 0, dyda[4];
  dgauss_model(3.0, a, &value, dyda, 3);
  EXPECT_EQ(value, 7.25);
  EXPECT_EQ(dyda[1], 1.0);
  EXPECT_EQ(dyda[2], 0.0);
  EXPECT_EQ(dyda[3], 0.0);
}

// ---------------------------------------------------------------------------

struct Samples {
  std::vector<double> x, y, sig;  // index 0 unused
};

Samples noise_free(double amp, double centre, double width, int first, int last) {
  Samples s{{0}, {0}, {0}};
  for (int p = first; p <= last; p++) {
    s.x.push_back(p);
    s.y.push_back(gaussian(p, amp, centre, width));
    s.sig.push_back(1.0);
  }
  return s;
}

struct FitCase {
  const char *name;
  std::vector<int> flags;
  double start[3];
};

void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class NoiseFree : public ::testing::TestWithParam<FitCase> {};

// Samples of amplitude 100, centre 10.3, width 1.5 at 6..15, sigma 1.  The
// chi-square falls towards 0 by large factors per step, so the relative
// test rarely stops the loop and it usually runs into the rounding floor
// and on to the limit of 50 calls; by then the parameters are exact to
// rounding, and 1e-6 relative leaves ample room.
TEST_P(NoiseFree, RecoversTheProfile) {
  const FitCase &c = GetParam();
  Samples s = noise_free(100, 10.3, 1.5, 6, 15);
  double a[] = {0, c.start[0], c.start[1], c.start[2]};
  int ia[] = {0, c.flags[0], c.flags[1], c.flags[2]};
  int count = dgauss_fit(s.x.data(), s.y.data(), s.sig.data(), 10, a, ia);
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 50);
  const double truth[] = {0, 100, 10.3, 1.5};
  for (int k = 1; k <= 3; k++) {
    if (ia[k])
      EXPECT_NEAR(a[k], truth[k], 1e-6 * truth[k]) << c.name << " a" << k;
    else
      EXPECT_EQ(a[k], c.start[k - 1]) << c.name << " held a" << k << " must keep its bits";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, NoiseFree,
    ::testing::Values(FitCase{"amplitude_held", {0, 1, 1}, {100, 10, 2}},
                      FitCase{"all_fitted", {1, 1, 1}, {80, 9.5, 2.2}},
                      FitCase{"width_held_at_truth", {1, 1, 0}, {120, 11, 1.5}}),
    testsupport::ParamName());

TEST(StoppingRule, ExactStartRejectsEveryStepUntilFiftyCalls) {
  // The samples are the model at the start values, so the chi-square is 0
  // from the start and no step can lower it.
  Samples s = noise_free(40, 5.25, 0.75, 2, 9);
  double a[] = {0, 40, 5.25, 0.75};
  int ia[] = {0, 1, 1, 1};
  int count = dgauss_fit(s.x.data(), s.y.data(), s.sig.data(), 8, a, ia);
  EXPECT_EQ(count, 50);
  EXPECT_EQ(a[1], 40.0);
  EXPECT_EQ(a[2], 5.25);
  EXPECT_EQ(a[3], 0.75);
}

TEST(StoppingRule, ExactStartWithCountWeightsStopsAtTwenty) {
  Samples s = noise_free(40, 5.25, 0.75, 2, 9);
  double a[] = {0, 40, 5.25, 0.75};
  int count = dgauss_fit_counts(s.x.data(), s.y.data(), 8, a);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(a[2], 5.25);
}

// ---------------------------------------------------------------------------
// Counts: a profile of 400 with deterministic scatter of about the square
// root of the counts, and two edge samples of 0 and -2.  The expected
// minimum is that of dgauss_fit with the weights formed here (sqrt(y), or 1
// where y <= 0).  Both runs end in the quadratic convergence of the engine,
// where one more accepted step moves the parameters by far less than 1e-6
// relative; the unit-weight minimum, shown below to lie elsewhere, differs
// by 5e-4 in the amplitude and 7e-3 in the width.

Samples noisy_counts() {
  Samples s{{0}, {0}, {0}};
  for (int p = 0; p <= 20; p++) {
    double clean = gaussian(p, 400, 10.4, 2.1);
    double noise = std::sqrt(clean + 1.0) * std::sin(3.7 * p + 0.3);
    s.x.push_back(p);
    s.y.push_back(p <= 1 ? -2.0 * p : clean + noise);  // samples 0, -2 at the edge
    s.sig.push_back(s.y.back() > 0 ? std::sqrt(s.y.back()) : 1.0);
  }
  return s;
}

TEST(Counts, WeightsFromTheCountsAndUnitSigmaBelowZero) {
  Samples s = noisy_counts();
  const int n = 21;
  ASSERT_EQ(s.y[1], 0.0);
  ASSERT_LT(s.y[2], 0.0);
  double a[] = {0, 350, 10, 2.5};
  int count = dgauss_fit_counts(s.x.data(), s.y.data(), n, a);
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 20);

  double ref[] = {0, 350, 10, 2.5};
  int all[] = {0, 1, 1, 1};
  dgauss_fit(s.x.data(), s.y.data(), s.sig.data(), n, ref, all);
  for (int k = 1; k <= 3; k++) EXPECT_NEAR(a[k], ref[k], 1e-6 * ref[k]) << "a" << k;

  // Unit weights would give a visibly different minimum: the check above
  // does depend on the weights.
  double unweighted[] = {0, 350, 10, 2.5};
  std::vector<double> ones(n + 1, 1.0);
  dgauss_fit(s.x.data(), s.y.data(), ones.data(), n, unweighted, all);
  EXPECT_GT(std::fabs(unweighted[1] - ref[1]), 1e-4 * ref[1]);
  EXPECT_GT(std::fabs(unweighted[3] - ref[3]), 1e-3 * ref[3]);
}

// ---------------------------------------------------------------------------

TEST(Fatal, WidthFarBelowTheSampleSpacingIsSingular) {
  // With width 1e-3 and samples at least 0.3 from the centre, every
  // exponential underflows to 0: the curvature is the zero matrix.
  testsupport::ChildResult r = testsupport::run_in_child([] {
    Samples s = noise_free(100, 10.3, 1.5, 6, 15);
    double a[] = {0, 100, 10.3, 1e-3};
    int ia[] = {0, 0, 1, 1};
    dgauss_fit(s.x.data(), s.y.data(), s.sig.data(), 10, a, ia);
  });
  testsupport::expect_toolkit_exit(r, "dgaussj: Singular Matrix-2");
}

TEST(StatusForm, SingularFitReturnsItsStatusAndTheNextFitRuns) {
  // The case above, in this process: the status replaces the exit.  A
  // clean fit right after it must not notice (the sanitizer build also
  // checks that the abandoned fit leaks nothing).
  Samples s = noise_free(100, 10.3, 1.5, 6, 15);
  double a[] = {0, 100, 10.3, 1e-3};
  int ia[] = {0, 0, 1, 1};
  int count = 0;
  EXPECT_EQ(dgauss_fit_status(s.x.data(), s.y.data(), s.sig.data(), 10, a, ia, &count), 2);
  EXPECT_EQ(count, 1);

  double b[] = {0, 100, 10, 2};
  int status = dgauss_fit_status(s.x.data(), s.y.data(), s.sig.data(), 10, b, ia, &count);
  EXPECT_EQ(status, 0);
  double c[] = {0, 100, 10, 2};
  EXPECT_EQ(count, dgauss_fit(s.x.data(), s.y.data(), s.sig.data(), 10, c, ia));
  for (int k = 1; k <= 3; k++) EXPECT_EQ(b[k], c[k]) << "a" << k;
  EXPECT_NEAR(b[2], 10.3, 1e-6 * 10.3);
}

}  // namespace
