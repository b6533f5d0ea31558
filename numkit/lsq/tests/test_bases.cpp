// Basis vectors of one and two variables, the evaluators built on them,
// dsurface_eval's choice of family, and the refusal of calls that would
// write outside a basis vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/lsq/lsq.h"
#include "testsupport/child.h"

namespace {

// Fills a basis vector of exactly n elements (so that the sanitizer build
// reports any write past it) and returns its contents.
std::vector<double> basis_values(const std::function<void(double*, int)>& fill, int n) {
  double* p = dvector(1, n);
  fill(p, n);
  std::vector<double> values(p + 1, p + n + 1);
  free_dvector(p, 1, n);
  return values;
}

double chebyshev(int k, double x) { return std::cos(k * std::acos(x)); }

// ---------------------------------------------------------------------------
// One-variable bases

struct HandCase {
  const char* name;
  void (*basis)(double, double*, int);
  double x;
  std::vector<double> expected;
};

TEST(OneVariableBases, HandComputedValues) {
  // Every value is a short binary fraction and every step of the recurrences
  // is exact for them, so the comparison is bit for bit.
  const HandCase cases[] = {
      {"cheb", dbasis_cheb, 0.5, {1.0, 0.5, -0.5, -1.0}},
      {"lege", dbasis_lege, 0.5, {1.0, 0.5, -0.125, -0.4375}},
      {"poly", dbasis_poly, 3.0, {1.0, 3.0, 9.0, 27.0}},
      {"poly, one term", dbasis_poly, -0.5, {1.0}},
      {"cheb, two terms", dbasis_cheb, -0.25, {1.0, -0.25}},
      {"lege, two terms", dbasis_lege, 0.75, {1.0, 0.75}},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.expected.size());
    EXPECT_EQ(basis_values([&](double* p, int k) { c.basis(c.x, p, k); }, n), c.expected);
  }
}

TEST(OneVariableBases, HighDegreesAgreeWithClosedForms) {
  // The three-term recurrences are stable on [-1, 1]: each step adds a few
  // rounding errors of the size of the values (at most 1), so after eleven
  // steps 1e-13 is a generous bound; the powers carry at most eleven
  // roundings of values below 1.
  const int n = 12;
  for (double x : {-1.0, -0.9, -0.3, 0.0, 0.2, 0.77, 1.0}) {
    SCOPED_TRACE(x);
    const std::vector<double> t = basis_values([&](double* p, int k) { dbasis_cheb(x, p, k); }, n);
    const std::vector<double> l = basis_values([&](double* p, int k) { dbasis_lege(x, p, k); }, n);
    const std::vector<double> w = basis_values([&](double* p, int k) { dbasis_poly(x, p, k); }, n);
    for (int k = 0; k < n; k++) {
      EXPECT_NEAR(t[k], chebyshev(k, x), 1e-13) << "T_" << k;
      EXPECT_NEAR(l[k], std::legendre(k, x), 1e-13) << "P_" << k;
      EXPECT_NEAR(w[k], std::pow(x, k), 1e-14) << "x^" << k;
    }
  }
}

TEST(Evaluators, SumCoefficientsAgainstTheirBasis) {
  const double c[] = {0.0, 1.5, -2.0, 0.25, 3.0, -0.5};  // c[1..5]
  const int n = 5;
  for (double x : {-0.8, -0.1, 0.4, 0.95}) {
    SCOPED_TRACE(x);
    double cheb = 0.0, lege = 0.0, power = 0.0;
    for (int i = 1; i <= n; i++) {
      cheb += c[i] * chebyshev(i - 1, x);
      lege += c[i] * std::legendre(i - 1, x);
      power += c[i] * std::pow(x, i - 1);
    }
    // Five terms of magnitude below 4, each with an error near 1e-16.
    EXPECT_NEAR(dcheb_eval(x, c, n), cheb, 1e-14);
    EXPECT_NEAR(dlege_eval(x, c, n), lege, 1e-14);
    EXPECT_NEAR(dpoly_eval(x, c, n), power, 1e-14);
  }
}

TEST(Evaluators, HornerWithExactArithmetic) {
  // 2 - 3x + 0.5x^2 + x^3 at x = 2 is 6; every intermediate is an integer.
  const double c[] = {0.0, 2.0, -3.0, 0.5, 1.0};
  const float cf[] = {0.0f, 2.0f, -3.0f, 0.5f, 1.0f};
  EXPECT_EQ(dpoly_eval(2.0, c, 4), 6.0);
  EXPECT_EQ(poly_eval(2.0f, cf, 4), 6.0f);
  EXPECT_EQ(dpoly_eval(2.0, c, 1), 2.0);
  EXPECT_EQ(dpoly_eval(2.0, c, 0), 0.0);
  EXPECT_EQ(poly_eval(2.0f, cf, 0), 0.0f);
}

