// The fit-and-evaluate wrappers: a parabola through fit_poly, weights in
// fit_poly_sigma, the three bases of dfit_poly, and dfit_surface recovering
// a known surface in each of its bases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numkit/lsq/lsq.h"
#include "numkit/lsq/tests/least_squares_reference.h"

namespace {

double parabola(double x) { return 2.0 + 3.0 * x + 0.5 * x * x; }

TEST(FitPoly, ParabolaThroughThreePoints) {
  // Data and evaluation points are short binary fractions whose parabola
  // values are exact floats; the fit is exact up to a few units of 1e-16,
  // far below half a float step, so the float results are exact.
  const float x[] = {-1.0f, 0.5f, 2.0f};
  float y[3];
  for (int i = 0; i < 3; i++) y[i] = static_cast<float>(parabola(x[i]));
  const float xe[] = {0.0f, 1.0f, -2.0f, 3.5f};
  float out[4];
  double a[4] = {0, 0, 0, 0};
  fit_poly(y, x, 3, out, xe, 4, 3, a);
  EXPECT_NEAR(a[1], 2.0, 1e-13);
  EXPECT_NEAR(a[2], 3.0, 1e-13);
  EXPECT_NEAR(a[3], 0.5, 1e-13);
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], static_cast<float>(parabola(xe[i]))) << i;
}

TEST(FitPoly, SigmaWeightsTheFit) {
  // Six scattered points: the weighted fit must match an independent
  // weighted solution and differ from the unweighted one.
  const float x[] = {-2.0f, -1.0f, 0.0f, 0.5f, 1.5f, 3.0f};
  const float y[] = {1.0f, -0.5f, 2.5f, 2.0f, 6.0f, 14.0f};
  const float sig[] = {0.5f, 2.0f, 1.0f, 0.25f, 1.0f, 4.0f};
  const float xe[] = {-1.5f, 0.25f, 2.0f};
  std::vector<std::vector<double>> design;
  std::vector<double> rhs, s, unit;
  for (int i = 0; i < 6; i++) {
    design.push_back({1.0, x[i], static_cast<double>(x[i]) * x[i]});
    rhs.push_back(y[i]);
    s.push_back(sig[i]);
    unit.push_back(1.0);
  }
  const lsq_reference::Solution weighted = lsq_reference::weighted_fit(design, rhs, s);
  const lsq_reference::Solution plain = lsq_reference::weighted_fit(design, rhs, unit);

  double a[4];
  float out[3];
  fit_poly_sigma(y, x, sig, 6, out, xe, 3, 3, a);
  double b[4];
  float plain_out[3];
  fit_poly(y, x, 6, plain_out, xe, 3, 3, b);
  for (int k = 0; k < 3; k++) {
    // Condition number of these designs is below 100: 1e-11 on O(1) values.
    EXPECT_NEAR(a[k + 1], weighted.coef[k], 1e-11) << k;
    EXPECT_NEAR(b[k + 1], plain.coef[k], 1e-11) << k;
    EXPECT_GT(std::fabs(weighted.coef[k] - plain.coef[k]), 1e-3) << k;
  }
  for (int i = 0; i < 3; i++) {
    const double t = xe[i];
    const double value = weighted.coef[0] + weighted.coef[1] * t + weighted.coef[2] * t * t;
    // One float rounding of the result, plus possibly one step from the
    // 1e-11 difference in the coefficients.
    EXPECT_FLOAT_EQ(out[i], static_cast<float>(value)) << i;
  }
}

struct KindCase {
  int kind;
  double c1, c2, c3;  // the parabola in that basis
};

TEST(DfitPoly, EachKindRecoversTheParabolaInItsBasis) {
  // 2 + 3x + 0.5x^2 = 2.25 T0 + 3 T1 + 0.25 T2 = (2 + 1/6) P0 + 3 P1 + (1/3) P2.
  const KindCase cases[] = {{0, 2.0, 3.0, 0.5},
                            {1, 2.25, 3.0, 0.25},
                            {2, 2.0 + 1.0 / 6.0, 3.0, 1.0 / 3.0},
                            {7, 2.0 + 1.0 / 6.0, 3.0, 1.0 / 3.0}};
  const double x[] = {-1.0, -0.6, -0.1, 0.3, 0.8, 1.0};
  double y[6];
  for (int i = 0; i < 6; i++) y[i] = parabola(x[i]);
  const double xe[] = {0.1, -0.45, 0.9};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    double a[4];
    double out[3];
    dfit_poly(y, x, 6, out, xe, 3, 3, a, c.kind);
    // Exact data, well-conditioned bases on [-1, 1]: rounding level.
    EXPECT_NEAR(a[1], c.c1, 1e-13);
    EXPECT_NEAR(a[2], c.c2, 1e-13);
    EXPECT_NEAR(a[3], c.c3, 1e-13);
    for (int i = 0; i < 3; i++) {
      // The values are rounded to single precision: none of these parabola
      // values is a float, and each lies far from a rounding midpoint
      // compared with the fit's 1e-15 error.
      EXPECT_EQ(out[i], static_cast<double>(static_cast<float>(parabola(xe[i])))) << i;
    }
  }
}

struct SurfaceCase {
  int kind;
  std::vector<double> coef;  // the surface in that basis, a[1..6]
};

TEST(DfitSurface, RecoversAKnownSurface) {
  // z = 1 + 2x + 3x^2 + 4y + 5y^2 + 6xy with an x part of degree 2, two y
  // terms and one cross term; 3x^2 = 1.5 T2 + 1.5 = 2 P2 + 1.  The x values
  // are exact in single precision, so the Legendre family's rounding of x
  // does not enter.
  auto surface = [](double x, double y) {
    return 1 + 2 * x + 3 * x * x + 4 * y + 5 * y * y + 6 * x * y;
  };
  const SurfaceCase cases[] = {{0, {1, 2, 3, 4, 5, 6}},
                               {1, {2.5, 2, 1.5, 4, 5, 6}},
                               {2, {2, 2, 2, 4, 5, 6}}};
  std::vector<double> x, y, z;
  for (double xv : {-1.0, -0.5, 0.0, 0.25, 0.75, 1.0})
    for (double yv : {-0.5, 0.0, 0.5, 1.5}) {
      x.push_back(xv);
      y.push_back(yv);
      z.push_back(surface(xv, yv));
    }
  const int n = static_cast<int>(z.size());
  const double xe[] = {0.125, -0.875, 0.5};
  const double ye[] = {1.0, -0.25, 2.0};
  for (const SurfaceCase& c : cases) {
    SCOPED_TRACE(c.kind);
    surface_y_terms = 0;
    surface_xy_terms = 0;
    double a[7];
    double out[3];
    dfit_surface(z.data(), x.data(), y.data(), n, out, xe, ye, 3, 2, a, c.kind, 2, 1);
    EXPECT_EQ(surface_y_terms, 2);
    EXPECT_EQ(surface_xy_terms, 1);
    // Exact data, 24 points, condition number of the design below 50.
    for (int j = 1; j <= 6; j++) EXPECT_NEAR(a[j], c.coef[j - 1], 1e-12) << "a[" << j << "]";
    for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], surface(xe[i], ye[i]), 1e-12) << i;
  }
}

}  // namespace
