/*
 * numkit.h -- the numerical toolkit, one header per module, by topic.
 *
 * Conventions: arrays are one-based unless a routine says otherwise
 * (x[1..n]); a `d` prefix marks the double-precision member of a pair;
 * a routine that cannot go on ends the program through toolkit_error.
 */
#pragma once

/* One-based vectors and matrices, the fatal-error path. */
#include "numkit/core/arrays.h"

/* Cubic splines, resampling, and their single-precision and 2-D variants. */
#include "numkit/spline/spline.h"

/* Gauss-Jordan elimination and covariance ordering. */
#include "numkit/gaussj/gaussj.h"

/* Levenberg-Marquardt engine in one, two and three variables. */
#include "numkit/lm/lm.h"

/* Gaussian line-profile fits. */
#include "numkit/gauss/gauss.h"

/* Medians, sorting and selection. */
#include "numkit/median/median.h"

/* Polynomial bases and linear least squares. */
#include "numkit/lsq/lsq.h"

/* Singular value decomposition. */
#include "numkit/svd/svd.h"

/* Polynomial interpolation. */
#include "numkit/polint/polint.h"

/* Echelle rational-polynomial fit. */
#include "numkit/echfit/echfit.h"
