/* dsvd_solve: least-squares solution from the factors of dsvdcmp. */
#include "numkit/core/arrays.h"
#include "numkit/core/require.h"
#include "numkit/svd/counts_as_nonzero.h"
#include "numkit/svd/svd.h"

void dsvd_solve(double **u, const double *w, double **v, int m, int n,
                const double *b, double *x) {
  require_size("dsvd_solve", "m", m, 1);
  require_size("dsvd_solve", "n", n, 1);
  double *tmp = dvector(1, n);
  // tmp = diag(1/w) . U^T . b, a dropped singular value contributing 0.
  for (int j = 1; j <= n; j++) {
    double s = 0.0;
    if (counts_as_nonzero(w[j])) {
      for (int i = 1; i <= m; i++) s += u[i][j] * b[i];
      s /= w[j];
    }
    tmp[j] = s;
  }
  for (int j = 1; j <= n; j++) {
    double s = 0.0;
    for (int k = 1; k <= n; k++) s += v[j][k] * tmp[k];
    x[j] = s;
  }
  free_dvector(tmp, 1, n);
}
