/*
 * grid_coordinate, grid_wavelength, grid_bin_width: the merged grid's
 * coordinate, linear or logarithmic in wavelength (merge.h).
 */
#include <cmath>

#include "programs/merge/merge.h"

double grid_coordinate(const struct MergeGrid *g, double lambda) { return g->logarithmic ? std::log(lambda) : lambda; }

double grid_wavelength(const struct MergeGrid *g, double u) { return g->logarithmic ? std::exp(u) : u; }

double grid_bin_width(const struct MergeGrid *g, int j) {
  if (!g->logarithmic) return g->du;
  // e^(u + du/2) - e^(u - du/2) without the cancellation of the difference.
  return 2.0 * std::exp(g->u0 + j * g->du) * std::sinh(0.5 * g->du);
}
