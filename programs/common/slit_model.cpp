/*
 * slit_lambda, slit_model: the three-dimensional solution, the
 * two-dimensional one plus ten terms in the slit offset s.
 */
#include "programs/common/dispersion_model.h"

// Adds ten terms in s, weighted by c[26..35], to the two-dimensional value; at s = 0 the result
// equals echelle_lambda.
double slit_lambda(double x, double m, double s, const double *c, int ncoef) {
  double s2 = s * s, s3 = s2 * s, m2 = m * m, x2 = x * x;
  return echelle_lambda(x, m, c, ncoef) + c[26] * s + c[27] * s2 + c[28] * s3 + c[29] * m * s +
         c[30] * m2 * s + c[31] * x * s + c[32] * x2 * s + c[33] * m * s2 + c[34] * x * s2 +
         c[35] * m * x * s;
}

void slit_model(double x, double m, double s, const double *c, double *value, double *dyda,
                int ncoef) {
  double two_dimensional;
  echelle_model(x, m, c, &two_dimensional, dyda, ncoef);
  double s2 = s * s, s3 = s2 * s, m2 = m * m, x2 = x * x;
  // Each added term is linear in its coefficient, so its derivative is the term's product of x, m
  // and s; echelle_model's value is discarded and slit_lambda recomputes it.
  dyda[26] = s;
  dyda[27] = s2;
  dyda[28] = s3;
  dyda[29] = m * s;
  dyda[30] = m2 * s;
  dyda[31] = x * s;
  dyda[32] = x2 * s;
  dyda[33] = m * s2;
  dyda[34] = x * s2;
  dyda[35] = m * x * s;
  *value = slit_lambda(x, m, s, c, ncoef);
}
