// fluxgain's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/flux_keywords.h"
#include "programs/common/keywords.h"

namespace {

const KeywordLineDoc kStar[] = {
    {"name", "the star's extracted spectrum, one row per order (`tembrix multispec import` makes one)", "counts",
     nullptr}};
const KeywordLineDoc kStarFlux[] = {
    {"name", "the star's flux table: columns `lambda` (Å) and `flux` (`tembrix stdstar` makes one from AB magnitudes)",
     "1e-16 erg cm⁻² s⁻¹ Å⁻¹", nullptr}};
const KeywordLineDoc kFluxResponse[] = {{"name", "the flux response to write", "", nullptr}};
const KeywordLineDoc kPhotonResponse[] = {{"name", "the photon response to write", "", nullptr}};
// A window w needs an order of more than 2*(w/2) pixels; for example, 200 needs 201, and an order
// shorter than that keeps a row of 0.0.
const KeywordLineDoc kInputi[] = {
    {"1", "window of the flux response's running median; at least 1 (1: no smoothing)", "pixels", "0: refused"}};
// These describe the first four of INPUTR's eight values, given in order, as in "1.25 1.5 5e5
// 200".
const KeywordLineDoc kInputr[] = {
    {"1", "air mass X", "", "0 (no extinction correction)"},
    {"2", "gain g; above 0", "electrons per count", "0: refused"},
    {"3", "collecting area a; 0 writes no photon response (a warning says so)", "cm²", "0"},
    {"4", "exposure time t; above 0", "s", "0: refused"}};
const KeywordLineDoc kDebug[] = {
    {"1", "0, 1: a progress line per order; 2: the frame's name and number of orders; 3: also the pixels between "
          "5100.0 and 5100.5 Å",
     "", "0"}};

// Each entry pairs a keyword with its kind, its number of values and its description table;
// WITH_COUNT supplies that table's length. IN_E and IN_COL reuse the descriptions shared in
// flux_keywords.h, and INPUTD is declared but described only by kUnusedDoc.
const KeywordDeclaration kKeywords[] = {
    {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kStar)},
    {"IN_F", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kStarFlux)},
    {"IN_E", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kExtinctionTableDoc)},
    {"IN_COL", KEYWORD_LABEL, 1, nullptr, WITH_COUNT(kExtinctionColumnDoc)},
    {"OUT_F", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kFluxResponse)},
    {"OUT_P", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kPhotonResponse)},
    {"INPUTI", KEYWORD_INT, 8, nullptr, WITH_COUNT(kInputi)},
    {"INPUTR", KEYWORD_REAL, 8, nullptr, WITH_COUNT(kInputr)},
    {"INPUTD", KEYWORD_DOUBLE, 8, nullptr, WITH_COUNT(kUnusedDoc)},
    {"DEBUG", KEYWORD_INT, 1, nullptr, WITH_COUNT(kDebug)},
};

}  // namespace

// `extern` gives this const object external linkage, which a namespace-scope const would otherwise
// lack.
extern const ProgramDeclaration fluxgain_declaration = {
    "fluxgain", "flux and photon response of the instrument from an exposure of a standard star",
    WITH_COUNT(kKeywords)};
