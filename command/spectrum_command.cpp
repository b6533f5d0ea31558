// tembrix spectrum: a 1D echelle spectrum (an order frame), or one merged
// spectrum, as the FITS table other astronomy tools read.
//
//   tembrix spectrum export FRAME [--variance V] [--unit UNIT] -o FILE
//
// Notes:
// 1. FILE holds one row per row of FRAME (bridges/echelle_table.h): the
//    order number (the frame's ORDER descriptor, else the row number), the
//    number of valid bins (its order's NPTOT), and the arrays WAVELENGTH
//    (WSTART of the row's order + j STEP(1), in Angstrom), FLUX (the
//    pixels) and, with --variance, ERROR (the square root of V's pixels).
//    Frames of several rows per order (fluxapply_rows's) give one row per
//    frame row, each with its order's wavelengths.
//    A one-dimensional spectrum (merge's: one row, no WSTART, CTYPE1
//    'WAVE' or 'WAVE-LOG') gives one row of order 0, all its bins valid,
//    its wavelengths START(1) + j STEP(1), or START(1) exp(j STEP(1) /
//    START(1)) on a WAVE-LOG axis.
// 2. Beyond NPTOT, and where V is 0 together with the pixel (a bin
//    without a measurement), FLUX and ERROR are NaN.
// 3. The flux unit: --unit, else the frame's BUNIT (a descriptor, or the
//    header card the programs write), else the first word of
//    its CUNIT if it is one the suite writes (COUNTS: ct, ERG/CM2/S/ANGSTROM:
//    erg cm-2 s-1 Angstrom-1); otherwise the export is refused until
//    --unit names it.  The summary line says which unit was taken and
//    whence.
// 4. The primary header holds OBJECT (the frame's IDENT), ORIGIN, the
//    frame's single-valued descriptors (EXPTIME, AIRMASS, ...) whose names
//    are FITS keywords, and its other header cards, but for its layout and
//    world coordinates.
// 5. Refused, nothing written: a frame that is neither an order frame nor
//    a one-dimensional spectrum (no WSTART or NPTOT, WSTART or NPTOT
//    breaking the rules of
//    order_descriptor_fault, STEP(1) not above 0, rows not a multiple of
//    the orders), a variance of another size, a FILE that is FRAME or V.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/echelle_table.h"
#include "bridges/multispec_wcs.h"
#include "bridges/numbers.h"
#include "command/launcher.h"
#include "env/inspect.h"
#include "env/internal.h"
#include "programs/common/order_frame.h"

