// rebin's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

const KeywordLineDoc kSpectrum[] = {
    {"name",
     "the extracted frame (`extract`'s `OUT_S`): one row per order, or the same number of consecutive rows per "
     "order; descriptors `ORDER` and `SLITOFF` per row; pixel i at world x `START(1)` + (i − 1) · `STEP(1)`",
     "counts", nullptr}};
// The fourth field documents what an optional keyword means when left out; the required ones have
// none.
const KeywordLineDoc kVarianceIn[] = {
    {"name", "the variance of `IN_S`, pixel for pixel (`extract`'s `OUT_V`); needs `OUT_V`", "counts²",
     "none: no variance"}};
const KeywordLineDoc kTable[] = {
    {"name", "the line table holding `arcsolve`'s solution: `coef_2D` (and `coef_3D`), and the column `order`", "",
     nullptr}};
const KeywordLineDoc kOutput[] = {
    {"name",
     "the rebinned frame: the rows of `IN_S` on each order's wavelength grid (`WSTART`, `NPTOT` per order, "
     "`STEP(1)` = `WSTEP`), as `fluxgain` and `fluxapply` read it",
     "counts", nullptr}};
const KeywordLineDoc kVarianceOut[] = {
    {"name", "the variance of `OUT_S`, in its layout", "counts²", "none: no variance"}};
// The default "3D" only falls back to coef_2D when the table lacks coef_3D. A SOLUTION given
// explicitly as 3D is refused instead (read_solutions), and a lower-case d is accepted because
// check_keywords raises it.
const KeywordLineDoc kSolution[] = {
    {"word",
     "`3D`: `coef_3D` at each row's slit offset `SLITOFF`, which follows the lines' tilt along the slit; `2D`: "
     "`coef_2D`, the same wavelengths at every offset",
     "", "3D when `IN_T` holds `coef_3D`, else 2D"}};
// WSTEP has no default. check_keywords refuses a step that is not finite or not above 0, and
// make_plan refuses one that splits an order into more than 1e9 bins or is wider than the order.
const KeywordLineDoc kWstep[] = {
    {"1", "the constant wavelength step of the output; above 0", "Å (the line table's unit)", nullptr}};
const KeywordLineDoc kDebug[] = {{"1", "0: a summary line; 1: also a line per order", "", nullptr}};

// The fourth field is the default. IN_V and OUT_V default to an empty name, which check_keywords
// takes as no variance, so refuse_shared_outputs then compares four files instead of five.
const KeywordDeclaration kKeywords[] = {
    {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kSpectrum)},
    {"IN_V", KEYWORD_NAME, 1, "", WITH_COUNT(kVarianceIn)},
    {"IN_T", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kTable)},
    {"OUT_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOutput)},
    {"OUT_V", KEYWORD_NAME, 1, "", WITH_COUNT(kVarianceOut)},
    {"SOLUTION", KEYWORD_WORD, 1, "3D", WITH_COUNT(kSolution)},
    {"WSTEP", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kWstep)},
    {"DEBUG", KEYWORD_INT, 1, "0", WITH_COUNT(kDebug)},
};

}  // namespace

// Not in the anonymous namespace, so rebin's main can hand it to start_program before any keyword
// is read.
extern const ProgramDeclaration rebin_declaration = {
    "rebin", "an extracted frame on a constant wavelength step, at each row's own slit offset: an echelle order frame",
    WITH_COUNT(kKeywords)};
