/* dbasis2_poly, dbasis2_cheb, dbasis2_lege: the two-variable bases and their layout. */
#include "numkit/core/require.h"
#include "numkit/lsq/basis_internal.h"
#include "numkit/lsq/lsq.h"

// These count the y-only terms and the x*y terms at the end of the two-variable vector. They are
// read on every call whose ma exceeds the x part's minimum.
int surface_y_terms = 0;
int surface_xy_terms = 0;

namespace {

using lsq_internal::kPastBasisVector;

typedef void (*XFamily)(double x, double *p, int n);

/* x_least: how many x terms the family always writes. */
void surface_terms(const char *routine, XFamily x_family, int x_least, double x, double y,
                   double *p, int ma) {
  require_at_least(routine, "ma", ma, x_least, kPastBasisVector);
  // The check above leaves ma equal to x_least here, so only the x terms are written and the two
  // counts are not read.
  if (ma <= x_least) {
    x_family(x, p, x_least);
    return;
  }
  const int ny = surface_y_terms;
  const int nxy = surface_xy_terms;
  require_at_least(routine, "surface_y_terms", ny, 0, kPastBasisVector);
  require_at_least(routine, "surface_xy_terms", nxy, 1, kPastBasisVector);
  // The layout is p[1..mx] for the x terms, then y, y^2, ..., then xy, xy^2, .... For example, ma
  // 6 with ny 2 and nxy 1 gives mx 3, p[4] y, p[5] y^2 and p[6] xy.
  const int mx = ma - ny - nxy;
  require_at_least(routine, "ma - surface_y_terms - surface_xy_terms", mx, x_least,
                   "fewer than the x part writes");

  x_family(x, p, mx);
  p[mx + 1] = y;
  for (int i = mx + 2; i <= ma - nxy; i++) p[i] = y * p[i - 1];
  // With ny 0 this lands on the slot that just got y and replaces it. An nxy of at least 1 keeps
  // this write within p[ma].
  p[ma - nxy + 1] = x * y;
  for (int i = ma - nxy + 2; i <= ma; i++) p[i] = y * p[i - 1];
}

}  // namespace

void dbasis2_poly(double x, double y, double *p, int ma) {
  surface_terms("dbasis2_poly", lsq_internal::power_terms, 1, x, y, p, ma);
}

void dbasis2_cheb(double x, double y, double *p, int ma) {
  surface_terms("dbasis2_cheb", lsq_internal::chebyshev_terms, 2, x, y, p, ma);
}

/* Unlike dbasis_lege, x, 2x and the divisor enter in single precision. */
void dbasis2_lege(double x, double y, double *p, int ma) {
  surface_terms("dbasis2_lege", lsq_internal::legendre_terms<float>, 2, x, y, p, ma);
}
