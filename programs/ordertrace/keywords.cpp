// ordertrace's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

// Declares ordertrace's keywords for the shared keyword code: each keyword's name, value type,
// count of values, default text and documentation lines. Each documentation row gives which values
// it covers, what they mean and their unit; the ranges it states are only words here, since
// check_keywords in ordertrace.cpp refuses values outside them.
const KeywordLineDoc kFlat[] = {
    {"name", "the flat field: a continuum lamp filling the slit, orders along x, stacked in y", "", nullptr}};
const KeywordLineDoc kTable[] = {{"name", "the order table to write (docs/formats.md, \"Order tables\")", "", nullptr}};
const KeywordLineDoc kOrder1[] = {
    {"1", "the absolute echelle order number of the lowest trace that crosses the frame's middle column", "",
     nullptr}};
const KeywordLineDoc kOrderStep[] = {
    {"1", "+1 or -1: how the order number changes from one trace to the next upward", "", nullptr}};
const KeywordLineDoc kStart[] = {
    {"1, 2", "world coordinate of the frame's first pixel, x and y (the frame's own descriptors are not read)", "",
     nullptr}};
const KeywordLineDoc kStep[] = {{"1, 2", "pixel step in world units, x and y; above 0", "", nullptr}};
const KeywordLineDoc kDegree[] = {
    {"1", "degree of the Legendre series of each order's centre in x, 1 to 15", "", nullptr}};
const KeywordLineDoc kThreshold[] = {
    {"1", "detection threshold of a slit image's edges across the middle columns; above 0", "noise σ", nullptr}};
const KeywordLineDoc kReject[] = {
    {"1", "columns whose centre lies further than this from the fit are rejected, round after round; above 0",
     "rms of the fit", nullptr}};
const KeywordLineDoc kDebug[] = {
    {"1", "0: the summary and warnings; 1: also a line per order; 2: also every slit image found", "", nullptr}};

// The names must match those read_keywords passes to the read calls; a default string holds one
// value per count, as "1 1" for the two of START and STEP, while IN_F, OUT_T, ORDER1 and
// ORDER_STEP carry none.
const KeywordDeclaration kKeywords[] = {
    {"IN_F", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kFlat)},
    {"OUT_T", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kTable)},
    {"ORDER1", KEYWORD_INT, 1, nullptr, WITH_COUNT(kOrder1)},
    {"ORDER_STEP", KEYWORD_INT, 1, nullptr, WITH_COUNT(kOrderStep)},
    {"START", KEYWORD_DOUBLE, 2, "1 1", WITH_COUNT(kStart)},
    {"STEP", KEYWORD_DOUBLE, 2, "1 1", WITH_COUNT(kStep)},
    {"DEGREE", KEYWORD_INT, 1, "4", WITH_COUNT(kDegree)},
    {"THRESHOLD", KEYWORD_DOUBLE, 1, "10", WITH_COUNT(kThreshold)},
    {"REJECT", KEYWORD_DOUBLE, 1, "3", WITH_COUNT(kReject)},
    {"DEBUG", KEYWORD_INT, 1, "0", WITH_COUNT(kDebug)},
};

}  // namespace

// Passed to start_program at the top of main, ahead of every keyword read.
extern const ProgramDeclaration ordertrace_declaration = {
    "ordertrace", "the echelle orders traced on a flat field: an order table", WITH_COUNT(kKeywords)};