TEST(Evaluators, PolyEvalWorksInSinglePrecision) {
  // 1 + x + x^2 at x = 1/3 in float: each Horner step rounds to float, which
  // the double result of the same sum does not.
  const float cf[] = {0.0f, 1.0f, 1.0f, 1.0f};
  const float x = 1.0f / 3.0f;
  float s = 1.0f;
  s = s * x + 1.0f;
  s = s * x + 1.0f;
  EXPECT_EQ(poly_eval(x, cf, 3), s);
}

// ---------------------------------------------------------------------------
// Two-variable bases

struct LayoutCase {
  const char* name;
  void (*basis)(double, double, double*, int);
  int ny, nxy, ma;
  double x, y;
  std::vector<double> expected;
};

TEST(TwoVariableBases, Layout) {
  // x and y are short binary fractions, so every value is exact; for the
  // Legendre family x = 0.5 is also exact in single precision.
  const double x = 1.5, y = -2.0;
  const LayoutCase cases[] = {
      {"poly 6 = 3 + 2 + 1", dbasis2_poly, 2, 1, 6, x, y, {1, x, x * x, y, y * y, x * y}},
      {"cheb 6 = 3 + 2 + 1", dbasis2_cheb, 2, 1, 6, x, y, {1, x, 2 * x * x - 1, y, y * y, x * y}},
      {"lege 6 = 3 + 2 + 1", dbasis2_lege, 2, 1, 6, 0.5, y, {1, 0.5, -0.125, y, y * y, 0.5 * y}},
      {"poly without y terms", dbasis2_poly, 0, 1, 4, x, y, {1, x, x * x, x * y}},
      {"poly 6 = 2 + 1 + 3", dbasis2_poly, 1, 3, 6, x, y, {1, x, y, x * y, x * y * y, x * y * y * y}},
      {"cheb 5 = 2 + 2 + 1", dbasis2_cheb, 2, 1, 5, x, y, {1, x, y, y * y, x * y}},
      {"poly, one term: layout unread", dbasis2_poly, 0, 0, 1, x, y, {1}},
      {"cheb, two terms: layout unread", dbasis2_cheb, 0, 0, 2, x, y, {1, x}},
      {"lege, two terms: layout unread", dbasis2_lege, -3, 0, 2, x, y, {1, x}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    surface_y_terms = c.ny;
    surface_xy_terms = c.nxy;
    EXPECT_EQ(basis_values([&](double* p, int ma) { c.basis(c.x, c.y, p, ma); }, c.ma),
              c.expected);
  }
}

TEST(TwoVariableBases, LegendreTakesXAndTwoXInSinglePrecision) {
  // With xf = float(x): f = 3xf and 5xf exactly (a float times a small odd
  // number fits a double), so the expected values follow the same rounded
  // operations and agree bit for bit.
  const double x = 0.1, y = 0.3;
  const double xf = static_cast<float>(x);
  const double p3 = (3.0 * xf * x - 1.0 * 1.0) / 2.0;
  const double p4 = (5.0 * xf * p3 - 2.0 * x) / 3.0;
  surface_y_terms = 1;
  surface_xy_terms = 1;
  const std::vector<double> p =
      basis_values([&](double* b, int ma) { dbasis2_lege(x, y, b, ma); }, 6);
  EXPECT_EQ(p, (std::vector<double>{1.0, x, p3, p4, y, x * y}));

  const std::vector<double> one_variable =
      basis_values([&](double* b, int n) { dbasis_lege(x, b, n); }, 4);
  EXPECT_NE(one_variable[2], p3);  // the double recurrence differs in the last digits
  EXPECT_NEAR(one_variable[2], p3, 1e-8);
}

// ---------------------------------------------------------------------------
// Calls that would write outside the basis vector

struct RefusalCase {
  const char* name;
  std::function<void(double*)> call;
  const char* message;
};

TEST(Refusals, EndTheProgramNamingRoutineAndArgument) {
  const char* past = "the basis vector would be written past its end";
  const double c[] = {0.0, 1.0, 1.0};
  auto layout = [](int ny, int nxy) {
    surface_y_terms = ny;
    surface_xy_terms = nxy;
  };
  const RefusalCase cases[] = {
      {"poly n 0", [](double* p) { dbasis_poly(0.5, p, 0); }, "dbasis_poly: n = 0 is below 1, "},
      {"cheb n 1", [](double* p) { dbasis_cheb(0.5, p, 1); }, "dbasis_cheb: n = 1 is below 2, "},
      {"lege n 1", [](double* p) { dbasis_lege(0.5, p, 1); }, "dbasis_lege: n = 1 is below 2, "},
      {"cheb eval", [&](double*) { dcheb_eval(0.5, c, 1); }, "dcheb_eval: n = 1 is below 2, "},
      {"lege eval", [&](double*) { dlege_eval(0.5, c, 0); }, "dlege_eval: n = 0 is below 2, "},
      {"2d cheb ma 1", [&](double* p) { layout(0, 1); dbasis2_cheb(0.5, 1.0, p, 1); },
       "dbasis2_cheb: ma = 1 is below 2, "},
      {"2d poly ma 0", [&](double* p) { layout(0, 1); dbasis2_poly(0.5, 1.0, p, 0); },
       "dbasis2_poly: ma = 0 is below 1, "},
      {"2d poly no cross terms", [&](double* p) { layout(2, 0); dbasis2_poly(0.5, 1.0, p, 5); },
       "dbasis2_poly: surface_xy_terms = 0 is below 1, "},
      {"2d lege no cross terms", [&](double* p) { layout(1, 0); dbasis2_lege(0.5, 1.0, p, 4); },
       "dbasis2_lege: surface_xy_terms = 0 is below 1, "},
      {"2d cheb negative y terms", [&](double* p) { layout(-1, 1); dbasis2_cheb(0.5, 1.0, p, 4); },
       "dbasis2_cheb: surface_y_terms = -1 is below 0, "},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      double* p = dvector(1, 8);
      c.call(p);
    });
    testsupport::expect_toolkit_exit(r, std::string(c.message) + past);
  }
}

