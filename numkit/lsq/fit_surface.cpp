/* dfit_surface: two-variable fit and evaluation in one call. */
#include "numkit/core/arrays.h"
#include "numkit/core/work_vectors.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

void dfit_surface(const double *z, const double *x, const double *y, int n, double *out,
                  const double *xe, const double *ye, int m, int nx, double *a, int kind, int ny,
                  int nxy) {
  // The basis routines read these globals during lfit_2d and dsurface_eval, so they must be set
  // first; they stay set after the call.
  surface_y_terms = ny;
  surface_xy_terms = nxy;
  // The x part has nx + 1 functions. For example, nx = 2, ny = 2, nxy = 1 gives ma = 6: 1, f1(x),
  // f2(x), y, y^2, x*y.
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
  // Passing family.name makes dsurface_eval choose the same family again by its first letter.
  // These outputs are not rounded to float.
  dsurface_eval(xe, ye, out, m, a, ma, family.name);

  free_dmatrix(covar, 1, ma, 1, ma);
  free_ivector(ia, 1, ma);
  free_dvector(sigs, 1, n);
  free_dvector(zs, 1, n);
  free_dvector(ys, 1, n);
  free_dvector(xs, 1, n);
}
