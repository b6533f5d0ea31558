// The keyword documentation the flux programs share (flux_keywords.h).
#include "programs/common/flux_keywords.h"

// With absent left null, keyword_absent_text shows this keyword's declared default, or "required"
// when the declaration has none.
const KeywordLineDoc kExtinctionTableDoc[1] = {
    {"name", "the extinction table: column `lambda` (Å) and the column `IN_COL`", "magnitudes per air mass",
     nullptr}};
const KeywordLineDoc kExtinctionColumnDoc[1] = {{"label", "the extinction column of `IN_E`", "", nullptr}};
// The absent text is "" rather than null, so keyword_absent_text shows an empty cell here instead
// of a default or "required".
const KeywordLineDoc kUnusedDoc[1] = {{"", "not used", "", ""}};
const KeywordLineDoc kResponseDoc[1] = {
    {"name", "the flux response (`fluxgain`'s `OUT_F`), one row per order", "", nullptr}};
const KeywordLineDoc kCalibratedDoc[1] = {
    {"name", "the calibrated spectrum; may be `IN_S` itself", "erg cm⁻² s⁻¹ Å⁻¹", nullptr}};
// INPUTR is documented only for elements 1, 2 and 4, and element 3 has no line of its own. The
// texts given as absent are shown as they stand and take the place of the declared default.
const KeywordLineDoc kCalibrationInputrDoc[3] = {
    {"1", "air mass X of this exposure", "", "0"},
    {"2", "gain g; above 0", "electrons per count", "0: refused"},
    {"4", "exposure time t; above 0", "s", "0: refused"}};
const KeywordLineDoc kCalibrationDebugDoc[1] = {
    {"1", "0, 1: a progress line per order; 2: the frames' names and number of orders", "", "0"}};
const KeywordLineDoc kVarianceInDoc[1] = {
    {"name", "the variance of `IN_S`, pixel for pixel (`extract`'s and `rebin`'s `OUT_V`); needs `OUT_V`",
     "counts²", "none: no variance"}};
const KeywordLineDoc kVarianceOutDoc[1] = {
    {"name", "the variance of the calibrated values, in `OUT_S`'s layout; may be `IN_V` itself",
     "(erg cm⁻² s⁻¹ Å⁻¹)²", "none: no variance"}};
