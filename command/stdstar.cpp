// tembrix stdstar FILE -o TABLE: a standard star's AB magnitudes, as IRAF's
// onedstds files list them (wavelength in angstrom, AB magnitude, and
// optionally the bandwidth of each point), become the star flux table that
// fluxgain reads: columns lambda and flux in 1e-16 erg cm-2 s-1 A-1, with
// the magnitudes and bandwidths kept beside them.
//
// Notes:
// 1. Each row stands alone: the flux density at a point is that of its AB
//    magnitude (ab_flux); the bandwidth is carried, not used.
// 2. fluxgain needs strictly ascending wavelengths and a value in every
//    row; the file is refused here, with its line, rather than later.
// 3. A magnitude outside kBrightestAb..kFaintestAb is no star's: a typing
//    slip or a placeholder (99, 500) whose flux would be 0 or beyond any
//    response, and is refused with its line.  The Sun is -26.7.
// 4. A _SELECT column (tembrix table export writes one) carries the rows'
//    selection into the table.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bridges/ab_flux.h"
#include "bridges/bridge_error.h"
#include "bridges/text_table.h"
#include "env/inspect.h"
#include "command/launcher.h"
#include "env/internal.h"
#include "programs/fluxgain/star_flux.h"

namespace {

using tembrix::ColumnType;
using tembrix::TableContents;
using tembrix_bridges::BridgeError;

const double kBrightestAb = -30, kFaintestAb = 40;

[[noreturn]] void refuse(const std::string& file, long long line, const std::string& why) {
  throw BridgeError(file + ": line " + std::to_string(line) + ": " + why);
}

TableContents star_table(std::istream& text, const std::string& file) {
  std::vector<long long> lines;
  TableContents in = tembrix_bridges::read_text_table(text, file, {}, &lines);
  std::size_t ncol = in.columns.size();
  if (ncol != 2 && ncol != 3)
    throw BridgeError(file + ": " + std::to_string(ncol) +
                      " columns; a standard-star file has 2 or 3 (wavelength, AB magnitude, bandwidth)");
  for (const tembrix::TableColumn& c : in.columns)
    if (c.type != ColumnType::Double) throw BridgeError(file + ": column " + c.label + " holds texts, not numbers");
  if (in.rows < 2) throw BridgeError(file + ": " + std::to_string(in.rows) + " rows; fluxgain needs at least 2");
  std::vector<double> lambda, flux;
  for (std::size_t r = 0; r < static_cast<std::size_t>(in.rows); ++r) {
    for (const tembrix::TableColumn& c : in.columns)
      if (c.nulls[r]) refuse(file, lines[r], "no value in column " + c.label);
    double w = in.columns[0].numbers[r], mag = in.columns[1].numbers[r];
    if (!(w > 0)) refuse(file, lines[r], "wavelength " + tembrix_bridges::shortest_number(w) + " is not above 0");
    if (r > 0 && !(w > lambda.back()))
      refuse(file, lines[r], "wavelength " + tembrix_bridges::shortest_number(w) + " does not follow " +
                                 tembrix_bridges::shortest_number(lambda.back()) +
                                 " in ascending order, as fluxgain needs");
    if (!(mag >= kBrightestAb && mag <= kFaintestAb))
      refuse(file, lines[r], "AB magnitude " + tembrix_bridges::shortest_number(mag) + " lies outside " +
                                 tembrix_bridges::shortest_number(kBrightestAb) + " to " +
                                 tembrix_bridges::shortest_number(kFaintestAb) + ", where stars are");
    lambda.push_back(w);
    flux.push_back(ab_flux(mag, w, kStarFluxUnit));
  }
  TableContents out;
  out.rows = in.rows;
  out.selected = in.selected;
  out.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, lambda, "Angstroem", "F10.3"));
  out.columns.push_back(
      tembrix::number_column("flux", ColumnType::Double, flux, STAR_FLUX_UNIT_LABEL, "E15.7"));
  out.columns.push_back(tembrix::number_column("abmag", ColumnType::Double, in.columns[1].numbers, "mag", "F8.3"));
  if (ncol == 3)
    out.columns.push_back(
        tembrix::number_column("bandwidth", ColumnType::Double, in.columns[2].numbers, "Angstroem", "F8.2"));
  return out;
}

}  // namespace

int stdstar_command(const std::vector<std::string>& args) {
  const std::string command = "stdstar";
  CallWords words;
  int status = 0;
  if (!split_words(args, {"-o"}, {}, command, words, &status)) return status;
  if (words.operands.size() != 1 || !words.has("-o"))
    return complain(command + ": give one standard-star file and -o TABLE");
  const std::string& file = words.operands[0];
  std::string target = tembrix_env::fits_path(words.value("-o"));
  if (same_existing_file(target, file))
    return complain(command + ": " + target + " is the standard-star file itself; name another table");
  std::ifstream in;
  std::string why;
  if (!open_input(file, in, &why)) return complain(command + ": " + file + ": cannot read: " + why);
  TableContents table;
  try {
    table = star_table(in, file);
  } catch (const BridgeError& e) {
    return complain(command + ": " + e.what());
  }
  tembrix::write_table(target, table);
  std::printf("%s\n", visible(target + ": " + std::to_string(table.rows) + " wavelengths from " +
                              tembrix_bridges::shortest_number(table.columns[0].numbers.front()) + " to " +
                              tembrix_bridges::shortest_number(table.columns[0].numbers.back()) + " A")
                          .c_str());
  return 0;
}
