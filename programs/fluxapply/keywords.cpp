// fluxapply's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/flux_keywords.h"
#include "programs/common/keywords.h"

namespace {

// Only this description of the input differs from fluxapply_rows' own kSpectrum, which speaks of L
// consecutive rows per order; the other docs come from flux_keywords.h.
const KeywordLineDoc kSpectrum[] = {{"name", "the spectrum, one row per order", "counts", nullptr}};

// INPUTI, INPUTR and INPUTD take 8 values each, the rest 1. Only IN_V and OUT_V carry an
// empty-string default: the tests run without both, and giving one without the other is refused.
const KeywordDeclaration kKeywords[] = {
    {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kSpectrum)},
    {"IN_E", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kExtinctionTableDoc)},
    {"IN_COL", KEYWORD_LABEL, 1, nullptr, WITH_COUNT(kExtinctionColumnDoc)},
    {"IN_F", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kResponseDoc)},
    {"OUT_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kCalibratedDoc)},
    {"INPUTI", KEYWORD_INT, 8, nullptr, WITH_COUNT(kUnusedDoc)},
    {"INPUTR", KEYWORD_REAL, 8, nullptr, WITH_COUNT(kCalibrationInputrDoc)},
    {"INPUTD", KEYWORD_DOUBLE, 8, nullptr, WITH_COUNT(kUnusedDoc)},
    {"DEBUG", KEYWORD_INT, 1, nullptr, WITH_COUNT(kCalibrationDebugDoc)},
    {"IN_V", KEYWORD_NAME, 1, "", WITH_COUNT(kVarianceInDoc)},
    {"OUT_V", KEYWORD_NAME, 1, "", WITH_COUNT(kVarianceOutDoc)},
};

}  // namespace

// The extern gives this namespace-scope const object external linkage, which a const would
// otherwise lack.
extern const ProgramDeclaration fluxapply_declaration = {
    "fluxapply", "flux calibration of an extracted echelle spectrum, one row per order", WITH_COUNT(kKeywords)};
