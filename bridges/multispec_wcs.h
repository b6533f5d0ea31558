/*
 * multispec_wcs.h -- IRAF's multispec world coordinates of extracted echelle
 * spectra, read from and written into FITS header cards.
 *
 * IRAF keeps the wavelengths of an image of one spectrum per line in
 * "WAT" attribute cards:
 *
 *   WAT0_001= 'system=multispec'
 *   WAT1_001= 'wtype=multispec label=Wavelength units=angstroms'
 *   WAT2_001= 'wtype=multispec spec1 = "1 1 0 4000. 0.05 2048 0. 10.5 20.5" spe'
 *   WAT2_002= 'c2 = "2 2 0 4090. 0.05 2048 0. 30.5 40.5"'
 *
 * The WAT2 string is cut into pieces of 68 characters, one per card; as
 * FITS does not keep trailing blanks of a string, a piece that ends in
 * blanks reads back shorter and is padded back to 68 before the pieces
 * are joined.  specN holds, for image line N: aperture, beam, dispersion
 * type (0 linear, 1 log-linear, 2 non-linear), the wavelength w1 of the
 * first pixel, the step dw, the number of valid pixels nw, the Doppler
 * factor z (wavelengths are divided by 1 + z) and the aperture's limits
 * aplow, aphigh.  Pixel p (from 1) of line N lies at w1 + (p - 1) dw.
 */
#pragma once

#include <string>
#include <vector>

namespace tembrix_bridges {

/* One extracted spectrum of a linear multispec image. */
struct MultispecOrder {
  int aperture = 0, beam = 0;
  double w1 = 0, dw = 0;
  long long nw = 0;
  double aplow = 0, aphigh = 0;
};

/*
 * read_multispec: the spectra of an image, from its header cards.
 *
 * Given:    records[0..], the image's header cards (80-character records,
 *           trailing blanks may be missing); columns = NAXIS1 and lines =
 *           NAXIS2 (1 for a one-dimensional image); file for messages.
 * Returned: orders[0..lines-1], order o from specN with N = o + 1.
 *
 * Notes:
 *  1. Refused with BridgeError "FILE: reason", the reason saying why the
 *     image cannot become an order frame: no WAT0_001 or a system other
 *     than multispec; units other than angstroms; a missing WAT2 card in
 *     the sequence; a specN attribute that is malformed or missing for a line,
 *     or that names a line the image does not have; dispersion type 1
 *     (log-linear) or 2 (non-linear), which would need rebinning to a
 *     linear step, as would steps that differ between spectra; a step dw
 *     or a first wavelength w1 that is not above 0; a Doppler factor z
 *     other than 0; nw outside 0..columns; an image that is a
 *     section of another (LTV1, LTV2 other than 0, LTM other than the
 *     identity), whose pixels no longer line up with the specN attributes.
 *  2. Wavelength units: "angstroms" in WAT1_001 in any case and with or
 *     without the final s; none given counts as angstroms.
 */
std::vector<MultispecOrder> read_multispec(const std::vector<std::string>& records, long long columns,
                                           long long lines, const std::string& file);

/*
 * multispec_cards: the header cards that give orders[0..n-1] IRAF's
 * multispec coordinates, one order per image line.
 *
 * Returned: 80-character records: WCSDIM, CTYPE1, CTYPE2, CD1_1, CD2_2,
 *           LTM1_1, LTM2_2 (the identity that IRAF writes for multispec
 *           images), WAT0_001, WAT1_001, WAT2_001 ... .
 *
 * Notes:
 *  1. Numbers are written with the fewest digits that read back to the
 *     same double; dispersion type 0, z = 0.
 *  2. The caller writes CRPIX = CRVAL = CDELT = 1 on both axes, so that
 *     the linear part of the coordinates is the identity.
 */
std::vector<std::string> multispec_cards(const std::vector<MultispecOrder>& orders);

/* Whether record is a card of the world coordinates (WCSDIM, CTYPEn,
   CUNITn, CRVALn, CRPIXn, CDELTn, CROTAn, CDi_j, PCi_j, LTVn, LTMi_j,
   WATn_nnn, DC-FLAG, DCLOG, WAXMAP): an import drops them, since the
   order frame holds its wavelengths in descriptors, and an export
   replaces them. */
bool is_coordinate_card(const std::string& record);

/* The value of the first card named key in records, as text: a string
   without its quotes (trailing blanks removed, '' read as ', continued in
   the CONTINUE records after it when it ends in '&'), anything else as
   written before a comment.  False when there is no such card. */
bool card_value(const std::vector<std::string>& records, const std::string& key, std::string& value);

}  // namespace tembrix_bridges
