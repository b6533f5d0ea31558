// The Levenberg-Marquardt engine: linear models against an independent
// least-squares solution, the acceptance rule and its damping values, held
// parameters, the covariance of the final call, separate state per variant,
// the refused calls, and the stopping rule of the fits that iterate it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/lm/lm.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

// ---------------------------------------------------------------------------
// Linear models in one, two and three variables, three parameters each.

void quadratic1(double x, const double *a, double *value, double *dyda, int) {
  dyda[1] = 1.0, dyda[2] = x, dyda[3] = x * x;
  *value = a[1] + a[2] * x + a[3] * x * x;
}

void plane2(double x1, double x2, const double *a, double *value, double *dyda, int) {
  dyda[1] = 1.0, dyda[2] = x1, dyda[3] = x2;
  *value = a[1] + a[2] * x1 + a[3] * x2;
}

void space3(double x1, double x2, double x3, const double *a, double *value, double *dyda, int) {
  dyda[1] = x1, dyda[2] = x2, dyda[3] = x3;
  *value = a[1] * x1 + a[2] * x2 + a[3] * x3;
}

/* The basis of the model of each variant at one point. */
void basis(int variant, double x1, double x2, double x3, double phi[3]) {
  if (variant == 1)
    phi[0] = 1.0, phi[1] = x1, phi[2] = x1 * x1;
  else if (variant == 2)
    phi[0] = 1.0, phi[1] = x1, phi[2] = x2;
  else
    phi[0] = x1, phi[1] = x2, phi[2] = x3;
}

// ---------------------------------------------------------------------------
// An independent least-squares solver: the weighted normal equations of the
// fitted parameters, solved by Cramer's rule with determinants expanded by
// cofactors.

using Matrix = std::vector<std::vector<double>>;

double determinant(const Matrix &m) {
  size_t n = m.size();
  if (n == 1) return m[0][0];
  double det = 0.0;
  for (size_t c = 0; c < n; c++) {
    Matrix minor;
    for (size_t r = 1; r < n; r++) {
      std::vector<double> row;
      for (size_t k = 0; k < n; k++)
        if (k != c) row.push_back(m[r][k]);
      minor.push_back(row);
    }
    det += (c % 2 ? -1.0 : 1.0) * m[0][c] * determinant(minor);
  }
  return det;
}

std::vector<double> cramer(const Matrix &m, const std::vector<double> &rhs) {
  double det = determinant(m);
  std::vector<double> x(m.size());
  for (size_t c = 0; c < m.size(); c++) {
    Matrix mc = m;
    for (size_t r = 0; r < m.size(); r++) mc[r][c] = rhs[r];
    x[c] = determinant(mc) / det;
  }
  return x;
}

/* Inverse by the adjugate: column c of the inverse solves M x = e_c. */
Matrix inverse(const Matrix &m) {
  size_t n = m.size();
  Matrix inv(n, std::vector<double>(n));
  for (size_t c = 0; c < n; c++) {
    std::vector<double> e(n, 0.0);
    e[c] = 1.0;
    std::vector<double> col = cramer(m, e);
    for (size_t r = 0; r < n; r++) inv[r][c] = col[r];
  }
  return inv;
}

// ---------------------------------------------------------------------------
// Data sets and a driver that hides which variant runs.

struct Data {
  int variant = 1;
  int n = 0;
  double *x1 = nullptr, *x2 = nullptr, *x3 = nullptr, *y = nullptr, *sig = nullptr;
};

/* Deterministic scatter in [-0.05, 0.05], independent of any model. */
double scatter(int i) { return 0.05 * std::sin(12.9898 * i + 78.233 * i * i); }

