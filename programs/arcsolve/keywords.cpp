// arcsolve's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

// Each row gives the elements it describes, the text, the unit and the default; the name tables
// leave the unit empty and the default null.
const KeywordLineDoc kLamp[] = {{"name", "the lamp frame", "", nullptr}};
const KeywordLineDoc kLineTable[] = {
    {"name", "the line table (`order`, `lambda`, `X`, `YCC`); receives the columns `coef_2D` and `coef_3D`", "",
     nullptr}};
const KeywordLineDoc kCatalogue[] = {{"name", "the line catalogue, column `:WAVE`", "", nullptr}};
const KeywordLineDoc kOutput[] = {
    {"name",
     "the output line table; the slit pass writes a second one, `_3D` inserted before the extension "
     "(`lines_out.fits` → `lines_out_3D.fits`) or appended to a name without one (`lines_out` → "
     "`lines_out_3D`)",
     "", nullptr}};
// These texts follow the checks: 2h+1 below NPIX(2) is check_window's limit, so h 2 (5 rows) needs
// NPIX(2) of at least 6. The "last used" offset is what the integer count in check_offsets yields.
const KeywordLineDoc kInputi[] = {
    {"1", "h, half-height of the measuring window across the order: each window column is the median of 2h+1 "
          "rows; 0 or more, and 2h+1 below `NPIX(2)`",
     "rows", "0 (one row)"},
    {"2", "step between slit offsets; at least 1", "rows (world units along y)", "0: refused"},
    {"3, 4", "first and last slit offset, inclusive (the last used is the last step not beyond it); 4 not below 3, "
             "neither farther from 0 than the frame reaches in y, (`NPIX(2)` − 1) times the size of `STEP(2)`; the "
             "slit terms need three offsets other than 0 among the lines measured, else they stay 0",
     "rows (world units along y)", "0, 0: one offset, 0 (no slit terms)"},
    {"5, 8", "not used", "", ""},
    {"6", "number of radius passes; 0 or below: none", "", "0: the guess pass only"},
    {"7", "ρ, radius of the guess pass and of the first radius pass (window of 2ρ+1 columns); each further pass "
          "uses one less, the last (and the slit pass) ρ − `INPUTI(6)` + 1, which must be at least 1; every "
          "window narrower than `NPIX(1)`",
     "pixels", "0: refused"}};
// These three values become noise[0..2] as r, g and k; measure_centers divides each sigma by g.
const KeywordLineDoc kInputr[] = {
    {"1", "r, read-out noise", "electrons", "0"},
    {"2", "g, gain; must be above 0 (with 0 no line is found, see Messages)", "electrons per count", "0"},
    {"3", "k, threshold of detection and spike clipping", "noise σ", "0"}};
// INPUTD is declared with eight elements, and none of them is used.
const KeywordLineDoc kInputd[] = {{"", "not used", "", ""}};
const KeywordLineDoc kDebug[] = {
    {"1", "0: the guess and slit pass summaries; 1: also a summary per radius pass; 2: also per-order counts and "
          "each rejected line; 3: also every line measured and every fit step",
     "", "0"}};
// START, STEP, NPIX, NORDER, CENTER and TOL are marked required; check_geometry refuses them where
// they are unusable.
const KeywordLineDoc kStart[] = {
    {"1, 2", "world coordinate of the frame's first pixel, x and y (the frame's own descriptors are not read)",
     "pixels", "required"}};
const KeywordLineDoc kStep[] = {{"1, 2", "pixel step, x and y; not 0", "", "required"}};
const KeywordLineDoc kNpix[] = {
    {"1, 2", "pixels per row and number of rows of the lamp frame: its own axes", "", "required"}};
const KeywordLineDoc kNorder[] = {
    {"1", "the most orders (blocks) the line table may hold; sizes the line list", "", "required"}};
// The -9999 defaults are filled by center_defaults before the other keywords are checked.
const KeywordLineDoc kCenter[] = {
    {"1, 2", "x and y of the frame centre; -9999: `START + (NPIX/2 − 1) · STEP`", "world", "required (5 values)"},
    {"3", "half-size of the usable area: a line is placed only where 1 < x < `CENTER(1) + CENTER(3)` and "
          "1 < y < `CENTER(2) + CENTER(3)`; -9999: 1024, whatever the frame size, so give it for frames larger "
          "than 2048",
     "pixels", ""},
    {"4, 5", "read, not used", "", ""}};
// Matches check_geometry, which refuses a TOL that is 0, negative or not finite.
const KeywordLineDoc kTol[] = {
    {"1", "rejection tolerance: a line whose wavelength differs from the first fit's by more than `TOL` is left out "
          "of the second; above 0",
     "Å (the line table's unit)", "required"}};

// Each entry gives the name, the type, the element count, a null field and its documentation rows
// with their count; INPUTI's 8 elements are the in[0..7] read by check_offsets and check_radii.
const KeywordDeclaration kKeywords[] = {
    {"IN_W", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kLamp)},
    {"IN_T", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kLineTable)},
    {"IN_C", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kCatalogue)},
    {"OUT_T", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOutput)},
    {"INPUTI", KEYWORD_INT, 8, nullptr, WITH_COUNT(kInputi)},
    {"INPUTR", KEYWORD_REAL, 8, nullptr, WITH_COUNT(kInputr)},
    {"INPUTD", KEYWORD_DOUBLE, 8, nullptr, WITH_COUNT(kInputd)},
    {"DEBUG", KEYWORD_INT, 1, nullptr, WITH_COUNT(kDebug)},
    {"START", KEYWORD_DOUBLE, 2, nullptr, WITH_COUNT(kStart)},
    {"STEP", KEYWORD_DOUBLE, 2, nullptr, WITH_COUNT(kStep)},
    {"NPIX", KEYWORD_INT, 2, nullptr, WITH_COUNT(kNpix)},
    {"NORDER", KEYWORD_INT, 1, nullptr, WITH_COUNT(kNorder)},
    {"CENTER", KEYWORD_DOUBLE, 5, nullptr, WITH_COUNT(kCenter)},
    {"TOL", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kTol)},
};

}  // namespace

// extern gives the object external linkage, which a namespace-scope const would otherwise lack.
extern const ProgramDeclaration arcsolve_declaration = {
    "arcsolve", "wavelength calibration of an echelle spectrograph from a calibration-lamp exposure",
    WITH_COUNT(kKeywords)};
