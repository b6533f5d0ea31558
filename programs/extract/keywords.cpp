// extract's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

// The entries below feed the keyword table at the end of this file, which pairs each one with its
// keyword through WITH_COUNT.
const KeywordLineDoc kRaw[] = {
    {"name", "the raw frame: science, standard star, lamp or flat, of the size the order table was traced on", "counts",
     nullptr}};
const KeywordLineDoc kOrders[] = {{"name", "the order table (`ordertrace`'s `OUT_T`)", "", nullptr}};
const KeywordLineDoc kOut[] = {
    {"name", "the extracted frame: one row per order of the table, one pixel per column of the raw frame", "counts",
     nullptr}};
const KeywordLineDoc kOutV[] = {{"name", "the variance of each extracted value, in the same layout", "counts²", nullptr}};
// In extract_order, each usable column's window receives the scattered light (w.rest). Under the
// optimal method it first receives the value times the profile share, and masked pixels with a
// nonzero share become NaN.
const KeywordLineDoc kModel[] = {
    {"name", "the model of the raw frame in the orders' windows (scattered light, sky and the source's profile times "
             "its extracted value; NaN at pixels left out as cosmic-ray hits; 0 elsewhere), for a look at the "
             "residuals; `none`: not written",
     "counts", nullptr}};
// This word maps to ExtractSettings.optimal. When set, extract_order fits the profile twice and
// calls optimal_column per column. Otherwise sum_column's values are kept.
const KeywordLineDoc kMethod[] = {
    {"word", "`optimal`: profile-weighted, with cosmic-ray rejection; `sum`: the plain sum over the source's rows", "",
     nullptr}};
const KeywordLineDoc kGain[] = {{"1", "gain of the detector; above 0", "electrons per count", nullptr}};
const KeywordLineDoc kRon[] = {{"1", "read noise of the detector; 0 or more", "electrons", nullptr}};
// The same threshold, ExtractSettings.reject, is passed to both fit_column_sky and optimal_column.
const KeywordLineDoc kReject[] = {
    {"1", "a pixel further than this from the model is a cosmic-ray hit (`optimal`; also the sky's rows); above 0",
     "noise σ", nullptr}};
const KeywordLineDoc kSky[] = {
    {"1", "degree of the sky's polynomial along the slit, fitted per column to the rows beside the source (lowered "
          "to 0 unless two sky rows lie on either side of it); -1: no sky; at most 2",
     "", nullptr}};
// This half-width reaches source_place through ExtractSettings.aperture.
const KeywordLineDoc kAperture[] = {
    {"1", "half-width of the source's rows about its centre (the sum's aperture; the sky lies beyond); above 0",
     "FWHM of the source", nullptr}};
const KeywordLineDoc kBackground[] = {
    {"word", "`fit`: the scattered light between the orders is fitted and removed; `none`: it is left", "", nullptr}};
// A degree d gives fit_profile d+1 Legendre terms per B-spline coefficient. For example, the
// default 3 gives 4 terms, but a coefficient that only 5 blocks constrain gets min(4, (5+1)/2) = 3
// terms, and one that 1 or 2 blocks constrain falls back to a strength-weighted mean.
const KeywordLineDoc kProfile[] = {
    {"1", "degree of the profile's polynomials along x (`optimal`), 0 to 7", "", nullptr}};
const KeywordLineDoc kBias[] = {
    {"name", "the master bias (`combine` of the bias frames), subtracted from the raw frame and from `IN_FLAT`; "
             "`none`: no bias subtracted",
     "counts", nullptr}};
const KeywordLineDoc kFlat[] = {
    {"name", "the master flat (`combine` of the flat fields): the raw frame is divided by its pixel-to-pixel part "
             "only, the flat over its own smooth light along each row; `none`: no flat field",
     "counts", nullptr}};
const KeywordLineDoc kDebug[] = {
    {"1", "0: the summary and warnings; 1: also a line per order", "", nullptr}};

// Each row gives the keyword, its kind, 1, a default as a string or nullptr, and its docs.
// Defaults stay strings even for numeric kinds, such as "5" for REJECT's double.
const KeywordDeclaration kKeywords[] = {
    {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kRaw)},
    {"IN_O", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOrders)},
    {"OUT_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOut)},
    {"OUT_V", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kOutV)},
    {"OUT_M", KEYWORD_NAME, 1, "none", WITH_COUNT(kModel)},
    {"METHOD", KEYWORD_WORD, 1, "optimal", WITH_COUNT(kMethod)},
    {"GAIN", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kGain)},
    {"RON", KEYWORD_DOUBLE, 1, nullptr, WITH_COUNT(kRon)},
    {"REJECT", KEYWORD_DOUBLE, 1, "5", WITH_COUNT(kReject)},
    {"SKY", KEYWORD_INT, 1, "1", WITH_COUNT(kSky)},
    {"APERTURE", KEYWORD_DOUBLE, 1, "1.5", WITH_COUNT(kAperture)},
    {"BACKGROUND", KEYWORD_WORD, 1, "fit", WITH_COUNT(kBackground)},
    {"PROFILE", KEYWORD_INT, 1, "3", WITH_COUNT(kProfile)},
    {"IN_BIAS", KEYWORD_NAME, 1, "none", WITH_COUNT(kBias)},
    {"IN_FLAT", KEYWORD_NAME, 1, "none", WITH_COUNT(kFlat)},
    {"DEBUG", KEYWORD_INT, 1, "0", WITH_COUNT(kDebug)},
};

}  // namespace

// Declared extern so the rest of the program reaches every keyword through this one object.
extern const ProgramDeclaration extract_declaration = {
    "extract", "the orders of a raw frame extracted along the order table, with their variance",
    WITH_COUNT(kKeywords)};