Data make_data(int variant, int n, bool weighted) {
  Data d;
  d.variant = variant, d.n = n;
  d.x1 = dvector(1, n), d.x2 = dvector(1, n), d.x3 = dvector(1, n);
  d.y = dvector(1, n), d.sig = dvector(1, n);
  const double truth[3] = {1.5, -0.7, 0.25};
  for (int i = 1; i <= n; i++) {
    d.x1[i] = 0.5 * i - 2.0;
    d.x2[i] = (i * 7) % 5 - 1.5;
    d.x3[i] = 0.3 * ((i * 3) % 4) + 0.1 * i;
    double phi[3];
    basis(variant, d.x1[i], d.x2[i], d.x3[i], phi);
    d.y[i] = truth[0] * phi[0] + truth[1] * phi[1] + truth[2] * phi[2] + scatter(i);
    // A sigma of 2 on every third point gives it a quarter of the weight.
    d.sig[i] = (weighted && i % 3 == 0) ? 2.0 : 1.0;
  }
  return d;
}

void free_data(Data &d) {
  free_dvector(d.sig, 1, d.n), free_dvector(d.y, 1, d.n);
  free_dvector(d.x3, 1, d.n), free_dvector(d.x2, 1, d.n), free_dvector(d.x1, 1, d.n);
}

void lm_call(const Data &d, double *a, const int *ia, double **covar, double **alpha,
             double *chisq, double *lambda) {
  if (d.variant == 1)
    dlm_step1(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, chisq, quadratic1, lambda);
  if (d.variant == 2)
    dlm_step2(d.x1, d.x2, d.y, d.sig, d.n, a, ia, 3, covar, alpha, chisq, plane2, lambda);
  if (d.variant == 3)
    dlm_step3(d.x1, d.x2, d.x3, d.y, d.sig, d.n, a, ia, 3, covar, alpha, chisq, space3, lambda);
}

/* The weighted least-squares solution over the fitted parameters, with the
   held ones' contribution moved to the data side; also its normal matrix
   and chi-square. */
struct Reference {
  std::vector<double> a;  // all three, held ones at their start values
  Matrix normal;          // packed
  double chisq = 0.0;
};

Reference least_squares(const Data &d, const std::vector<int> &flags,
                        const std::vector<double> &start) {
  std::vector<int> fitted;
  for (int j = 0; j < 3; j++)
    if (flags[j]) fitted.push_back(j);
  size_t f = fitted.size();
  Matrix m(f, std::vector<double>(f, 0.0));
  std::vector<double> rhs(f, 0.0);
  for (int i = 1; i <= d.n; i++) {
    double phi[3];
    basis(d.variant, d.x1[i], d.x2[i], d.x3[i], phi);
    double w = 1.0 / (d.sig[i] * d.sig[i]);
    double target = d.y[i];
    for (int j = 0; j < 3; j++)
      if (!flags[j]) target -= start[j] * phi[j];
    for (size_t r = 0; r < f; r++) {
      for (size_t c = 0; c < f; c++) m[r][c] += w * phi[fitted[r]] * phi[fitted[c]];
      rhs[r] += w * phi[fitted[r]] * target;
    }
  }
  Reference ref;
  ref.a = start;
  std::vector<double> solved = cramer(m, rhs);
  for (size_t r = 0; r < f; r++) ref.a[fitted[r]] = solved[r];
  ref.normal = m;
  for (int i = 1; i <= d.n; i++) {
    double phi[3];
    basis(d.variant, d.x1[i], d.x2[i], d.x3[i], phi);
    double r = d.y[i] - (ref.a[0] * phi[0] + ref.a[1] * phi[1] + ref.a[2] * phi[2]);
    ref.chisq += r * r / (d.sig[i] * d.sig[i]);
  }
  return ref;
}

// ---------------------------------------------------------------------------

struct LinearCase {
  const char *name;
  int variant;
  std::vector<int> flags;
  bool weighted;
};

void PrintTo(const LinearCase &c, std::ostream *os) { *os << c.name; }

class LinearModel : public ::testing::TestWithParam<LinearCase> {};

