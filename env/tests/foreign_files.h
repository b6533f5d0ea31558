// Files as other tools write them, made with plain CFITSIO calls: the
// tests read them through the environment, and the fuzz targets take them
// as seeds (env_fuzz_seeds).
#pragma once

#include <string>

namespace envtest {

// Integer pixels (4 x 2, 16 bits) with BSCALE 0.5, BZERO 100 and a BLANK
// pixel, a reference pixel of 2 on the second axis, metadata cards
// (DATE-OBS, EXPTIME, CTYPE1, HISTORY, a long NOTES string), and a DESCR
// table with fixed-width strings: LHCUTS (R), CUNIT (C), WSTART (D), NPTOT
// (I), EXTRA (type written "d").
void write_foreign_frame(const std::string& path);

// Five rows: ION 8A, order 1I with TNULL -99, a logical _SELECT in the
// middle, :WAVE 1D, flux 1E with a NaN, PROFILE 3E; EXTNAME CATALOG and an
// OBSERVER card.
void write_foreign_table(const std::string& path);

// Variable-length and scaled columns: NAME 1PA, COUNTS 1PJ, LEVELS 1QD,
// ID 1J unsigned through TZERO, FLAG 1B; three rows.
void write_variable_table(const std::string& path);

}  // namespace envtest
