/* dgauss_model: a single Gaussian profile and its parameter derivatives. */
#include <cmath>

#include "numkit/gauss/gauss.h"

void dgauss_model(double x, const double *a, double *value, double *dyda, int /*ma*/) {
  double u = (x - a[2]) / a[3];
  double e = std::exp(-u * u / 2.0);
  *value = a[1] * e;
  dyda[1] = e;
  dyda[2] = a[1] * e * u / a[3];
  dyda[3] = a[1] * e * u * u / a[3];
}