// Each accepted step divides the damping by ten, and the damped solution of
// a linear model differs from the exact one by about the damping times the
// distance still to go, so ten calls leave only what the chi-square cannot
// resolve: near its minimum it changes by K d^2 for a parameter error d, and
// once that falls below its rounding (1e-16 of a chi-square of about 0.02,
// K of order 10) no step is accepted, so d ~ sqrt(2e-19) ~ 5e-10: the
// parameters agree to 1e-8.  Chi-square, curvature and covariance do not
// depend on that error beyond second order and agree to 1e-10 relative.
TEST_P(LinearModel, ConvergesToTheLeastSquaresSolution) {
  const LinearCase &c = GetParam();
  Data d = make_data(c.variant, 14, c.weighted);
  const std::vector<double> start = {0.1, 0.7, -0.3};
  Reference ref = least_squares(d, c.flags, start);

  double *a = dvector(1, 3);
  int *ia = ivector(1, 3);
  for (int j = 1; j <= 3; j++) a[j] = start[j - 1], ia[j] = c.flags[j - 1];
  double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
  double chisq = 0.0, lambda = -1.0;
  lm_call(d, a, ia, covar, alpha, &chisq, &lambda);
  EXPECT_EQ(lambda, 0.001 * 0.1) << "the first step of a linear model is accepted";
  for (int call = 0; call < 10; call++) lm_call(d, a, ia, covar, alpha, &chisq, &lambda);
  lambda = 0.0;
  lm_call(d, a, ia, covar, alpha, &chisq, &lambda);

  for (int j = 1; j <= 3; j++) {
    if (c.flags[j - 1])
      EXPECT_NEAR(a[j], ref.a[j - 1], 1e-8) << c.name << " a[" << j << "]";
    else
      EXPECT_EQ(a[j], start[j - 1]) << c.name << " held a[" << j << "] must keep its bits";
  }
  EXPECT_NEAR(chisq, ref.chisq, 1e-10 * ref.chisq) << c.name;

  // alpha keeps the packed curvature; covar is its inverse in parameter
  // order with zero rows and columns for the held parameters.
  Matrix inv = inverse(ref.normal);
  std::vector<int> rank(4, 0);
  for (int j = 1, k = 0; j <= 3; j++)
    if (c.flags[j - 1]) rank[j] = ++k;
  size_t f = ref.normal.size();
  for (size_t r = 0; r < f; r++)
    for (size_t s = 0; s < f; s++)
      EXPECT_NEAR(alpha[r + 1][s + 1], ref.normal[r][s], 1e-12 * ref.normal[r][r]) << c.name;
  for (int j = 1; j <= 3; j++)
    for (int k = 1; k <= 3; k++) {
      if (rank[j] && rank[k]) {
        double expected = inv[rank[j] - 1][rank[k] - 1];
        EXPECT_NEAR(covar[j][k], expected, 1e-10 * std::fabs(inv[rank[j] - 1][rank[j] - 1]))
            << c.name << " covar " << j << "," << k;
      } else {
        EXPECT_EQ(covar[j][k], 0.0) << c.name << " covar " << j << "," << k;
      }
    }

  free_dmatrix(alpha, 1, 3, 1, 3), free_dmatrix(covar, 1, 3, 1, 3);
  free_ivector(ia, 1, 3), free_dvector(a, 1, 3);
  free_data(d);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, LinearModel,
    ::testing::Values(LinearCase{"one_variable_all_fitted", 1, {1, 1, 1}, false},
                      LinearCase{"one_variable_middle_held", 1, {1, 0, 1}, false},
                      LinearCase{"one_variable_weighted", 1, {1, 1, 1}, true},
                      LinearCase{"two_variables_all_fitted", 2, {1, 1, 1}, true},
                      LinearCase{"two_variables_first_held", 2, {0, 1, 1}, false},
                      LinearCase{"three_variables_all_fitted", 3, {1, 1, 1}, true},
                      LinearCase{"three_variables_one_fitted", 3, {0, 1, 0}, true}),
    testsupport::ParamName());

