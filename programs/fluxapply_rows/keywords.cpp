// fluxapply_rows' keywords: the declaration the program reads them through
// and tembrix shows.
#include "programs/common/flux_keywords.h"
#include "programs/common/keywords.h"

namespace {

// Counts come in L consecutive rows per order, where fluxapply's spectrum has one row per order.
const KeywordLineDoc kSpectrum[] = {
    {"name", "the spectrum, L consecutive rows per order", "counts", nullptr}};
// With INPUTI = 1, 3 the rows per order are 3 − 1 + 1 = 3, and 0, 0 gives 0 − 0 + 1 = 1, as in
// fluxapply. main forms the difference in long long and refuses L below 1 or above INT_MAX, so 3,
// 2 (L = 0) is refused.
const KeywordLineDoc kInputi[] = {
    {"1, 2", "rows per order L = `INPUTI(2) − INPUTI(1) + 1`, at least 1 (`INPUTI = 1, 3`: three rows)", "",
     "0, 0: one row per order"}};

// The names are listed in the order main reads them, IN_F before IN_E. INPUTI is documented by
// kInputi here, not as unused.
const KeywordDeclaration kKeywords[] = {
    {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kSpectrum)},
    {"IN_F", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kResponseDoc)},
    {"IN_E", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kExtinctionTableDoc)},
    {"IN_COL", KEYWORD_LABEL, 1, nullptr, WITH_COUNT(kExtinctionColumnDoc)},
    {"OUT_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kCalibratedDoc)},
    {"INPUTI", KEYWORD_INT, 8, nullptr, WITH_COUNT(kInputi)},
    {"INPUTR", KEYWORD_REAL, 8, nullptr, WITH_COUNT(kCalibrationInputrDoc)},
    {"INPUTD", KEYWORD_DOUBLE, 8, nullptr, WITH_COUNT(kUnusedDoc)},
    {"DEBUG", KEYWORD_INT, 1, nullptr, WITH_COUNT(kCalibrationDebugDoc)},
    {"IN_V", KEYWORD_NAME, 1, "", WITH_COUNT(kVarianceInDoc)},
    {"OUT_V", KEYWORD_NAME, 1, "", WITH_COUNT(kVarianceOutDoc)},
};

}  // namespace

// The extern gives external linkage, as in fluxapply's declaration.
extern const ProgramDeclaration fluxapply_rows_declaration = {
    "fluxapply_rows", "flux calibration of an echelle frame with several consecutive rows per order",
    WITH_COUNT(kKeywords)};
