/* dhypot: overflow-safe hypotenuse. */
#include <cmath>

#include "numkit/svd/svd.h"

double dhypot(double a, double b) {
  double absa = std::fabs(a);
  double absb = std::fabs(b);
  if (absa > absb) {
    double ratio = absb / absa;
    return absa * std::sqrt(1.0 + ratio * ratio);
  }
  // Both magnitudes are zero here, since absa is not above absb, and the ratio below would be 0/0.
  if (absb == 0.0) return 0.0;
  double ratio = absa / absb;
  return absb * std::sqrt(1.0 + ratio * ratio);
}
