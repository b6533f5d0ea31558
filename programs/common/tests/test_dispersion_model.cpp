// The dispersion models: values against the polynomial written out term by
// term with std::pow, derivatives against the same expansion, and the
// per-order polynomials.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "programs/common/dispersion_model.h"

namespace {

/* c[1..35]: every coefficient non-zero, with magnitudes that keep each
   term of the sum within a few orders of the others at the points below. */
std::vector<double> all_coefficients() {
  std::vector<double> c(36, 0.0);
  for (int k = 1; k <= 35; k++) c[k] = (k % 2 ? 1.0 : -1.0) * (1.0 + 0.37 * k) / std::pow(3.0, (k - 1) % 5 + (k - 1) / 5);
  return c;
}

/* m lambda = sum of c[5j + i + 1] x^j m^i, term by term. */
double reference_echelle(double x, double m, const std::vector<double> &c, double *scale) {
  double sum = 0.0;
  *scale = 0.0;
  for (int j = 0; j <= 4; j++)
    for (int i = 0; i <= 4; i++) {
      double term = c[5 * j + i + 1] * std::pow(x, j) * std::pow(m, i);
      sum += term;
      *scale += std::fabs(term);
    }
  *scale /= std::fabs(m);
  return sum / m;
}

double reference_slit_terms(double x, double m, double s, const std::vector<double> &c, double *scale) {
  const double terms[] = {c[26] * s, c[27] * s * s, c[28] * std::pow(s, 3), c[29] * m * s,
                          c[30] * m * m * s, c[31] * x * s, c[32] * x * x * s, c[33] * m * s * s,
                          c[34] * x * s * s, c[35] * m * x * s};
  double sum = 0.0;
  for (double t : terms) sum += t, *scale += std::fabs(t);
  return sum;
}

struct Point {
  double x, m, s;
};

// Points with negative, fractional and large arguments; the orders include
// a negative one (the model only divides by m).
const Point kPoints[] = {{0.0, 1.0, 0.0}, {1.75, 3.0, -4.0}, {-2.5, 7.0, 2.0},
                         {3.2, -5.0, 0.5}, {0.3, 12.0, -1.5}};

// Summing 25 (35) terms of mixed sign in another order and with pow
// instead of running products changes each term by a few units in the last
// place: 1e-15 of the sum of their magnitudes bounds the difference.
TEST(EchelleModel, ValueIsThePolynomialOverM) {
  std::vector<double> c = all_coefficients();
  for (const Point &p : kPoints) {
    double scale;
    double expected = reference_echelle(p.x, p.m, c, &scale);
    EXPECT_NEAR(echelle_lambda(p.x, p.m, c.data(), 25), expected, 1e-15 * scale) << p.x << " " << p.m;
    double value, dyda[26];
    echelle_model(p.x, p.m, c.data(), &value, dyda, 25);
    EXPECT_EQ(value, echelle_lambda(p.x, p.m, c.data(), 25));
    for (int j = 0; j <= 4; j++)
      for (int i = 0; i <= 4; i++) {
        double d = std::pow(p.x, j) * std::pow(p.m, i) / p.m;
        EXPECT_NEAR(dyda[5 * j + i + 1], d, 4e-16 * std::fabs(d)) << "k = " << 5 * j + i + 1;
      }
  }
}

TEST(SlitModel, ValueAddsTheSlitTermsUndivided) {
  std::vector<double> c = all_coefficients();
  for (const Point &p : kPoints) {
    double scale;
    double expected = reference_echelle(p.x, p.m, c, &scale);
    expected += reference_slit_terms(p.x, p.m, p.s, c, &scale);
    EXPECT_NEAR(slit_lambda(p.x, p.m, p.s, c.data(), 35), expected, 1e-15 * scale);
    double value, dyda[36], dyda2[26];
    slit_model(p.x, p.m, p.s, c.data(), &value, dyda, 35);
    EXPECT_EQ(value, slit_lambda(p.x, p.m, p.s, c.data(), 35));
    double ignored;
    echelle_model(p.x, p.m, c.data(), &ignored, dyda2, 25);
    for (int k = 1; k <= 25; k++) EXPECT_EQ(dyda[k], dyda2[k]) << k;
    // The slit derivatives are the slit terms with unit coefficients.
    for (int k = 26; k <= 35; k++) {
      std::vector<double> unit(36, 0.0);
      unit[k] = 1.0;
      double unused = 0.0;
      EXPECT_NEAR(dyda[k], reference_slit_terms(p.x, p.m, p.s, unit, &unused), 4e-16 * std::fabs(dyda[k])) << k;
    }
  }
}

TEST(SlitModel, ZeroOffsetGivesTheEchelleSolution) {
  std::vector<double> c = all_coefficients();
  EXPECT_EQ(slit_lambda(1.75, 3.0, 0.0, c.data(), 35), echelle_lambda(1.75, 3.0, c.data(), 25));
}

TEST(EchelleOrderCoefs, HighestOrderFirstAtTheStride) {
  // Orders 5, 4, 3 at elements 1..5, 6..10, 11..15; each five give the
  // order's polynomial in x, d0 + d1 x + ... + d4 x^4 = lambda(x, m).
  std::vector<double> c = all_coefficients();
  std::vector<double> out(16, -7.0);
  EXPECT_EQ(echelle_order_coefs(c.data(), out.data(), 3, 5, 5), 0);
  for (int q = 1; q <= 3; q++) {
    double m = 6 - q;
    for (double x : {-1.0, 0.5, 2.25}) {
      double poly = 0.0;
      for (int j = 0; j <= 4; j++) poly += out[5 * (q - 1) + j + 1] * std::pow(x, j);
      double scale;
      double expected = reference_echelle(x, m, c, &scale);
      EXPECT_NEAR(poly, expected, 1e-15 * scale) << "order " << m << " x " << x;
    }
  }
  // A wider stride leaves the elements between the orders alone.
  std::vector<double> wide(19, -7.0);
  echelle_order_coefs(c.data(), wide.data(), 4, 5, 7);
  EXPECT_EQ(wide[6], -7.0);
  EXPECT_EQ(wide[7], -7.0);
  EXPECT_EQ(wide[8], out[6]);
}

}  // namespace