// ---------------------------------------------------------------------------
// Acceptance rule, traced by hand.
//
// Data y = 3x at x = 1, 2, 3, 1, 1 (sum of x^2 = 16), sigma 1, model a1 x
// that breaks down for a1 > 2.5 (it returns `broken` there).  From a1 = 1
// the residuals are 2x: chi-square 64, curvature 16, gradient 32, and the
// damped step 32 / (16 (1 + lambda)) = 2 / (1 + lambda).  Trials at
// lambda 0.001, 0.01 and 0.1 land above 2.5 and are rejected; at lambda 1
// the step is exactly 1 (all powers of two), a1 = 2 gives chi-square 16
// and is accepted.

double g_broken = 0.0;

void breaking_line(double x, const double *a, double *value, double *dyda, int) {
  dyda[1] = x;
  *value = a[1] > 2.5 ? g_broken : a[1] * x;
}

struct RejectCase {
  const char *name;
  double broken;
};

void PrintTo(const RejectCase &c, std::ostream *os) { *os << c.name; }

class Acceptance : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Acceptance, RejectedStepsKeepEverythingAndGrowTheDamping) {
  g_broken = GetParam().broken;
  const int n = 5;
  double x[] = {0, 1, 2, 3, 1, 1}, y[] = {0, 3, 6, 9, 3, 3}, sig[] = {0, 1, 1, 1, 1, 1};
  double a[] = {0, 1.0};
  int ia[] = {0, 1};
  double **covar = dmatrix(1, 1, 1, 1), **alpha = dmatrix(1, 1, 1, 1);
  double chisq = 0.0, lambda = -1.0;

  double expected_lambda = 0.001;
  for (int call = 1; call <= 3; call++) {
    dlm_step1(x, y, sig, n, a, ia, 1, covar, alpha, &chisq, breaking_line, &lambda);
    expected_lambda *= 10.0;
    EXPECT_EQ(lambda, expected_lambda) << "call " << call;
    EXPECT_EQ(a[1], 1.0) << "call " << call;
    EXPECT_EQ(chisq, 64.0) << "call " << call;
    EXPECT_EQ(alpha[1][1], 16.0) << "call " << call;
  }
  // lambda is now 1 up to rounding of the three products; the step 2 / (1 +
  // lambda) is then 1 to within an ulp or two, and a1 lands at 2.
  dlm_step1(x, y, sig, n, a, ia, 1, covar, alpha, &chisq, breaking_line, &lambda);
  EXPECT_EQ(lambda, expected_lambda * 0.1);
  EXPECT_NEAR(a[1], 2.0, 1e-15);
  EXPECT_NEAR(chisq, 16.0, 1e-13);
  EXPECT_EQ(alpha[1][1], 16.0);
  // The gradient kept through the rejections was 32; had it been replaced by
  // a broken trial's, the accepted step would not have been 1.  Now the
  // gradient is 16 and the step 16 / (16 * 1.1) lands above 2.5: rejected.
  double accepted_a = a[1], accepted_chisq = chisq;
  dlm_step1(x, y, sig, n, a, ia, 1, covar, alpha, &chisq, breaking_line, &lambda);
  EXPECT_EQ(lambda, expected_lambda * 0.1 * 10.0);
  EXPECT_EQ(a[1], accepted_a);
  EXPECT_EQ(chisq, accepted_chisq);
  lambda = 0.0;
  dlm_step1(x, y, sig, n, a, ia, 1, covar, alpha, &chisq, breaking_line, &lambda);
  EXPECT_EQ(covar[1][1], 1.0 / 16.0);
  free_dmatrix(alpha, 1, 1, 1, 1), free_dmatrix(covar, 1, 1, 1, 1);
}

INSTANTIATE_TEST_SUITE_P(
    BrokenModel, Acceptance,
    ::testing::Values(RejectCase{"larger_chisq", 0.0},
                      RejectCase{"chisq_not_a_number", std::numeric_limits<double>::quiet_NaN()}),
    testsupport::ParamName());

