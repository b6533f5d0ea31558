// An independent weighted least-squares solution for the tests: QR
// decomposition of the weighted design matrix by modified Gram-Schmidt,
// which never forms the normal equations.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace lsq_reference {

struct Solution {
  std::vector<double> coef;              // coefficients of the design columns
  std::vector<std::vector<double>> cov;  // (A^T W A)^-1 = R^-1 R^-T
  double chisq = 0.0;
};

// design[i][k]: column k at point i; minimises sum ((rhs - design coef) / sig)^2.
inline Solution weighted_fit(const std::vector<std::vector<double>>& design,
                             const std::vector<double>& rhs, const std::vector<double>& sig) {
  const std::size_t n = rhs.size(), p = design[0].size();
  // Column-major weighted design q (n per column), upper triangle r (p x p,
  // row-major) and its inverse.
  std::vector<double> q(n * p), r(p * p, 0.0), rinv(p * p, 0.0), b(n), qtb(p);
  auto Q = [&](std::size_t i, std::size_t k) -> double& { return q[k * n + i]; };
  auto R = [&](std::size_t k, std::size_t j) -> double& { return r[k * p + j]; };
  auto Rinv = [&](std::size_t k, std::size_t j) -> double& { return rinv[k * p + j]; };
  for (std::size_t i = 0; i < n; i++) {
    for (std::size_t k = 0; k < p; k++) Q(i, k) = design[i][k] / sig[i];
    b[i] = rhs[i] / sig[i];
  }
  for (std::size_t k = 0; k < p; k++) {
    double norm = 0.0;
    for (std::size_t i = 0; i < n; i++) norm += Q(i, k) * Q(i, k);
    R(k, k) = std::sqrt(norm);
    for (std::size_t i = 0; i < n; i++) Q(i, k) /= R(k, k);
    for (std::size_t j = k + 1; j < p; j++) {
      double dot = 0.0;
      for (std::size_t i = 0; i < n; i++) dot += Q(i, k) * Q(i, j);
      R(k, j) = dot;
      for (std::size_t i = 0; i < n; i++) Q(i, j) -= dot * Q(i, k);
    }
    double dot = 0.0;
    for (std::size_t i = 0; i < n; i++) dot += Q(i, k) * b[i];
    qtb[k] = dot;
    for (std::size_t i = 0; i < n; i++) b[i] -= dot * Q(i, k);
  }

  Solution s;
  s.coef.assign(p, 0.0);
  for (std::size_t k = p; k-- > 0;) {
    double sum = qtb[k];
    for (std::size_t j = k + 1; j < p; j++) sum -= R(k, j) * s.coef[j];
    s.coef[k] = sum / R(k, k);
  }
  // Inverse of the upper triangle, column by column.
  for (std::size_t j = 0; j < p; j++) {
    Rinv(j, j) = 1.0 / R(j, j);
    for (std::size_t k = j; k-- > 0;) {
      double sum = 0.0;
      for (std::size_t l = k + 1; l <= j; l++) sum += R(k, l) * Rinv(l, j);
      Rinv(k, j) = -sum / R(k, k);
    }
  }
  s.cov.resize(p);
  for (std::size_t a = 0; a < p; a++)
    for (std::size_t c = 0; c < p; c++) {
      double sum = 0.0;
      for (std::size_t l = 0; l < p; l++) sum += Rinv(a, l) * Rinv(c, l);
      s.cov[a].push_back(sum);
    }
  for (std::size_t i = 0; i < n; i++) {
    double model = 0.0;
    for (std::size_t k = 0; k < p; k++) model += design[i][k] * s.coef[k];
    const double t = (rhs[i] - model) / sig[i];
    s.chisq += t * t;
  }
  return s;
}

}  // namespace lsq_reference
