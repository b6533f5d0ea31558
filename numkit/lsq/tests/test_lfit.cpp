// lfit and lfit_2d against an independent least-squares solution (QR of the
// weighted design matrix), with and without held coefficients, and the
// fatal path when nothing is to be fitted.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/lsq/lsq.h"
#include "numkit/lsq/tests/least_squares_reference.h"
#include "testsupport/child.h"

namespace {

// The basis at data point i (0-based), independent of the code under test.
using ReferenceBasis = std::function<std::vector<double>(int i)>;
// Calls the routine under test on one-based data.
using FitCall = std::function<void(double* a, const int* ia, int ma, double** covar,
                                   double* chisq)>;

struct Data {
  std::vector<double> x, y, z, sig;  // one-based: element 0 unused
  int n = 0;
};

// Points spread over [-1, 1] (and y over [0, 2]); values of a smooth
// function with a deterministic wobble so that the fit leaves residuals.
Data make_data(int n) {
  Data d;
  d.n = n;
  d.x.assign(n + 1, 0.0);
  d.y.assign(n + 1, 0.0);
  d.z.assign(n + 1, 0.0);
  d.sig.assign(n + 1, 0.0);
  for (int i = 1; i <= n; i++) {
    d.x[i] = -1.0 + 2.0 * (i - 1) / (n - 1);
    d.y[i] = 2.0 * ((i * 7) % n) / (n - 1);
    d.z[i] = std::exp(0.5 * d.x[i]) - 0.3 * d.y[i] * d.x[i] + 0.05 * std::sin(3.1 * i);
    d.sig[i] = 0.5 + 0.1 * (i % 4);
  }
  return d;
}

struct Case {
  const char* name;
  int ma;
  std::vector<int> ia;      // one-based, element 0 unused
  std::vector<double> a0;   // start values; the held ones must survive
  ReferenceBasis basis;
  std::vector<double> rhs;  // the fitted data, zero-based
  std::vector<double> sig;  // zero-based
  FitCall fit;
};

void check_against_reference(const Case& c) {
  SCOPED_TRACE(c.name);
  const int ma = c.ma;
  const int ndat = static_cast<int>(c.rhs.size());
  // Reference: held contributions taken off the data, fitted columns only.
  std::vector<std::vector<double>> design(ndat);
  std::vector<double> rhs = c.rhs;
  std::vector<int> fitted;
  for (int j = 1; j <= ma; j++)
    if (c.ia[j]) fitted.push_back(j);
  for (int i = 0; i < ndat; i++) {
    const std::vector<double> f = c.basis(i);
    for (int j = 1; j <= ma; j++) {
      if (c.ia[j])
        design[i].push_back(f[j - 1]);
      else
        rhs[i] -= c.a0[j] * f[j - 1];
    }
  }
  const lsq_reference::Solution ref = lsq_reference::weighted_fit(design, rhs, c.sig);

  double* a = dvector(1, ma);
  int* ia = ivector(1, ma);
  for (int j = 1; j <= ma; j++) {
    a[j] = c.a0[j];
    ia[j] = c.ia[j];
  }
  double** covar = dmatrix(1, ma, 1, ma);
  double chisq = -1.0;
  c.fit(a, ia, ma, covar, &chisq);

  // The bases are well conditioned on these points (condition number of
  // the weighted design below 100), so the normal equations lose at most
  // four digits: 1e-10 on coefficients and covariances of order 1.
  for (size_t k = 0; k < fitted.size(); k++) {
    const int j = fitted[k];
    EXPECT_NEAR(a[j], ref.coef[k], 1e-10) << "a[" << j << "]";
    for (size_t l = 0; l < fitted.size(); l++)
      EXPECT_NEAR(covar[j][fitted[l]], ref.cov[k][l], 1e-10 * std::fabs(ref.cov[k][k]) + 1e-12)
          << "covar[" << j << "][" << fitted[l] << "]";
  }
  for (int j = 1; j <= ma; j++) {
    if (c.ia[j]) continue;
    EXPECT_EQ(a[j], c.a0[j]) << "held a[" << j << "]";
    for (int k = 1; k <= ma; k++) {
      EXPECT_EQ(covar[j][k], 0.0) << "row " << j;
      EXPECT_EQ(covar[k][j], 0.0) << "column " << j;
    }
  }
  EXPECT_NEAR(chisq, ref.chisq, 1e-10 * ref.chisq);

  free_dmatrix(covar, 1, ma, 1, ma);
  free_ivector(ia, 1, ma);
  free_dvector(a, 1, ma);
}

std::vector<double> zero_based(const std::vector<double>& v) {
  return std::vector<double>(v.begin() + 1, v.end());
}

TEST(Lfit, AgreesWithAnIndependentSolution) {
  static const Data d = make_data(17);
  auto one_variable = [](lsq_basis1 basis) {
    return [basis](double* a, const int* ia, int ma, double** covar, double* chisq) {
      lfit(d.x.data(), d.z.data(), d.sig.data(), d.n, a, ia, ma, covar, chisq, basis);
    };
  };
  auto powers = [](int ma) {
    return [ma](int i) {
      std::vector<double> f;
      for (int k = 0; k < ma; k++) f.push_back(std::pow(d.x[i + 1], k));
      return f;
    };
  };
  auto chebyshev = [](int ma) {
    return [ma](int i) {
      std::vector<double> f;
      for (int k = 0; k < ma; k++) f.push_back(std::cos(k * std::acos(d.x[i + 1])));
      return f;
    };
  };
  auto legendre = [](int ma) {
    return [ma](int i) {
      std::vector<double> f;
      for (int k = 0; k < ma; k++) f.push_back(std::legendre(k, d.x[i + 1]));
      return f;
    };
  };
  const std::vector<double> data = zero_based(d.z), sig = zero_based(d.sig);
  const Case cases[] = {
      {"powers, all fitted", 4, {0, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, powers(4), data, sig,
       one_variable(dbasis_poly)},
      {"powers, constant held", 4, {0, 0, 1, 1, 1}, {0, 1.25, 0, 0, 0}, powers(4), data, sig,
       one_variable(dbasis_poly)},
      {"chebyshev, second and last held", 5, {0, 1, 0, 1, 1, 0}, {0, 9, 0.7, 9, 9, -0.1},
       chebyshev(5), data, sig, one_variable(dbasis_cheb)},
      {"legendre, one fitted", 3, {0, 0, 0, 1}, {0, 1.0, 0.5, 0}, legendre(3), data, sig,
       one_variable(dbasis_lege)},
  };
  for (const Case& c : cases) check_against_reference(c);
}

TEST(Lfit2d, AgreesWithAnIndependentSolution) {
  static const Data d = make_data(23);
  surface_y_terms = 2;
  surface_xy_terms = 1;
  auto fit = [](double* a, const int* ia, int ma, double** covar, double* chisq) {
    lfit_2d(d.x.data(), d.y.data(), d.z.data(), d.sig.data(), d.n, a, ia, ma, covar, chisq,
            dbasis2_poly);
  };
  auto basis = [](int i) {
    const double x = d.x[i + 1], y = d.y[i + 1];
    return std::vector<double>{1.0, x, x * x, y, y * y, x * y};
  };
  const std::vector<double> data = zero_based(d.z), sig = zero_based(d.sig);
  const Case cases[] = {
      {"all fitted", 6, {0, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, basis, data, sig, fit},
      {"constant and y^2 held", 6, {0, 0, 1, 1, 1, 0, 1}, {0, 0.3, 0, 0, 0, -0.2, 0}, basis,
       data, sig, fit},
  };
  for (const Case& c : cases) check_against_reference(c);
}

TEST(Lfit, ExactDataGiveZeroChisq) {
  // y = 1 - 2x + 0.5x^2 exactly at small integers: the fit reproduces the
  // coefficients to rounding and chi-square is at rounding level.
  const double x[] = {0, -2, -1, 0, 1, 2, 3};
  double y[7], sig[7];
  for (int i = 1; i <= 6; i++) {
    y[i] = 1 - 2 * x[i] + 0.5 * x[i] * x[i];
    sig[i] = 1.0;
  }
  double a[4] = {0, 0, 0, 0};
  const int ia[4] = {0, 1, 1, 1};
  double** covar = dmatrix(1, 3, 1, 3);
  double chisq = -1;
  lfit(x, y, sig, 6, a, ia, 3, covar, &chisq, dbasis_poly);
  EXPECT_NEAR(a[1], 1.0, 1e-13);
  EXPECT_NEAR(a[2], -2.0, 1e-13);
  EXPECT_NEAR(a[3], 0.5, 1e-13);
  EXPECT_LT(chisq, 1e-24);
  free_dmatrix(covar, 1, 3, 1, 3);
}

TEST(Lfit, NothingToFitEndsTheProgram) {
  const std::function<void()> calls[] = {
      [] {
        const double x[] = {0, 1, 2, 3}, y[] = {0, 1, 2, 3}, sig[] = {0, 1, 1, 1};
        double a[] = {0, 1, 1};
        const int ia[] = {0, 0, 0};
        double** covar = dmatrix(1, 2, 1, 2);
        double chisq;
        lfit(x, y, sig, 3, a, ia, 2, covar, &chisq, dbasis_poly);
      },
      [] {
        const double x[] = {0, 1, 2, 3}, y[] = {0, 1, 0, 1}, z[] = {0, 1, 2, 3};
        const double sig[] = {0, 1, 1, 1};
        double a[] = {0, 1, 1, 1};
        const int ia[] = {0, 0, 0, 0};
        double** covar = dmatrix(1, 3, 1, 3);
        double chisq;
        surface_y_terms = 1;
        surface_xy_terms = 1;
        lfit_2d(x, y, z, sig, 3, a, ia, 3, covar, &chisq, dbasis2_poly);
      },
  };
  for (const auto& call : calls) {
    const testsupport::ChildResult r = testsupport::run_in_child(call);
    testsupport::expect_toolkit_exit(r, "lfit: no parameters to be fitted");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