// y = exp(-k x) sampled at x = 0..7, fitted with amplitude and rate from
// (0.8, 0.35): two accepted steps leave the damping at 0.001 * 0.1 * 0.1.
void decay(double x, const double *a, double *value, double *dyda, int) {
  double e = std::exp(-a[2] * x);
  *value = a[1] * e;
  dyda[1] = e;
  dyda[2] = -a[1] * x * e;
}

double decay_chisq(const double *x, const double *y, int n, double amp, double rate) {
  double s = 0.0;
  for (int i = 1; i <= n; i++) {
    double r = y[i] - amp * std::exp(-rate * x[i]);
    s += r * r;
  }
  return s;
}

TEST(Acceptance, TwoAcceptedStepsLeaveDampingAtOneHundredthOfTheStart) {
  const int n = 8;
  double x[n + 1], y[n + 1], sig[n + 1];
  for (int i = 1; i <= n; i++) x[i] = i - 1, y[i] = std::exp(-0.5 * x[i]), sig[i] = 1.0;
  double a[] = {0, 0.8, 0.35};
  int ia[] = {0, 1, 1};
  double **covar = dmatrix(1, 2, 1, 2), **alpha = dmatrix(1, 2, 1, 2);
  double chisq = 0.0, lambda = -1.0;
  double before = decay_chisq(x, y, n, a[1], a[2]);
  dlm_step1(x, y, sig, n, a, ia, 2, covar, alpha, &chisq, decay, &lambda);
  double after_first = chisq;
  dlm_step1(x, y, sig, n, a, ia, 2, covar, alpha, &chisq, decay, &lambda);
  EXPECT_LT(after_first, before);
  EXPECT_LT(chisq, after_first);
  EXPECT_EQ(lambda, 0.001 * 0.1 * 0.1);
  // The reported chi-square belongs to the reported parameters.
  EXPECT_NEAR(chisq, decay_chisq(x, y, n, a[1], a[2]), 1e-14 + 1e-12 * chisq);
  lambda = 0.0;
  dlm_step1(x, y, sig, n, a, ia, 2, covar, alpha, &chisq, decay, &lambda);
  free_dmatrix(alpha, 1, 2, 1, 2), free_dmatrix(covar, 1, 2, 1, 2);
}

TEST(Acceptance, ExactDataRejectsEveryStep) {
  // Chi-square 0 at the start cannot decrease strictly: each call rejects
  // and multiplies the damping by ten, and a keeps its bits.
  const int n = 4;
  double x[] = {0, 1, 2, 3, 4}, y[] = {0, 0.3, 0.6, 0.9, 1.2}, sig[] = {0, 1, 1, 1, 1};
  for (int i = 1; i <= n; i++) y[i] = 0.3 * x[i];
  double a[] = {0, 0.3};
  int ia[] = {0, 1};
  double **covar = dmatrix(1, 1, 1, 1), **alpha = dmatrix(1, 1, 1, 1);
  double chisq = -1.0, lambda = -1.0;
  double expected_lambda = 0.001;
  for (int call = 1; call <= 5; call++) {
    dlm_step1(x, y, sig, n, a, ia, 1, covar, alpha, &chisq, breaking_line, &lambda);
    expected_lambda *= 10.0;
    EXPECT_EQ(lambda, expected_lambda);
    EXPECT_EQ(chisq, 0.0);
    EXPECT_EQ(a[1], 0.3);
  }
  lambda = 0.0;
  dlm_step1(x, y, sig, n, a, ia, 1, covar, alpha, &chisq, breaking_line, &lambda);
  free_dmatrix(alpha, 1, 1, 1, 1), free_dmatrix(covar, 1, 1, 1, 1);
}

// ---------------------------------------------------------------------------
// Normal equations, by hand: model a1 + a2 x + a3 x^2 with a2 held, points
// x = 1, 2 with sigma 1 and 2, y = 5, 9 and a = (1, 100, 1): model values
// 102 and 205, residuals -97 and -196, weights 1 and 1/4.

