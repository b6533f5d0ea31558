/*
 * echelle_table.h -- an echelle spectrum as a FITS binary table of one row
 * per order, the layout in which 1D echelle spectra leave a reduction for
 * other tools (HST/STIS's x1d files, which specutils reads, have it):
 *
 *   primary HDU   no data; the spectrum's header cards (OBJECT, EXPTIME,
 *                 DATE-OBS, ...)
 *   extension 1   BINTABLE, EXTNAME = 'SPECTRUM', one row per order:
 *     ORDER       1J    the echelle order number
 *     NELEM       1J    the valid elements of the row's arrays, from the first
 *     WAVELENGTH  nD    wavelength of each element (TUNIT the wavelength unit)
 *     FLUX        nE    flux (or counts) of each element (TUNIT the flux unit)
 *     ERROR       nE    its standard deviation, same unit (only with errors)
 *
 * n is the longest order's length; the wavelengths of a shorter order go
 * on along its grid beyond NELEM (so that every row's wavelengths rise),
 * its FLUX and ERROR are NaN there.
 */
#pragma once

#include <string>
#include <vector>

namespace tembrix_bridges {

struct EchelleRow {
  int order = 0;
  long long nelem = 0;
  std::vector<double> wavelength;  // [0..width-1]
  std::vector<float> flux, error;  // [0..width-1]; error empty without errors
};

struct EchelleTable {
  std::vector<std::string> primary_cards;  // records of at most 80 printable characters
  std::string wavelength_unit, flux_unit;  // TUNITn, FITS's unit strings ("Angstrom", "ct")
  bool with_error = false;
  long long width = 0;                     // elements per array, at least 1
  std::vector<EchelleRow> rows;
};

/*
 * echelle_table_file: the bytes of the FITS file that holds t.
 *
 * Notes:
 *  1. Refused with BridgeError: a width below 1 or beyond what a FITS
 *     vector column's repeat count and a row of 2^31 bytes hold, a row
 *     whose arrays are not width long (error too, with errors), no rows,
 *     a primary card that is longer than 80 characters or not printable
 *     ASCII, or one that would describe the layout (SIMPLE, BITPIX,
 *     NAXIS..., EXTEND, END, XTENSION, PCOUNT, GCOUNT), units that are not
 *     printable ASCII of at most 68 characters.
 *  2. Numbers big-endian, as FITS stores them; headers and data padded to
 *     blocks of 2880 bytes (blanks and zeros).
 */
std::string echelle_table_file(const EchelleTable& t);

/* Header cards for primary_cards: KEY = number (the fewest digits that
   read back to the same double, or float when single) and KEY = 'text'
   (quotes doubled), each with an optional comment; key of at most 8
   characters.  A text too long
   for one card is cut; a number that is not finite is refused
   (BridgeError). */
std::string number_card(const std::string& key, double value, const std::string& comment = "", bool single = false);
std::string text_card(const std::string& key, const std::string& text, const std::string& comment = "");

/* Whether record is a card that describes a FITS file's layout (SIMPLE,
   BITPIX, NAXIS, NAXISn, EXTEND, BSCALE, BZERO, BLANK, XTENSION, PCOUNT,
   GCOUNT, CHECKSUM, DATASUM, END): cards a new file writes itself. */
bool is_layout_card(const std::string& record);

}  // namespace tembrix_bridges
