// The programs tembrix runs, with the keywords each reads, and the look-ups
// in that list.  Adding a program to the suite means adding its entry here.
//
// Notes:
// 1. The list is all tembrix will run: a name not in it is refused, so the
//    command never becomes a way to start any executable at all.
// 2. Overrides on the command line are checked against the keywords listed
//    here; a keyword file may hold others (one file can serve several
//    programs).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "env/internal.h"
#include "command/launcher.h"

namespace {

const char kInputD[] = "unused";
const char kExtinction[] = "extinction table";
const char kExtinctionColumn[] = "label of the extinction column of IN_E";
const char kFluxDebug[] = "0 or 1: one progress line per order; 2 and more: diagnostics";

// fluxapply and fluxapply_rows read the same keywords; they differ in the
// frame they calibrate and in the use of INPUTI.
std::vector<KeywordHelp> flux_calibration_keywords(const char* spectrum, KeywordHelp inputi) {
  return {
      {"IN_S", spectrum, {}},
      {"IN_F", "flux response frame, as written by fluxgain (OUT_F)", {}},
      {"IN_E", kExtinction, {}},
      {"IN_COL", kExtinctionColumn, {}},
      {"OUT_S", "calibrated spectrum; may be the same as IN_S", {}},
      inputi,
      {"INPUTR", "reals", {{1, "air mass"}, {2, "gain"}, {4, "exposure time in s"}}},
      {"INPUTD", kInputD, {}},
      {"DEBUG", kFluxDebug, {}},
  };
}

ProgramList make_suite_programs() {
  return {
      {"arcsolve",
       "wavelength calibration of an echelle spectrograph from a calibration-lamp exposure",
       {
           {"IN_W", "lamp frame", {}},
           {"IN_T", "line table; receives the coefficient columns coef_2D and coef_3D", {}},
           {"IN_C", "line catalogue, column :WAVE", {}},
           {"OUT_T", "output line table; a second table, its name with \"_3D\" appended, is written too",
            {}},
           {"INPUTI",
            "integers",
            {{1, "half-height of the measuring window, in rows"},
             {2, "step between slit offsets"},
             {3, "first slit offset"},
             {4, "last slit offset"},
             {5, "unused"},
             {6, "number of radius passes"},
             {7, "radius of the guess pass and of the first radius pass"},
             {8, "unused"}}},
           {"INPUTR",
            "reals",
            {{1, "read-out noise"}, {2, "gain"}, {3, "detection threshold, in units of the noise"}}},
           {"INPUTD", kInputD, {}},
           {"DEBUG", "diagnostic level, 0 to 3", {}},
           {"START", "world coordinate of the first pixel, x and y", {}},
           {"STEP", "pixel step, x and y", {}},
           {"NPIX", "pixels per row and number of rows", {}},
           {"NORDER", "most orders the line table holds", {}},
           {"CENTER",
            "x and y of the frame centre, half-size of the usable area (5 values read; -9999 "
            "selects the default)",
            {}},
           {"TOL", "rejection tolerance, in wavelength units", {}},
       }},
      {"fluxgain",
       "flux and photon response of the instrument from an exposure of a standard star",
       {
           {"IN_S", "standard-star spectrum, one row per order (tembrix multispec import makes one)", {}},
           {"IN_F",
            "star flux table: lambda, flux in 1e-16 erg cm-2 s-1 A-1 (tembrix stdstar makes one from AB "
            "magnitudes)",
            {}},
           {"IN_E", kExtinction, {}},
           {"IN_COL", kExtinctionColumn, {}},
           {"OUT_F", "flux response frame", {}},
           {"OUT_P", "photon response frame", {}},
           {"INPUTI", "integers", {{1, "window of the running median of the flux response"}}},
           {"INPUTR",
            "reals",
            {{1, "air mass"}, {2, "gain"}, {3, "collecting area in cm2"}, {4, "exposure time in s"}}},
           {"INPUTD", kInputD, {}},
           {"DEBUG", kFluxDebug, {}},
       }},
      {"fluxapply",
       "flux calibration of an extracted echelle spectrum, one row per order",
       flux_calibration_keywords("extracted spectrum, one row per order", {"INPUTI", "unused", {}})},
      {"fluxapply_rows",
       "flux calibration of an echelle frame with several consecutive rows per order",
       flux_calibration_keywords(
           "extracted spectrum, several consecutive rows per order",
           {"INPUTI", "rows per order = INPUTI(2) - INPUTI(1) + 1", {}})},
  };
}

// Edits (insertion, deletion, substitution, swap of neighbours) that turn
// a into b, letters compared without regard to case.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::string x = tembrix_env::upper(a), y = tembrix_env::upper(b);
  std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
  for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i)
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[x.size()][y.size()];
}

}  // namespace

const ProgramList& suite_programs() {
  static const ProgramList* programs = new ProgramList(make_suite_programs());
  return *programs;
}

const ProgramInfo* find_program(const ProgramList& programs, const std::string& name) {
  for (const ProgramInfo& p : programs)
    if (p.name == name) return &p;
  return nullptr;
}

const KeywordHelp* find_keyword(const ProgramInfo& program, const std::string& key) {
  for (const KeywordHelp& k : program.keywords)
    if (tembrix_env::same_name(k.name, key)) return &k;
  return nullptr;
}

std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
  // Two slips at most, and no more than half the name: "IN" is too short
  // to tell IN_S from IN_E.
  std::size_t limit = std::min<std::size_t>(2, name.size() / 2);
  std::string best;
  std::size_t best_distance = limit + 1;
  for (const std::string& k : known) {
    // The lengths alone may rule a name out, sparing the table of a long one.
    std::size_t length_gap = name.size() > k.size() ? name.size() - k.size() : k.size() - name.size();
    if (length_gap > limit) continue;
    std::size_t d = edit_distance(name, k);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}