TEST(NormalEquations, PackedSumsWorkedByHand) {
  double x[] = {0, 1, 2}, y[] = {0, 5, 9}, sig[] = {0, 1, 2};
  double a[] = {0, 1, 100, 1};
  int ia[] = {0, 1, 0, 1};
  double **alpha = dmatrix(1, 3, 1, 3);
  double beta[4] = {0, 0, 0, 0}, chisq = 0;
  dlm_normal1(x, y, sig, 2, a, ia, 3, alpha, beta, &chisq, quadratic1);
  // derivatives by a1: 1, 1; by a3: 1, 4.
  EXPECT_EQ(alpha[1][1], 1.0 + 0.25);
  EXPECT_EQ(alpha[1][2], 1.0 + 0.25 * 4);
  EXPECT_EQ(alpha[2][1], 1.0 + 0.25 * 4);
  EXPECT_EQ(alpha[2][2], 1.0 + 0.25 * 16);
  EXPECT_EQ(beta[1], -97.0 - 196.0 * 0.25);
  EXPECT_EQ(beta[2], -97.0 - 196.0 * 4 * 0.25);
  EXPECT_EQ(chisq, 97.0 * 97.0 + 196.0 * 196.0 * 0.25);
  free_dmatrix(alpha, 1, 3, 1, 3);
}

// ---------------------------------------------------------------------------
// Per-variant state.

struct Outcome {
  double a[4];
  double chisq;
  double lambda;
};

/* Four iterating calls of a one-variable fit, with `interleave` run between
   the second and the third. */
template <typename Between>
Outcome one_variable_fit(Between interleave) {
  Data d = make_data(1, 10, true);
  double a[] = {0, 0.1, 0.7, -0.3};
  int ia[] = {0, 1, 1, 1};
  double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
  double chisq = 0, lambda = -1;
  for (int call = 0; call < 4; call++) {
    if (call == 2) interleave();
    dlm_step1(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, &chisq, quadratic1, &lambda);
  }
  Outcome o{{0, a[1], a[2], a[3]}, chisq, lambda};
  lambda = 0;
  dlm_step1(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, &chisq, quadratic1, &lambda);
  free_dmatrix(alpha, 1, 3, 1, 3), free_dmatrix(covar, 1, 3, 1, 3);
  free_data(d);
  return o;
}

void whole_fit(int variant, int ma_fitted) {
  Data d = make_data(variant, 9, false);
  double a[] = {0, 2, 2, 2};
  int ia[] = {0, 1, ma_fitted > 1, ma_fitted > 2};
  double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
  double chisq = 0, lambda = -1;
  for (int call = 0; call < 3; call++) lm_call(d, a, ia, covar, alpha, &chisq, &lambda);
  lambda = 0;
  lm_call(d, a, ia, covar, alpha, &chisq, &lambda);
  free_dmatrix(alpha, 1, 3, 1, 3), free_dmatrix(covar, 1, 3, 1, 3);
  free_data(d);
}

void expect_same(const Outcome &got, const Outcome &alone) {
  for (int j = 1; j <= 3; j++) EXPECT_EQ(got.a[j], alone.a[j]) << j;
  EXPECT_EQ(got.chisq, alone.chisq);
  EXPECT_EQ(got.lambda, alone.lambda);
}

TEST(VariantState, OtherVariantsRunInsideAnUnfinishedFit) {
  Outcome alone = one_variable_fit([] {});
  Outcome interleaved = one_variable_fit([] {
    whole_fit(2, 1);
    whole_fit(3, 3);
  });
  expect_same(interleaved, alone);
}

