/*
 * Fit a two-variable surface and evaluate it, in one call.
 *
 * dfit_surface (z, x, y, n, out, xe, ye, m, nx, a, kind, ny, nxy): fits
 *   z[0..n-1] at (x[i], y[i]) with unit weights in the two-variable basis of
 *   kind (0 powers, 1 Chebyshev, any other Legendre) whose x part has
 *   degree nx, followed by ny powers of y and nxy cross terms x*y^k;
 *   returns a[1..nx+ny+nxy+1] and out[i], the fit at (xe[i], ye[i]),
 *   i = 0..m-1.
 *  1. Sets surface_y_terms = ny and surface_xy_terms = nxy, which stay set
 *     after the call.
 *  2. The covariance and chi-square of the fit are discarded.
 */
#include "numkit/core/arrays.h"
#include "numkit/core/work_vectors.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

void dfit_surface(const double *z, const double *x, const double *y, int n, double *out,
                  const double *xe, const double *ye, int m, int nx, double *a, int kind, int ny,
                  int nxy) {
  surface_y_terms = ny;
  surface_xy_terms = nxy;
  const int ma = nx + ny + nxy + 1;

  const lsq_internal::BasisFamily &family = lsq_internal::basis_family(kind);

  double *xs = one_based_copy(x, n);
  double *ys = one_based_copy(y, n);
  double *zs = one_based_copy(z, n);
  double *sigs = one_based_filled(n, 1.0);
  int *ia = one_based_filled(ma, 1);
  double **covar = dmatrix(1, ma, 1, ma);
  double chisq;

  lfit_2d(xs, ys, zs, sigs, n, a, ia, ma, covar, &chisq, family.surface_basis);
  dsurface_eval(xe, ye, out, m, a, ma, family.name);

  free_dmatrix(covar, 1, ma, 1, ma);
  free_ivector(ia, 1, ma);
  free_dvector(sigs, 1, n);
  free_dvector(zs, 1, n);
  free_dvector(ys, 1, n);
  free_dvector(xs, 1, n);
}
