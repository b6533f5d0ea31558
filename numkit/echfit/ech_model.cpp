/* dech_model, dech_model_cubic, dech_value, dech_value_cubic: the echelle model. */
#include "numkit/core/require.h"
#include "numkit/echfit/echfit.h"

namespace {

struct Variant {
  bool cubic;       /* carries the p5 v^3 term */
  int first_power;  /* index of the coefficient of u^1 */
};

// With ma = 6, the plain model has u^1 on p5 and u^2 on p6; the cubic model shifts these to p6 and
// p7.
const Variant kPlain = {false, 5};
const Variant kCubic = {true, 6};

void require_leading_terms(const char *routine, const Variant &variant, int ma) {
  // The least allowed ma is first_power - 1, which is 4 or 5, so p[1..4], and p5 in the cubic
  // case, exist even when there is no u-power term.
  require_at_least(routine, "ma", ma, variant.first_power - 1, "the model's leading coefficients");
}

/* u^k for whole k >= 1, by squaring. */
double whole_power(double u, int k) {
  // A nonzero u multiplies in u^(2^i) for each set bit of k; for example, k = 5 (binary 101) gives
  // u * u^4.
  if (u == 0.0) return 0.0;
  double result = 1.0;
  double square = u;
  for (;;) {
    if (k & 1) result *= square;
    k >>= 1;
    if (k == 0) return result;
    square *= square;
  }
}

double numerator(const Variant &variant, double u, double v, const double *p, int ma) {
  double n = p[1] + p[2] * v + p[3] * u * v;
  if (variant.cubic) n += p[5] * (v * v * v);
  for (int j = variant.first_power; j <= ma; j++)
    n += p[j] * whole_power(u, j - variant.first_power + 1);
  return n;
}

double inverse_denominator(double v, const double *p) { return 1.0 / (1.0 + p[4] * v); }

void model(const Variant &variant, double u, double v, const double *p, double *value,
           double *dyda, int ma) {
  const double g = inverse_denominator(v, p);
  const double n = numerator(variant, u, v, p, ma);
  *value = n * g;
  dyda[1] = g;
  dyda[2] = v * g;
  dyda[3] = u * v * g;
  // Since g = 1 / (1 + p4 v), dg/dp4 = -v g^2, and this is multiplied by the numerator N, which
  // does not depend on p4.
  dyda[4] = -n * v * (g * g);
  if (variant.cubic) dyda[5] = v * v * v * g;
  for (int j = variant.first_power; j <= ma; j++)
    dyda[j] = whole_power(u, j - variant.first_power + 1) * g;
}

double value_only(const Variant &variant, double u, double v, const double *p, int ma) {
  // This uses the same numerator and g as model, without filling dyda.
  return numerator(variant, u, v, p, ma) * inverse_denominator(v, p);
}

}  // namespace

void dech_model(double u, double v, const double *p, double *value, double *dyda, int ma) {
  require_leading_terms("dech_model", kPlain, ma);
  model(kPlain, u, v, p, value, dyda, ma);
}

void dech_model_cubic(double u, double v, const double *p, double *value, double *dyda, int ma) {
  require_leading_terms("dech_model_cubic", kCubic, ma);
  model(kCubic, u, v, p, value, dyda, ma);
}

double dech_value(double u, double v, const double *p, int ma) {
  require_leading_terms("dech_value", kPlain, ma);
  return value_only(kPlain, u, v, p, ma);
}

double dech_value_cubic(double u, double v, const double *p, int ma) {
  require_leading_terms("dech_value_cubic", kCubic, ma);
  return value_only(kCubic, u, v, p, ma);
}
