/*
 * echelle_lambda, echelle_model, echelle_order_coefs: the two-dimensional
 * dispersion solution, m lambda = sum of c[5j + i + 1] x^j m^i.
 */
#include "numkit/core/arrays.h"
#include "programs/common/dispersion_model.h"

namespace {

/* The coefficient of x^j in m lambda for order m: c[5j+1] + c[5j+2] m +
   ... + c[5j+5] m^4, summed from the constant term up. */
double order_term(const double *c, int j, double m) {
  double m2 = m * m, m3 = m2 * m, m4 = m3 * m;
  const double *cj = c + 5 * j;
  return cj[1] + cj[2] * m + cj[3] * m2 + cj[4] * m3 + cj[5] * m4;
}

}  // namespace

double echelle_lambda(double x, double m, const double *c, int /*ncoef*/) {
  double x2 = x * x, x3 = x2 * x, x4 = x3 * x;
  double total = order_term(c, 0, m) + order_term(c, 1, m) * x + order_term(c, 2, m) * x2 +
                 order_term(c, 3, m) * x3 + order_term(c, 4, m) * x4;
  return total / m;
}

void echelle_model(double x, double m, const double *c, double *value, double *dyda, int ncoef) {
  double xj = 1.0;
  for (int j = 0; j <= 4; j++) {
    double mi = 1.0;
    for (int i = 0; i <= 4; i++) {
      dyda[5 * j + i + 1] = xj * mi / m;
      mi *= m;
    }
    xj *= x;
  }
  *value = echelle_lambda(x, m, c, ncoef);
}

int echelle_order_coefs(const double *c, double *out, int lowest, int highest, int stride) {
  if (stride < 5) toolkit_errorf("echelle_order_coefs: stride %d below 5", stride);
  int q = 1;
  for (int order = highest; order >= lowest; order--, q++) {
    double m = order;
    for (int j = 0; j <= 4; j++) out[stride * (q - 1) + j + 1] = order_term(c, j, m) / m;
  }
  return 0;
}
