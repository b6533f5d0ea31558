// merge's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

// Each doc line gives, in order: a label for the value's slot ("name", "word" or the value's
// index), the text shown for it, its unit (empty when it has none), and a text describing its
// default, or nullptr.
const KeywordLineDoc kSpectrum[] = {
    {"name",
     "the flux-calibrated orders of one object (`fluxapply`'s `OUT_S`): an echelle order frame of one row per "
     "order, its values per unit wavelength",
     "erg cm⁻² s⁻¹ Å⁻¹", nullptr}};
const KeywordLineDoc kVarianceIn[] = {
    {"name", "the variance of `IN_S`, pixel for pixel (`fluxapply`'s `OUT_V`); bins whose variance is not above 0 "
             "carry no weight",
     "(erg cm⁻² s⁻¹ Å⁻¹)²", nullptr}};
const KeywordLineDoc kOutput[] = {
    {"name",
     "the merged spectrum: a one-dimensional frame, pixel p at `START(1)` + (p − 1) · `STEP(1)` (`CTYPE1 = "
     "'WAVE'`) or, with `LOGSTEP`, at `START(1)` · exp((p − 1) · `STEP(1)` / `START(1)`) (`'WAVE-LOG'`)",
     "erg cm⁻² s⁻¹ Å⁻¹", nullptr}};
const KeywordLineDoc kVarianceOut[] = {{"name", "the variance of `OUT_S`, in its layout", "(erg cm⁻² s⁻¹ Å⁻¹)²", nullptr}};
// The last text explains the default "0" declared for WSTEP in kKeywords below, so that string and
// this text must change together.
const KeywordLineDoc kWstep[] = {
    {"1", "the constant wavelength step of the merged spectrum; when given, above 0 and not with `LOGSTEP` (the "
          "default 0 stands for the orders' own step)", "Å",
     "`STEP(1)` of `IN_S`: the orders' own step"}};
const KeywordLineDoc kLogstep[] = {
    {"1", "a step constant in log wavelength instead, given as the velocity c · Δln λ it spans; when given, above 0 "
          "and not with `WSTEP`",
     "km/s", "none: a constant step in wavelength"}};
const KeywordLineDoc kBary[] = {
    {"word",
     "`yes`: the wavelengths moved to the solar system's barycentre by the frame's `BARYCORR`, λ · (1 + `BARYCORR` "
     "/ c), refused without it; `no`: as observed",
     "", nullptr}};
// TRIM takes two values, one doc line each; with its default "4 0.5", 4 bins are cut from each end
// and 0.5 is the S/N fraction.
const KeywordLineDoc kTrim[] = {
    {"1", "bins left out at either end of each order's measured range; a whole number, 0 or more", "bins", nullptr},
    {"2",
     "from there, bins at either end are left out while the running median of their S/N (over 51 bins) stays below "
     "this fraction of the order's median S/N; 0 to below 1 (0: none)",
     "", nullptr}};
const KeywordLineDoc kDebug[] = {{"1", "0: a summary line; 1: also a line per order", "", nullptr}};

// Each entry gives the keyword, its value type, how many values it takes, its default as a string
// (nullptr for the four frame names) and its doc lines. Every count here equals its number of doc
// lines; TRIM's 2 is the only one above 1.
const KeywordDeclaration kKeywords[] = {
    {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kSpectrum)},
    {"IN_V", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kVarianceIn)},
    {"OUT_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOutput)},
    {"OUT_V", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kVarianceOut)},
    {"WSTEP", KEYWORD_DOUBLE, 1, "0", WITH_COUNT(kWstep)},
    {"LOGSTEP", KEYWORD_DOUBLE, 1, "0", WITH_COUNT(kLogstep)},
    {"BARY", KEYWORD_WORD, 1, "no", WITH_COUNT(kBary)},
    {"TRIM", KEYWORD_DOUBLE, 2, "4 0.5", WITH_COUNT(kTrim)},
    {"DEBUG", KEYWORD_INT, 1, "0", WITH_COUNT(kDebug)},
};

}  // namespace

// `extern` gives this namespace-scope const external linkage, which a const would otherwise lack,
// so code outside this file can reach the declaration.
extern const ProgramDeclaration merge_declaration = {
    "merge", "the flux-calibrated orders of one object joined into one spectrum on one grid, weighted by their "
             "inverse variance where they overlap",
    WITH_COUNT(kKeywords)};
