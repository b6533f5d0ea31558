// combine's keywords: the declaration the program reads them through and
// tembrix shows.
#include "programs/common/keywords.h"

namespace {

// The wording matches read_frame_list, which skips blank lines and lines whose first non-blank
// character is '#', and prefixes the list's folder to any name not starting with '/'.
const KeywordLineDoc kList[] = {
    {"name",
     "a text file of the frames to combine, one name per line (blank lines and lines starting with `#` "
     "skipped); a name not starting with `/` is taken from the list's folder",
     "", nullptr}};
const KeywordLineDoc kMaster[] = {
    {"name", "the master frame to write: the first frame's descriptors and header cards, `NCOMBINE`", "", nullptr}};
const KeywordLineDoc kCounts[] = {
    {"name", "the frame of counts to write: per pixel, the number of frames whose value was used", "frames",
     nullptr}};
// The 1.4826 here is kSigmaPerMad of combine_pixels.cpp, rounded.
const KeywordLineDoc kMethod[] = {
    {"word",
     "`median` (of two central values their mean), or `mean`: the mean of the values within `CLIP` σ of the "
     "median, σ = 1.4826 × the median absolute deviation",
     "", nullptr}};
// read_settings refuses a CLIP below 1 or not finite only with METHOD mean; with median the value
// is read but never used.
const KeywordLineDoc kClip[] = {{"1", "rejection limit of `METHOD = mean`; from 1 on", "σ", nullptr}};
// Each factor is first_level / level, so flats at 1000 and 2000 get factors of 1 and 0.5.
const KeywordLineDoc kScale[] = {
    {"word",
     "`none`, or `median`: each frame multiplied by the first frame's median over its own, to one level "
     "(flats of a lamp that drifts)",
     "", nullptr}};
// Above 1, main prints each frame's name (and factor) but no progress line.
const KeywordLineDoc kDebug[] = {
    {"1", "0, 1: a progress line per block of rows; 2: also each frame's name (and median, with `SCALE`)", "",
     nullptr}};

const KeywordDeclaration kKeywords[] = {
    {"IN_LIST", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kList)},
    {"OUT_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kMaster)},
    {"OUT_N", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kCounts)},
    {"METHOD", KEYWORD_WORD, 1, "median", WITH_COUNT(kMethod)},
    {"CLIP", KEYWORD_REAL, 1, "3", WITH_COUNT(kClip)},
    {"SCALE", KEYWORD_WORD, 1, "none", WITH_COUNT(kScale)},
    {"DEBUG", KEYWORD_INT, 1, "0", WITH_COUNT(kDebug)},
};

}  // namespace

// main passes this declaration to start_program before any keyword is read.
extern const ProgramDeclaration combine_declaration = {
    "combine", "a master frame (median or clipped mean) from several biases or flats",
    WITH_COUNT(kKeywords)};
