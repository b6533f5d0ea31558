/* splint_hunt: spline value with a forward sequential search. */
#include "numkit/spline/spline.h"
#include "numkit/spline/spline_kernel.h"

float splint_hunt(double x, const double *xa, const float *ya, const float *y2a, int n,
                  int *start) {
  spline_kernel::require_table("splint_hunt", "n", n);
  if (x < xa[1] || x > xa[n]) return 0.0f;
  if (x == xa[1]) return ya[1];
  /* From the caller's start the scan stops on the first abscissa at or above
     x, so xa[index - 1] < x <= xa[index] when the start was left below x. */
  int index = *start;
  while (index < n && x > xa[index]) ++index;
  *start = index - 1;
  return static_cast<float>(spline_kernel::cubic_on_interval(
      xa, ya, y2a, index - 1, index, x, "Error in spline interpolation"));
}