namespace {

using tembrix::FrameDescription;
using tembrix::FrameDescriptor;
using tembrix_bridges::EchelleTable;

const std::string kCommand = "spectrum export";

const FrameDescriptor* find(const FrameDescription& f, const std::string& name) {
  for (const FrameDescriptor& d : f.descriptors)
    if (tembrix_env::same_name(d.name, name)) return &d;
  return nullptr;
}

// The text of the header card key of f, without its quotes and trailing
// blanks; "" when f has no such card of text.
std::string card_text(const FrameDescription& f, const std::string& key) {
  for (const std::string& c : f.header_cards) {
    std::string name = c.substr(0, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != key || c.compare(8, 2, "= ") != 0) continue;
    const std::size_t q = c.find('\'', 10);
    if (q == std::string::npos || c.find_first_not_of(' ', 10) != q) return "";
    std::string text;
    for (std::size_t k = q + 1; k < c.size(); ++k) {
      if (c[k] == '\'' && k + 1 < c.size() && c[k + 1] == '\'') {
        text += '\'';
        ++k;
      } else if (c[k] == '\'') {
        break;
      } else {
        text += c[k];
      }
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  return "";
}

// The flux unit and where it came from; "" when none can be told.
std::string flux_unit(const CallWords& words, const FrameDescription& f, std::string* whence) {
  if (words.has("--unit")) {
    *whence = "--unit";
    return words.value("--unit");
  }
  const FrameDescriptor* bunit = find(f, "BUNIT");
  if (bunit != nullptr && bunit->type == 'C') {
    *whence = "BUNIT";
    return bunit->text;
  }
  const std::string card = card_text(f, "BUNIT");
  if (!card.empty()) {
    *whence = "BUNIT";
    return card;
  }
  const FrameDescriptor* cunit = find(f, "CUNIT");
  if (cunit == nullptr || cunit->type != 'C') return "";
  std::string first = cunit->text.substr(0, cunit->text.find(' '));
  for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *whence = "the first word of CUNIT, " + first;
  if (first == "COUNTS") return "ct";
  if (first == "ERG/CM2/S/ANGSTROM") return "erg cm-2 s-1 Angstrom-1";
  return "";
}

// A descriptor name that is a FITS keyword of its own (up to 8 capitals,
// digits, '-' and '_') and not one the table's layout or the order frame
// owns.
bool card_worthy(const FrameDescriptor& d) {
  if (d.name.empty() || d.name.size() > 8) return false;
  for (char c : d.name)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' ||
          c == '_'))
      return false;
  for (const char* own : {"NAXIS", "NPIX", "START", "STEP", "IDENT", "CUNIT", "BUNIT", "LHCUTS", "WSTART", "NPTOT",
                          "ORDER", "OBJECT", "ORIGIN"})
    if (d.name == own) return false;
  return d.type == 'C' || d.numbers.size() == 1;
}

std::vector<std::string> primary_cards(const FrameDescription& f, const std::string& unit) {
  std::vector<std::string> cards;
  const FrameDescriptor* ident = find(f, "IDENT");
  cards.push_back(tembrix_bridges::text_card("OBJECT", ident != nullptr ? ident->text : ""));
  cards.push_back(tembrix_bridges::text_card("ORIGIN", "tembrix", "tembrix spectrum export"));
  cards.push_back(tembrix_bridges::text_card("BUNIT", unit, "unit of FLUX and ERROR"));
  for (const FrameDescriptor& d : f.descriptors) {
    if (!card_worthy(d)) continue;
    if (d.type == 'C')
      cards.push_back(tembrix_bridges::text_card(d.name, d.text));
    else if (std::isfinite(d.numbers[0]))
      cards.push_back(tembrix_bridges::number_card(d.name, d.numbers[0], "", d.type == 'R'));
  }
  for (const std::string& c : f.header_cards)
    if (!tembrix_bridges::is_layout_card(c) && !tembrix_bridges::is_coordinate_card(c) && c.compare(0, 6, "OBJECT") != 0 &&
        c.compare(0, 6, "ORIGIN") != 0 && c.compare(0, 5, "BUNIT") != 0)
      cards.push_back(c);
  return cards;
}

// The per-order values of descriptor name (count of them, WSTART or
// NPTOT); "" when they are usable, else why not.
std::string per_order(const FrameDescription& f, const std::string& name, std::vector<double>* values) {
  const FrameDescriptor* d = find(f, name);
  if (d == nullptr || d->type == 'C' || d->numbers.empty())
    return "no descriptor " + name + ": not an echelle order frame (nor one spectrum with CTYPE1 'WAVE' or "
           "'WAVE-LOG')";
  *values = d->numbers;
  return "";
}

int export_spectrum(const std::vector<std::string>& args) {
  CallWords words;
  int status = 0;
  if (!split_words(args, {"-o", "--variance", "--unit"}, {}, kCommand, words, &status)) return status;
  if (words.operands.size() != 1 || !words.has("-o")) return complain(kCommand + ": give one frame and -o FILE");
  const FrameDescription f = tembrix::describe_frame(words.operands[0]);
  if (f.npix.size() > 2)
    return complain(kCommand + ": " + f.file + ": " + std::to_string(f.npix.size()) + " axes; an order frame has 2");
  const long long width = f.npix[0], rows = f.npix.size() == 2 ? f.npix[1] : 1;
  const double step = f.step[0];
  if (!(step > 0.0) || !std::isfinite(step))
    return complain(kCommand + ": " + f.file + ": STEP(1) = " + tembrix_bridges::shortest_number(step) +
                    " is not a wavelength step above 0");
  // merge's one spectrum: one row on the frame's own axis, linear or
  // logarithmic in wavelength.
  const std::string ctype = card_text(f, "CTYPE1");
  const bool one_dimensional =
      find(f, "WSTART") == nullptr && rows == 1 && (ctype == "WAVE" || ctype == "WAVE-LOG");
  const bool logarithmic = one_dimensional && ctype == "WAVE-LOG";
  if (logarithmic && !(f.start[0] > 0.0))
    return complain(kCommand + ": " + f.file + ": START(1) = " + tembrix_bridges::shortest_number(f.start[0]) +
                    ": a WAVE-LOG axis starts at a wavelength above 0");
  std::vector<double> wstart, nptot;
  std::string why;
  if (one_dimensional) {
    wstart = {f.start[0]};
    nptot = {static_cast<double>(width)};
  } else {
    why = per_order(f, "WSTART", &wstart);
  }
  if (why.empty() && !one_dimensional) why = per_order(f, "NPTOT", &nptot);
  if (why.empty() && (nptot.size() < wstart.size() || rows % static_cast<long long>(wstart.size()) != 0))
    why = std::to_string(rows) + " rows, " + std::to_string(wstart.size()) + " WSTART and " +
          std::to_string(nptot.size()) + " NPTOT values: not whole orders";
  if (!why.empty()) return complain(kCommand + ": " + f.file + ": " + why);
  const long long per = rows / static_cast<long long>(wstart.size());
  for (std::size_t o = 0; o < wstart.size(); ++o) {
    char fault[160];
    if (order_descriptor_fault(static_cast<int>(o + 1), wstart[o], nptot[o], static_cast<int>(width), step, fault,
                               sizeof fault))
      return complain(kCommand + ": " + f.file + ": " + fault);
  }
  std::string whence;
  const std::string unit = flux_unit(words, f, &whence);
  if (unit.empty())
    return complain(kCommand + ": " + f.file + ": its unit cannot be told from BUNIT or CUNIT; give --unit");
  const std::string target = tembrix_env::fits_path(words.value("-o"));
  if (same_existing_file(target, f.file)) return complain(kCommand + ": " + target + " is the frame itself");

  std::vector<float> variance;
  const bool with_error = words.has("--variance");
  if (with_error) {
    const FrameDescription v = tembrix::describe_frame(words.value("--variance"));
    if (v.npix.size() != f.npix.size() || v.npix[0] != width || (v.npix.size() == 2 && v.npix[1] != rows))
      return complain(kCommand + ": " + v.file + ": another size than " + f.file);
    if (same_existing_file(target, v.file)) return complain(kCommand + ": " + target + " is the variance itself");
    variance = tembrix::read_pixels(words.value("--variance"));
  }
  const std::vector<float> pixels = tembrix::read_pixels(words.operands[0]);
  const FrameDescriptor* order = find(f, "ORDER");
  const bool orders_given = order != nullptr && order->type != 'C' && static_cast<long long>(order->numbers.size()) == rows;

  EchelleTable t;
  t.wavelength_unit = "Angstrom";
  t.flux_unit = unit;
  t.with_error = with_error;
  t.width = width;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (long long r = 0; r < rows; ++r) {
    const std::size_t o = static_cast<std::size_t>(r / per);
    tembrix_bridges::EchelleRow row;
    row.order = orders_given ? static_cast<int>(order->numbers[r]) : (one_dimensional ? 0 : static_cast<int>(r + 1));
    row.nelem = static_cast<long long>(nptot[o]);
    for (long long j = 0; j < width; ++j) {
      const std::size_t p = static_cast<std::size_t>(r * width + j);
      row.wavelength.push_back(logarithmic ? wstart[o] * std::exp(j * step / wstart[o]) : j * step + wstart[o]);
      const bool valid = j < row.nelem && !(with_error && variance[p] == 0.0f && pixels[p] == 0.0f);
      row.flux.push_back(valid ? pixels[p] : nan);
      if (with_error) row.error.push_back(valid ? static_cast<float>(std::sqrt(static_cast<double>(variance[p]))) : nan);
    }
    t.rows.push_back(row);
  }
  std::string bytes;
  try {
    t.primary_cards = primary_cards(f, unit);
    bytes = tembrix_bridges::echelle_table_file(t);
  } catch (const tembrix_bridges::BridgeError& e) {
    return complain(kCommand + ": " + f.file + ": " + e.what());
  }
  if (!write_text_file(target, bytes, &why)) return complain(kCommand + ": " + target + ": cannot write: " + why);
  const std::string what = one_dimensional ? "1 spectrum of " + std::to_string(width) + " bins"
                                           : std::to_string(rows) + " orders of up to " + std::to_string(width) + " bins";
  std::printf("%s\n", visible(target + ": " + what + (logarithmic ? " (WAVE-LOG)" : "") + ", FLUX in " + unit +
                              " (from " + whence + ")" +
                              (with_error ? ", ERROR from " + words.value("--variance") : ", no ERROR"))
                          .c_str());
  return 0;
}

}  // namespace

int spectrum_command(const std::vector<std::string>& args) {
  if (args.empty()) return complain("spectrum: export; tembrix --help tells how");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "export") return export_spectrum(rest);
  return complain("spectrum: unknown subcommand " + args[0] + "; export");
}
