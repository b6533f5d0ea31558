/*
 * Internal to the lsq module: the recurrences behind the one- and
 * two-variable bases, the choice of a basis family by kind or by name, and
 * the reason given (through require_at_least) when a call would leave the
 * basis vector.
 */
#pragma once

#include "numkit/lsq/lsq.h"

namespace lsq_internal {

/* One basis family in all its forms. */
struct BasisFamily {
  const char *name;                                      /* "POLY", "CHEB", "LEGE" */
  lsq_basis1 basis;                                      /* one variable */
  double (*evaluate)(double x, const double *c, int n); /* sum against basis */
  lsq_basis2 surface_basis;                              /* two variables */
};

/*
 * basis_family: the family of a kind number, as the wrappers take it.
 *
 * Given:    kind, 0 powers, 1 Chebyshev, any other value Legendre.
 * Returned: the family.
 */
const BasisFamily &basis_family(int kind);

/*
 * basis_family_named: the family named by the first letter of type, in
 * either case: P(OLY), C(HEB), L(EGE).
 *
 * Given:    type, a string.
 * Returned: the family, or nullptr for any other first letter (an empty
 *           string included).
 */
const BasisFamily *basis_family_named(const char *type);

/* p[1..n] = 1, x, x^2, ...; p[1] is written for any n. */
inline void power_terms(double x, double *p, int n) {
  p[1] = 1.0;
  for (int i = 2; i <= n; i++) p[i] = x * p[i - 1];
}

/* p[1..n] = T_0(x) ... T_(n-1)(x); p[1] and p[2] are written for any n. */
inline void chebyshev_terms(double x, double *p, int n) {
  const double twox = 2.0 * x;
  p[1] = 1.0;
  p[2] = x;
  for (int i = 3; i <= n; i++) p[i] = twox * p[i - 1] - p[i - 2];
}

/*
 * p[1..n] = P_0(x) ... P_(n-1)(x) by Bonnet's recurrence; p[1] and p[2] are
 * written for any n.  Seed is the precision in which x, 2x and the divisor
 * enter the recurrence: double for the one-variable basis, float for the
 * two-variable one.  The recurrence itself runs in double either way.
 *  1. f grows by 2x before each step instead of being formed as (2j-3)x,
 *     so its rounding accumulates in that order.
 */
template <typename Seed>
inline void legendre_terms(double x, double *p, int n) {
  const Seed twox = static_cast<Seed>(2.0 * x);
  double f = static_cast<Seed>(x);
  Seed divisor = 1;
  p[1] = 1.0;
  p[2] = x;
  for (int j = 3; j <= n; j++) {
    const double previous_degree = divisor; /* j - 2 */
    divisor += 1;                           /* j - 1 */
    f += twox;                              /* (2j - 3) x */
    p[j] = (f * p[j - 1] - previous_degree * p[j - 2]) / divisor;
  }
}

constexpr const char *kPastBasisVector = "the basis vector would be written past its end";

}  // namespace lsq_internal
