/*
 * order_grid: a grid of bins on whole multiples of a step (resample.h).
 */
#include <climits>
#include <cmath>

#include "numkit/core/arrays.h"
#include "programs/common/resample.h"

namespace {

/* Bin numbers up to 2^52 are whole doubles with room for the half steps. */
const double kMaxBinNumber = 4503599627370496.0;

}  // namespace

int order_grid(double lo, double hi, double wstep, double *wstart) {
  if (!(wstep > 0.0)) toolkit_errorf("order_grid: wstep %g not above 0", wstep);
  if (!((hi - lo) / wstep < INT_MAX) || !(std::fabs(lo / wstep) < kMaxBinNumber) ||
      !(std::fabs(hi / wstep) < kMaxBinNumber))
    toolkit_errorf("order_grid: %g to %g in steps of %g: too many bins", lo, hi, wstep);
  double first = std::ceil(lo / wstep + 0.5), last = std::floor(hi / wstep - 0.5);
  // The rounding of lo / wstep can put a bin's edge a hair outside lo..hi:
  // one bin in from that end then fits.
  if ((first - 0.5) * wstep < lo) first += 1.0;
  if ((last + 0.5) * wstep > hi) last -= 1.0;
  *wstart = first * wstep;
  if (last < first) return 0;
  return static_cast<int>(last - first + 1.0);
}
