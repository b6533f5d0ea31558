// identify's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

// Each row documents one value of a keyword: its place ("name" for a file name, "1" or "2" for the
// first or second number), the text shown for it, and its unit, which is empty where the value has
// none.
const KeywordLineDoc kLamp[] = {
    {"name", "the lamp frame, on the detector the order table was traced on (orders along x)", "", nullptr}};
const KeywordLineDoc kOrders[] = {
    {"name", "the order table from ordertrace: the traces, the order numbers and the world coordinates", "",
     nullptr}};
const KeywordLineDoc kCatalogue[] = {
    {"name", "the lamp's line catalogue: column :WAVE, selected rows, ascending, as arcsolve reads it", "",
     nullptr}};
const KeywordLineDoc kTable[] = {
    {"name", "the line table to write: order, lambda, X, YCC (arcsolve's IN_T), PEAK, RESIDUAL", "", nullptr}};
const KeywordLineDoc kMlambda[] = {
    {"1", "the prior: m times lambda at the frame's centre column; above 0", "catalogue unit", nullptr}};
// vote_grid needs a dispersion that is not 0, because the vote's cells along m lambda are one
// |DISPERSION| wide. A negative value is refused, so the prior assumes lambda rises with x.
const KeywordLineDoc kDispersion[] = {
    {"1", "the prior: the change of m times lambda per pixel along x at the centre; above 0 (lambda rising with x)",
     "catalogue unit per pixel", nullptr}};
// PRIOR_TOL takes two values (count 2 in kKeywords), so it has one row per value; a first value of
// 0.03 or a second of 0 is refused.
const KeywordLineDoc kPriorTol[] = {
    {"1", "relative tolerance of MLAMBDA, above 0 and at most 0.02", "", nullptr},
    {"2", "relative tolerance of DISPERSION, above 0 and at most 0.3", "", nullptr}};
const KeywordLineDoc kGain[] = {{"1", "gain; above 0", "electrons per count", nullptr}};
const KeywordLineDoc kRon[] = {{"1", "read-out noise; 0 or more", "electrons", nullptr}};
const KeywordLineDoc kLines[] = {
    {"1", "lines per order in the table: the order is cut into this many stretches, one line each; 2 to 100", "",
     nullptr}};
// The upper bound follows LINES: with LINES at its default of 10, a MIN_LINES of 11 is refused.
const KeywordLineDoc kMinLines[] = {
    {"1", "an order with fewer lines is left out with a warning; 2 to LINES", "", nullptr}};
const KeywordLineDoc kThreshold[] = {
    {"1", "detection threshold of a line in the spectrum summed across the slit; above 0", "noise σ", nullptr}};
const KeywordLineDoc kIsolation[] = {
    {"1", "a table line has no other line found, and no other catalogue line, within this distance; 0 or more",
     "pixels", nullptr}};
// This is the tol of match_lines: a peak is paired only when exactly one catalogue line is
// predicted within this many columns of it.
const KeywordLineDoc kMatchTol[] = {
    {"1", "the largest distance between a line and its catalogue line's place in the last round; above 0",
     "pixels", nullptr}};
// The limits come from GratingFit, whose coefficient array holds GRATING_MAX_X = 7 and
// GRATING_MAX_M = 4 terms, since a degree d needs d + 1 terms.
const KeywordLineDoc kDegree[] = {
    {"1", "degree in x of the fit of m times lambda, 1 to 6", "", nullptr},
    {"2", "degree in m, 0 to 3", "", nullptr}};
// This is compared with Vote.significance, 2 (sqrt(best + 3/8) - sqrt(mean + 3/8)). For example, a
// best cell of 100 votes against a mean of 20 gives 2 (10.019 - 4.514) = 11.0, which passes the
// default of 8.
const KeywordLineDoc kSignificance[] = {
    {"1", "the least significance of the best cell of the vote; below it the lamp is refused; above 0",
     "standard deviations", nullptr}};
const KeywordLineDoc kDebug[] = {
    {"1", "0: the summary and warnings; 1: also the vote and each round of the fit; 2: also every order's lines", "",
     nullptr}};

// Each declaration gives the keyword's name, its kind, its count of values, its default text
// (nullptr for none) and its rows. The files, MLAMBDA, DISPERSION, GAIN and RON have no default;
// DEGREE's "4 1" means degree 4 in x and 1 in m.
const KeywordDeclaration kKeywords[] = {
    {"IN_W", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kLamp)},
    {"IN_O", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOrders)},
    {"IN_C", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kCatalogue)},
    {"OUT_T", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kTable)},
    {"MLAMBDA", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kMlambda)},
    {"DISPERSION", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kDispersion)},
    {"PRIOR_TOL", KEYWORD_DOUBLE, 2, "0.005 0.15", WITH_COUNT(kPriorTol)},
    {"GAIN", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kGain)},
    {"RON", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kRon)},
    {"LINES", KEYWORD_INT, 1, "10", WITH_COUNT(kLines)},
    {"MIN_LINES", KEYWORD_INT, 1, "4", WITH_COUNT(kMinLines)},
    {"THRESHOLD", KEYWORD_DOUBLE, 1, "10", WITH_COUNT(kThreshold)},
    {"ISOLATION", KEYWORD_DOUBLE, 1, "8", WITH_COUNT(kIsolation)},
    {"MATCH_TOL", KEYWORD_DOUBLE, 1, "0.5", WITH_COUNT(kMatchTol)},
    {"DEGREE", KEYWORD_INT, 2, "4 1", WITH_COUNT(kDegree)},
    {"SIGNIFICANCE", KEYWORD_DOUBLE, 1, "8", WITH_COUNT(kSignificance)},
    {"DEBUG", KEYWORD_INT, 1, "0", WITH_COUNT(kDebug)},
};

}  // namespace

// The object is declared extern so that it has external linkage and other units can reach it by
// name, while the tables above stay in the unnamed namespace.
extern const ProgramDeclaration identify_declaration = {
    "identify", "the line table for arcsolve, found in the lamp frame itself through the grating equation",
    WITH_COUNT(kKeywords)};
