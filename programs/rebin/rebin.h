/*
 * rebin.h -- the routine of rebin beside the shared resampler
 * (programs/common/resample.h, which lays out each order's grid and
 * rebins a row's counts and variances onto it): the wavelengths of a
 * row's pixel edges.
 *
 * A row of an extracted frame holds npix pixels; pixel i (from 1) lies at
 * world x = start + (i - 1) step and covers x - step/2 .. x + step/2, so
 * that its edges are e_k = start + (k - 1/2) step, k = 0..npix.  A grid of
 * nptot bins from wstart in steps of wstep: bin j (from 0) is centred on
 * wstart + j wstep and spans half a step to either side.
 */
#pragma once

#include "programs/common/dispersion_solution.h"
#include "programs/common/resample.h"

/*
 * edge_wavelengths: the wavelengths of a row's pixel edges.
 *
 * Given:    d, the solution; m, the order; s, the slit offset; start,
 *           step (world x of pixel 1 and the pixel step, step != 0);
 *           npix >= 1.
 * Returned: lambda[0..npix], lambda[k] the solution at e_k; +1 when they
 *           increase strictly, -1 when they decrease strictly; 0 when
 *           they do neither or one is not finite, with *fault the first
 *           k (1..npix) at which the run breaks (0 for a value at k = 0
 *           that is not finite).
 */
int edge_wavelengths(const struct DispersionSolution *d, double m, double s, double start, double step, int npix,
                     double *lambda, int *fault);

