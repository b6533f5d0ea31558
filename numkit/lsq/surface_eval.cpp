/* dsurface_eval, dsurface_eval_terms: a two-variable fit at a list of points. */
#include <cstdio>

#include "numkit/core/arrays.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

void dsurface_eval(const double *xe, const double *ye, double *out, int m, const double *a,
                   int ma, const char *type) {
  // A null result marks an unknown type. The check is made inside the loop, so the message prints
  // once per point.
  const lsq_internal::BasisFamily *family = lsq_internal::basis_family_named(type);
  double *p = dvector(1, ma);
  for (int i = 0; i < m; i++) {
    // Zeroing out[i] first leaves 0 for any point with no family to sum against.
    out[i] = 0.0;
    if (family == nullptr) {
      std::fputs("ERROR - You have tried an invalid polynom type \n", stdout);
      continue;
    }
    family->surface_basis(xe[i], ye[i], p, ma);
    for (int j = 1; j <= ma; j++) out[i] += a[j] * p[j];
  }
  free_dvector(p, 1, ma);
}

void dsurface_eval_terms(const double *xe, const double *ye, double *out, int m,
                         const double *a, int ma, const char *type, int ny, int nxy) {
  // Both globals stay set after the call, because the surface basis routines read them on every
  // later call.
  surface_y_terms = ny;
  surface_xy_terms = nxy;
  dsurface_eval(xe, ye, out, m, a, ma, type);
}
