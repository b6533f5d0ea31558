// Files as other tools write them (see foreign_files.h).
#include "env/tests/foreign_files.h"

#include <cmath>
#include <string>

#include "env/tests/fits_plain.h"

namespace envtest {

// A frame as another tool writes it: integer pixels with scaling and a
// blank value, a reference pixel other than 1, metadata cards, and a DESCR
// table with fixed-width strings.
void write_foreign_frame(const std::string& path) {
  // CFITSIO calls return at once while p.status is nonzero, so the first failure in a run of calls
  // carries through to the next p.ok() check.
  PlainFits p = PlainFits::create(path);
  // Four columns by two rows gives the 8 pixels written from raw below.
  long naxes[2] = {4, 2};
  fits_create_img(p.f, SHORT_IMG, 2, naxes, &p.status);
  // Readers compute 100 + 0.5 * raw. CRPIX2 of 2 puts pixel 1 of the second axis at 10 + (1 - 2) *
  // 0.5 = 9.5.
  double bscale = 0.5, bzero = 100.0, crval1 = 5000.0, cdelt1 = 0.125, crval2 = 10.0, crpix2 = 2.0, cdelt2 = 0.5,
         one = 1.0, exptime = 1200.5;
  // -32768 is the lowest short, and it is also the value of raw[3].
  int blank = -32768;
  fits_write_key(p.f, TDOUBLE, "BSCALE", &bscale, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "BZERO", &bzero, nullptr, &p.status);
  fits_write_key(p.f, TINT, "BLANK", &blank, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "CRVAL1", &crval1, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "CRPIX1", &one, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "CDELT1", &cdelt1, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "CRVAL2", &crval2, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "CRPIX2", &crpix2, nullptr, &p.status);
  fits_write_key(p.f, TDOUBLE, "CDELT2", &cdelt2, nullptr, &p.status);
  // CFITSIO takes non-const pointers, hence the casts on literals here and below.
  fits_write_key(p.f, TSTRING, "OBJECT", const_cast<char*>("HD 60753"), nullptr, &p.status);
  fits_write_key(p.f, TSTRING, "DATE-OBS", const_cast<char*>("2004-01-05T03:04:05"), "start", &p.status);
  fits_write_key(p.f, TDOUBLE, "EXPTIME", &exptime, "seconds", &p.status);
  fits_write_key(p.f, TSTRING, "CTYPE1", const_cast<char*>("WAVE"), nullptr, &p.status);
  fits_write_history(p.f, "flat-fielded", &p.status);
  // A string this long is split over CONTINUE cards by the long-string convention.
  fits_write_key_longstr(p.f, "NOTES",
                         "a long remark that does not fit on one card and continues on the next one, "
                         "as long strings do",
                         nullptr, &p.status);
  fits_set_bscale(p.f, 1.0, 0.0, &p.status);  // the raw values below go in as they are
  p.ok();
  // Read back through the header scaling, these are 100, 101, 102, blank, 103, 104, 105 and 106.
  short raw[8] = {0, 2, 4, -32768, 6, 8, 10, 12};
  fits_write_img(p.f, TSHORT, 1, 8, raw, &p.status);
  p.ok();
  // Each row names a descriptor and gives its type code. Its values go in the one column matching
  // that type. The P forms are variable length, so a cell holds exactly the values written to it.
  const char* ttype[] = {"NAME", "TYPE", "IVAL", "RVAL", "DVAL", "CVAL"};
  const char* tform[] = {"20A", "1A", "1PJ", "1PE", "1PD", "40A"};
  // Five rows and six columns. fits_create_tbl appends this table as a new HDU after the image.
  fits_create_tbl(p.f, BINARY_TBL, 5, 6, const_cast<char**>(ttype), const_cast<char**>(tform), nullptr, "DESCR",
                  &p.status);
  const char* names[] = {"LHCUTS", "CUNIT", "WSTART", "NPTOT", "EXTRA"};
  const char* types[] = {"R", "C", "D", "I", "d"};
  for (int row = 1; row <= 5; ++row) {
    // TSTRING writes take an array of strings, so each name goes in a one-element array.
    const char* n[] = {names[row - 1]};
    const char* t[] = {types[row - 1]};
    fits_write_col(p.f, TSTRING, 1, row, 1, 1, const_cast<char**>(n), &p.status);
    fits_write_col(p.f, TSTRING, 2, row, 1, 1, const_cast<char**>(t), &p.status);
  }
  // Row 1 (LHCUTS) fills RVAL, row 2 (CUNIT) fills CVAL, row 3 (WSTART) and row 5 (EXTRA) fill
  // DVAL, and row 4 (NPTOT) fills IVAL. Every other value cell keeps length 0.
  float lhcuts[4] = {1, 2, 3, 4};
  double wstart[2] = {5000.0, 5100.0}, extra = 42.0;
  int nptot[2] = {4, 3};
  const char* flux[] = {"FLUX"};
  fits_write_col(p.f, TFLOAT, 4, 1, 1, 4, lhcuts, &p.status);
  // The 40A cell is blank-padded after "FLUX", and the reader gives back just "FLUX".
  fits_write_col(p.f, TSTRING, 6, 2, 1, 1, const_cast<char**>(flux), &p.status);
  fits_write_col(p.f, TDOUBLE, 5, 3, 1, 2, wstart, &p.status);
  fits_write_col(p.f, TINT, 3, 4, 1, 2, nptot, &p.status);
  fits_write_col(p.f, TDOUBLE, 5, 5, 1, 1, &extra, &p.status);
  p.ok();
}

// A table as another tool writes it: a string column, a short column with
// its own TNULL, float and double columns, a vector column, and a logical
// _SELECT column in the middle.
void write_foreign_table(const std::string& path) {
  PlainFits p = PlainFits::create(path);
  // A binary table must be an extension, so an empty primary image (NAXIS 0) goes first.
  fits_create_img(p.f, BYTE_IMG, 0, nullptr, &p.status);
  const char* ttype[] = {"ION", "order", "_SELECT", ":WAVE", "flux", "PROFILE"};
  const char* tform[] = {"8A", "1I", "1L", "1D", "1E", "3E"};
  const char* tunit[] = {"", "", "", "Angstroem", "erg", ""};
  fits_create_tbl(p.f, BINARY_TBL, 5, 6, const_cast<char**>(ttype), const_cast<char**>(tform),
                  const_cast<char**>(tunit), "CATALOG", &p.status);
  int tnull = -99;
  // TNULL2 is added after the table exists. fits_set_hdustruc then rereads the header so the null
  // value and new cards take effect before any column is written.
  fits_write_key(p.f, TINT, "TNULL2", &tnull, nullptr, &p.status);
  fits_write_key(p.f, TSTRING, "OBSERVER", const_cast<char*>("someone"), nullptr, &p.status);
  fits_set_hdustruc(p.f, &p.status);
  const char* ions[] = {"Th I", "Ar II", "Th II", "Ar I", "Th I"};
  // Row 3 holds -99, equal to TNULL2, so it reads as null.
  short orders[] = {100, 101, -99, 103, 104};
  // TLOGICAL takes chars, and any nonzero char is written as true.
  char sel[] = {1, 0, 1, 1, 0};
  double wave[] = {4000.5, 4010.25, 4020.125, 4030.0625, 4040.0};
  // The NaN in row 3 is the float column's null.
  float flux[] = {1.5f, 2.5f, std::nanf(""), 4.5f, 5.5f};
  // Writing 15 elements to the 3E column from row 1 runs on through the rows. Row r gets 3(r-1) to
  // 3r-1, so row 2 holds 3, 4 and 5.
  float star[15];
  for (int k = 0; k < 15; ++k) star[k] = static_cast<float>(k);
  fits_write_col(p.f, TSTRING, 1, 1, 1, 5, const_cast<char**>(ions), &p.status);
  fits_write_col(p.f, TSHORT, 2, 1, 1, 5, orders, &p.status);
  fits_write_col(p.f, TLOGICAL, 3, 1, 1, 5, sel, &p.status);
  fits_write_col(p.f, TDOUBLE, 4, 1, 1, 5, wave, &p.status);
  fits_write_col(p.f, TFLOAT, 5, 1, 1, 5, flux, &p.status);
  fits_write_col(p.f, TFLOAT, 6, 1, 1, 15, star, &p.status);
  p.ok();
}

void write_variable_table(const std::string& path) {
  PlainFits p = PlainFits::create(path);
  fits_create_img(p.f, BYTE_IMG, 0, nullptr, &p.status);
  const char* ttype[] = {"NAME", "COUNTS", "LEVELS", "ID", "FLAG"};
  // PA, PJ and QD are variable-length char, int32 and double cells (Q with 64-bit descriptors). J
  // is a fixed int32 and B an unsigned byte.
  const char* tform[] = {"1PA", "1PJ", "1QD", "1J", "1B"};
  fits_create_tbl(p.f, BINARY_TBL, 3, 5, const_cast<char**>(ttype), const_cast<char**>(tform), nullptr, "VARIABLE",
                  &p.status);
  // TZERO4 of 2^31 makes column 4 hold unsigned 32-bit values. As with TNULL2 above, the structure
  // is reread before writing.
  double tzero = 2147483648.0;
  fits_write_key(p.f, TDOUBLE, "TZERO4", &tzero, nullptr, &p.status);
  fits_set_hdustruc(p.f, &p.status);
  const char* names[] = {"short", "a longer name", ""};
  int counts[] = {1, 2, 3, 4, 5, 6};
  double levels[] = {0.5, 1.5, 2.5};
  unsigned int ids[] = {1u, 3000000000u, 4294967295u};
  unsigned char flags[] = {0, 1, 255};
  for (int row = 1; row <= 3; ++row) {
    const char* name[] = {names[row - 1]};
    fits_write_col(p.f, TSTRING, 1, row, 1, 1, const_cast<char**>(name), &p.status);
    // Row r gets the first r counts: {1}, then {1, 2}, then {1, 2, 3}.
    fits_write_col(p.f, TINT, 2, row, 1, row, counts, &p.status);
    // LEVELS cells shrink from 3 values to 1: row 1 holds {0.5, 1.5, 2.5} and row 3 holds {0.5}.
    fits_write_col(p.f, TDOUBLE, 3, row, 1, 4 - row, levels, &p.status);
  }
  // Values above INT32_MAX fit through the offset. For example, 4294967295 is stored as 4294967295
  // - 2147483648 = 2147483647.
  fits_write_col(p.f, TUINT, 4, 1, 1, 3, ids, &p.status);
  fits_write_col(p.f, TBYTE, 5, 1, 1, 3, flags, &p.status);
  p.ok();
}

}  // namespace envtest