TEST(Refusals, TooFewXTermsForTheFamily) {
  const struct {
    const char* name;
    void (*basis)(double, double, double*, int);
    int ny, nxy, ma;
    const char* message;
  } cases[] = {
      {"cheb", dbasis2_cheb, 2, 1, 4,
       "dbasis2_cheb: ma - surface_y_terms - surface_xy_terms = 1 is below 2, "
       "fewer than the x part writes"},
      {"lege", dbasis2_lege, 3, 2, 6,
       "dbasis2_lege: ma - surface_y_terms - surface_xy_terms = 1 is below 2, "
       "fewer than the x part writes"},
      {"poly", dbasis2_poly, 2, 2, 4,
       "dbasis2_poly: ma - surface_y_terms - surface_xy_terms = 0 is below 1, "
       "fewer than the x part writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      surface_y_terms = c.ny;
      surface_xy_terms = c.nxy;
      double* p = dvector(1, c.ma);
      c.basis(0.5, 1.0, p, c.ma);
    });
    testsupport::expect_toolkit_exit(r, c.message);
  }
}

// ---------------------------------------------------------------------------
// dsurface_eval

// a1 + a2 f1(x) + a3 f2(x) + a4 y + a5 y^2 + a6 x y with f the x family.
double surface_value(const double* a, double f1, double f2, double x, double y) {
  return a[1] + a[2] * f1 + a[3] * f2 + a[4] * y + a[5] * y * y + a[6] * x * y;
}

TEST(SurfaceEval, FirstLetterInEitherCaseChoosesTheFamily) {
  // Points exact in single precision, so the Legendre family's rounding of x
  // does not enter; six terms of magnitude below 10 allow 1e-13.
  const double a[] = {0.0, 1.0, -2.0, 0.5, 3.0, -1.5, 0.25};
  const double xe[] = {0.25, -0.75, 1.5};
  const double ye[] = {2.0, -0.5, 0.125};
  const int m = 3;
  const struct {
    const char* type;
    char family;
  } cases[] = {{"POLY", 'p'}, {"poly", 'p'}, {"p", 'p'},          {"CHEB", 'c'},
               {"cheb", 'c'}, {"c", 'c'},    {"Chebyshev", 'c'}, {"LEGE", 'l'},
               {"lege", 'l'}, {"legendre", 'l'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    double out[m];
    dsurface_eval_terms(xe, ye, out, m, a, 6, c.type, 2, 1);
    EXPECT_EQ(surface_y_terms, 2);
    EXPECT_EQ(surface_xy_terms, 1);
    for (int i = 0; i < m; i++) {
      const double x = xe[i], y = ye[i];
      double f2 = x * x;
      if (c.family == 'c') f2 = 2 * x * x - 1;
      if (c.family == 'l') f2 = (3 * x * x - 1) / 2;
      EXPECT_NEAR(out[i], surface_value(a, x, f2, x, y), 1e-13) << "point " << i;
    }
  }
}

TEST(SurfaceEval, InvalidTypeWarnsOncePerPointAndStoresZero) {
  for (const char* type : {"q", "", "XYZ"}) {
    SCOPED_TRACE(type);
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      const double a[] = {0.0, 1.0, 2.0, 3.0};
      const double xe[] = {0.5, 1.0, 2.0};
      const double ye[] = {1.0, 1.0, 1.0};
      double out[] = {99.0, 99.0, 99.0};
      surface_y_terms = 1;
      surface_xy_terms = 1;
      dsurface_eval(xe, ye, out, 3, a, 3, type);
      std::fprintf(stderr, "%g %g %g\n", out[0], out[1], out[2]);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    const std::string line = "ERROR - You have tried an invalid polynom type \n";
    EXPECT_EQ(r.out, line + line + line);
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "0 0 0\n");
  }
}

}  // namespace
