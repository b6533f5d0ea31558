/*
 * driver.h -- what arcsolve's main adds to its computing core: the
 * defaults of CENTER, the name of the "_3D" table, and the output line
 * tables.
 */
#pragma once

#include "programs/arcsolve/arcsolve.h"

/*
 * center_defaults: CENTER(1..3) with their defaults.
 *
 * Given:    center[0..2] as read; start[0..1], step[0..1], npix[0..1] of
 *           the lamp frame.
 * Returned: center[0..2]: an element that rounds (halves away from zero)
 *           to -9999 becomes its default, the others stay as read:
 *             center[0] = start[0] + (npix[0] * 0.5 - 1) * step[0],
 *             center[1] = start[1] + (npix[1] * 0.5 - 1) * step[1],
 *             center[2] = 1024.0.
 *
 * Notes:
 * 1. -9998.6 rounds to -9999 and takes the default; -9999.5 rounds to
 *    -10000 and is used as read.  An element beyond the range of int (or
 *    not a number) is used as read.
 */
void center_defaults(double *center, const double *start, const double *step, const int *npix);

/*
 * slit_table_name: the name of the slit pass's table from the output
 * name: "_3D" before the extension when name's last path component has
 * one ("lines.fits" gives "lines_3D.fits"), else at the end ("lines" gives
 * "lines_3D").
 *
 * Given:    name, at most 60 characters.
 * Returned: out[0..63], terminated.
 */
void slit_table_name(const char *name, char *out);

/*
 * write_line_table: the output line table of a pass.
 *
 * Given:    name; lines[1..n]; null.
 * Returned: the new table with the nine columns order, lambda, X, Y, XC,
 *           WAVE, WAVEC, RESIDUAL (doubles) and REJECT (int), one row per
 *           entry; WAVE repeats lambda, RESIDUAL = lambda - WAVEC (null
 *           where WAVEC is null).
 *
 * Notes:
 * 1. A table that cannot be created is reported ("**** Error while
 *    creating output table") and the run goes on without it.
 */
void write_line_table(const char *name, const LineList *lines, int n, double null);
