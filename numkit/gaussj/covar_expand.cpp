/* dcovar_expand: a packed covariance spread over the full parameter order. */
#include <utility>

#include "numkit/gaussj/gaussj.h"

void dcovar_expand(double **covar, int ma, const int *ia, int mfit) {
  for (int i = mfit + 1; i <= ma; i++)
    for (int j = 1; j <= i; j++) covar[i][j] = covar[j][i] = 0.0;

  /* From the back, so that a fitted parameter's packed slot k is never
     below its target j and nothing still packed is overwritten. */
  int k = mfit;
  for (int j = ma; j >= 1; j--) {
    if (!ia[j]) continue;
    for (int i = 1; i <= ma; i++) std::swap(covar[i][k], covar[i][j]);
    for (int i = 1; i <= ma; i++) std::swap(covar[k][i], covar[j][i]);
    k--;
  }
}