TEST(VariantState, StartingAgainAbandonsTheUnfinishedFit) {
  // A one-variable fit with a single fitted parameter is left open; the
  // next start must give a fresh three-parameter fit (the sanitizer build
  // also shows that the abandoned workspace is released, not leaked, and
  // that its smaller blocks are not reused).
  Data d = make_data(1, 10, true);
  double a[] = {0, 0.5, 0.5, 0.5};
  int ia[] = {0, 0, 1, 0};
  double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
  double chisq = 0, lambda = -1;
  dlm_step1(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, &chisq, quadratic1, &lambda);
  dlm_step1(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, &chisq, quadratic1, &lambda);
  free_dmatrix(alpha, 1, 3, 1, 3), free_dmatrix(covar, 1, 3, 1, 3);
  free_data(d);
  Outcome restarted = one_variable_fit([] {});
  Outcome alone = one_variable_fit([] {});
  expect_same(restarted, alone);
}

// ---------------------------------------------------------------------------
// The status form: a singular system ends the fit, not the program.

/* Starts a one-variable fit of all three parameters on abscissae that are
   all 0: the derivatives by a2 and a3 vanish at every point, so the damped
   matrix has zero rows and its elimination meets an exact zero pivot. */
int start_singular_fit(double *a) {
  Data d = make_data(1, 6, false);
  for (int i = 1; i <= d.n; i++) d.x1[i] = 0.0;
  int ia[] = {0, 1, 1, 1};
  double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
  double chisq = 0, lambda = -1;
  int status = dlm_step1_status(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, &chisq, quadratic1,
                                &lambda);
  free_dmatrix(alpha, 1, 3, 1, 3), free_dmatrix(covar, 1, 3, 1, 3);
  free_data(d);
  return status;
}

TEST(StatusForm, SingularStartReturnsTheCaseAndKeepsTheParameters) {
  double a[] = {0, 1.25, -2.5, 0.75};
  EXPECT_EQ(start_singular_fit(a), 2);
  EXPECT_EQ(a[1], 1.25);
  EXPECT_EQ(a[2], -2.5);
  EXPECT_EQ(a[3], 0.75);
  // The next fit starts afresh and finds what it finds alone.
  Outcome alone = one_variable_fit([] {});
  double b[] = {0, 1, 1, 1};
  start_singular_fit(b);
  expect_same(one_variable_fit([] {}), alone);
}

TEST(StatusForm, AbandonedFitLeavesTheEngineIdle) {
  // Continuing the abandoned fit is a call without a start; the sanitizer
  // build shows that nothing of its workspace is left behind.
  testsupport::ChildResult r = testsupport::run_in_child([] {
    double a[] = {0, 1, 1, 1};
    start_singular_fit(a);
    Data d = make_data(1, 6, false);
    int ia[] = {0, 1, 1, 1};
    double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
    double chisq = 0, lambda = 0.01;
    dlm_step1_status(d.x1, d.y, d.sig, d.n, a, ia, 3, covar, alpha, &chisq, quadratic1, &lambda);
  });
  testsupport::expect_toolkit_exit(r, "dlm_step1: alamda >= 0 but no fit was started");
}

// ---------------------------------------------------------------------------
// Calls that end the program.

struct FatalCase {
  const char *name;
  int variant;
  std::vector<int> flags;
  double lambda;
  const char *message;
};

void PrintTo(const FatalCase &c, std::ostream *os) { *os << c.name; }

class Fatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(Fatal, EndsWithItsMessage) {
  const FatalCase &c = GetParam();
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    Data d = make_data(c.variant, 6, false);
    // Zero abscissae make the derivatives of the three-variable model by
    // a3 vanish at every point.
    for (int i = 1; i <= d.n; i++) d.x3[i] = 0.0;
    double a[] = {0, 1, 1, 1};
    int ia[] = {0, c.flags[0], c.flags[1], c.flags[2]};
    double **covar = dmatrix(1, 3, 1, 3), **alpha = dmatrix(1, 3, 1, 3);
    double chisq = 0, lambda = c.lambda;
    lm_call(d, a, ia, covar, alpha, &chisq, &lambda);
  });
  testsupport::expect_toolkit_exit(r, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Fatal,
    ::testing::Values(
        FatalCase{"start_with_nothing_fitted_1", 1, {0, 0, 0}, -1, "dlm_step1: ia marks no parameter as fitted"},
        FatalCase{"start_with_nothing_fitted_3", 3, {0, 0, 0}, -1, "dlm_step3: ia marks no parameter as fitted"},
        FatalCase{"iterate_without_start_2", 2, {1, 1, 1}, 0.01, "dlm_step2: alamda >= 0 but no fit was started"},
        FatalCase{"finish_without_start_1", 1, {1, 1, 1}, 0.0, "dlm_step1: alamda >= 0 but no fit was started"},
        // Zero curvature row and column: the damped matrix has an exact
        // zero pivot once the other two are eliminated.
        FatalCase{"parameter_without_influence", 3, {1, 1, 1}, -1, "dgaussj: Singular Matrix-2"}),
    testsupport::ParamName());

// ---------------------------------------------------------------------------
// The stopping rule of the fits that iterate the engine.

struct StopCase {
  const char *name;
  double previous, chisq, alamda;
  int calls;
  DlmStopRule rule;
  int expected;
};

// The rules of the fits in the tree: the dispersion fits and dfit_ech stop
// at a rejected step, the Gaussian fit retries it within its limit.
const DlmStopRule kDispersion = {3e-5, 0, 0, 0}, kAtLeastFive = {3e-5, 4, 0, 0},
                  kGaussian = {1e-4, 0, 50, 1};

class StoppingRule : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppingRule, DecidesTheNextCall) {
  const StopCase &c = GetParam();
  EXPECT_EQ(dlm_keep_iterating(c.previous, c.chisq, c.alamda, c.calls, &c.rule), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppingRule,
    ::testing::Values(
        // 3e-5 of the new chi-square is the threshold, strictly.
        StopCase{"large_decrease", 2.0, 1.0, 1e-6, 3, kDispersion, 1},
        StopCase{"decrease_at_the_threshold", 1.00003, 1.0, 1e-6, 3, kDispersion, 0},
        StopCase{"decrease_just_above", 1.0000301, 1.0, 1e-6, 3, kDispersion, 1},
        StopCase{"rejected_step_ends", 1.0, 1.0, 1e-2, 3, kDispersion, 0},
        StopCase{"rejected_step_retried", 1.0, 1.0, 1e-2, 3, kGaussian, 1},
        StopCase{"zero_chi_square_ends", 0.0, 0.0, 1e-2, 3, kDispersion, 0},
        StopCase{"zero_chi_square_retried", 0.0, 0.0, 1e-2, 3, kGaussian, 1},
        StopCase{"not_a_number_ends", NAN, NAN, 1e-2, 3, kGaussian, 0},
        StopCase{"obligatory_call", 1.0, 1.0, 1e-2, 4, kAtLeastFive, 1},
        StopCase{"after_the_obligatory_calls", 1.0, 1.0, 1e-2, 5, kAtLeastFive, 0},
        StopCase{"below_the_limit", 2.0, 1.0, 1e-6, 49, kGaussian, 1},
        StopCase{"at_the_limit", 2.0, 1.0, 1e-6, 50, kGaussian, 0},
        // After some 320 accepted steps the damping underflows to 0; the
        // engine would take a call with 0 as the final one, so every rule
        // stops there, obligatory calls or not.
        StopCase{"damping_underflowed", 2.0, 1.0, 0.0, 400, kDispersion, 0},
        StopCase{"damping_underflowed_early", 2.0, 1.0, 0.0, 2, kAtLeastFive, 0},
        StopCase{"damping_underflowed_retry", 1.0, 1.0, 0.0, 3, kGaussian, 0},
        StopCase{"smallest_damping_still_iterates", 2.0, 1.0, 4.9e-324, 400, kDispersion, 1}),
    testsupport::ParamName());

TEST(StoppingRule, NullRuleIsRefused) {
  testsupport::ChildResult r = testsupport::run_in_child([] { dlm_keep_iterating(2.0, 1.0, 1e-3, 2, nullptr); });
  testsupport::expect_toolkit_exit(r, "dlm_keep_iterating: rule is a null pointer");
}

}  // namespace
