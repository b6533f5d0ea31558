// IRAF's multispec world coordinates (multispec_wcs.h).
//
// Notes:
// 1. Attribute strings ("name=value name = "quoted value" ...") are read
//    by one routine for WAT0, WAT1 and WAT2 alike.
// 2. Every refusal says why the image cannot become an order frame, so
//    that the user knows what to do elsewhere (rebin, take the full image).
#include "bridges/multispec_wcs.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/numbers.h"

namespace tembrix_bridges {
namespace {

// A WAT string card holds 68 characters: 80 less the 10 of KEY = and the two quotes.
const std::size_t kWatPiece = 68;  // characters of a WAT string per card
// WAT2_ plus three digits fills the 8 characters of a key, so 999 is the highest card number.
const int kMostWatCards = 999;     // WATn_999 is the last key of 8 characters

// WAT2 gives image line N the attribute specN.
constexpr char kLineAttribute[] = "specN";
// sizeof counts the NUL: 6 - 2 = 4, the length of "spec".
constexpr std::size_t kLinePrefix = sizeof kLineAttribute - 2;  // without the N and the NUL

std::string line_attribute(long long line) {
  return std::string(kLineAttribute, kLinePrefix) + std::to_string(line);
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void refuse(const std::string& file, const std::string& why) { throw BridgeError(file + ": " + why); }

std::string lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string key_of(const std::string& record) {
  std::string key = record.substr(0, 8);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// A card without "= " in columns 9 and 10 is treated as having no value and skipped by its
// readers.
bool has_value(const std::string& record) { return record.size() >= 10 && record.compare(8, 2, "= ") == 0; }

std::string trim(const std::string& s) {
  std::string::size_type first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// name=value pairs of an attribute string; a value in double quotes may
// hold blanks.
Attributes attributes(const std::string& text, const std::string& file, const std::string& card) {
  Attributes out;
  std::string::size_type i = 0, n = text.size();
  auto skip = [&] {
    while (i < n && text[i] == ' ') ++i;
  };
  // Each pass reads a name up to a blank or '=', then blanks, the '=', blanks and a value; spec1 =
  // "1 1 0 4000. 0.05 2048 0. 10.5 20.5" yields the pair (spec1, the nine numbers as one text).
  for (skip(); i < n; skip()) {
    std::string::size_type start = i;
    while (i < n && text[i] != '=' && text[i] != ' ') ++i;
    std::string name = text.substr(start, i - start);
    skip();
    // A name not followed by '=' (a stray word, or a value cut before its '=') is refused rather
    // than skipped.
    if (i == n || text[i] != '=') refuse(file, card + ": attribute " + name + " has no value");
    ++i;
    skip();
    std::string value;
    if (i < n && text[i] == '"') {
      // The value runs to the next double quote, blanks included; nothing escapes a quote inside
      // it.
      std::string::size_type close = text.find('"', i + 1);
      if (close == std::string::npos) refuse(file, card + ": the value of " + name + " is not closed by a quote");
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      start = i;
      while (i < n && text[i] != ' ') ++i;
      value = text.substr(start, i - start);
    }
    out.emplace_back(name, value);
  }
  return out;
}

std::string attribute(const Attributes& a, const std::string& name) {
  for (const auto& p : a)
    if (p.first == name) return p.second;
  // An absent attribute reads as empty: check_system refuses an empty system but accepts empty
  // units.
  return "";
}

// The logical pixels are the physical ones: no section, no flip.
void check_no_section(const std::vector<std::string>& records, const std::string& file) {
  struct Term {
    const char* key;
    double identity;
  };
  // Each term's value when the image is not a section: LTV offsets 0, LTM the identity matrix.
  const Term terms[] = {{"LTV1", 0}, {"LTV2", 0}, {"LTM1_1", 1}, {"LTM2_2", 1}, {"LTM1_2", 0}, {"LTM2_1", 0}};
  for (const Term& t : terms) {
    double v;
    std::string text;
    // An absent term passes, as it stands for its identity value.
    if (!card_value(records, t.key, text)) continue;
    // The comparison is exact: LTM1_1 = 1.0000001 is refused too.
    if (!read_decimal(text, v) || v != t.identity)
      refuse(file, std::string(t.key) + " = " + text +
                       ": the image is a section or a transformation of the extracted spectra, so its pixels no "
                       "longer line up with the specN attributes; import the full image");
  }
}

std::string joined_wat2(const std::vector<std::string>& records, const std::string& file) {
  std::map<int, std::string> pieces;
  for (const std::string& r : records) {
    std::string key = key_of(r);
    // Only keys of exactly 8 characters starting WAT2_ are pieces, so three characters follow the
    // prefix.
    if (key.size() != 8 || key.compare(0, 5, "WAT2_") != 0 || !has_value(r)) continue;
    int number = 0;
    // Any non-digit drives number below zero and later digits cannot bring it back up (-1000 * 10
    // + 9 stays negative), so WAT2_0x1, like WAT2_000, is skipped by number > 0.
    for (char c : key.substr(5)) number = std::isdigit(static_cast<unsigned char>(c)) ? number * 10 + (c - '0') : -1000;
    std::string value;
    // card_value reads the first card of that key, so a repeated key keeps the first card's text.
    if (number > 0 && card_value(records, key, value)) pieces[number] = value;
  }
  if (pieces.empty() || pieces.begin()->first != 1)
    refuse(file, "no WAT2_001 card: the image does not say where its spectra lie in wavelength");
  std::string joined;
  int expected = 1;
  // The map keeps pieces sorted; example: pieces 1, 2 and 4 pass 1 and 2, then 4 meets expected 3
  // and WAT2_003 is named as missing.
  for (const auto& p : pieces) {
    if (p.first != expected) {
      char key[16];
      std::snprintf(key, sizeof key, "WAT2_%03d", expected);
      refuse(file, std::string(key) + " is missing: the WAT2 cards must follow one another without a gap");
    }
    // FITS does not keep a string's trailing blanks: a piece that ended in
    // blanks reads back shorter than the 68 characters it was cut to.
    std::string piece = p.second;
    // Example: a 68-character piece that ended in two blanks reads back as 66; the two blanks come
    // back so the next piece starts where it did.
    if (piece.size() < kWatPiece) piece.append(kWatPiece - piece.size(), ' ');
    joined += piece;
    ++expected;
  }
  return joined;
}

std::vector<double> spec_numbers(const std::string& name, const std::string& text, const std::string& file) {
  std::vector<double> numbers;
  std::string::size_type i = 0;
  // Words are runs of non-blanks; each must pass read_decimal or the whole spec is refused.
  while ((i = text.find_first_not_of(' ', i)) != std::string::npos) {
    std::string::size_type end = text.find(' ', i);
    std::string word = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    double v;
    if (!read_decimal(word, v)) refuse(file, name + ": \"" + word + "\" is not a number");
    numbers.push_back(v);
    i = end == std::string::npos ? text.size() : end;
  }
  return numbers;
}

// True for an integer between low and high; NaN fails v == floor(v).
bool whole(double v, double low, double high) { return v == std::floor(v) && v >= low && v <= high; }

MultispecOrder order_of(const std::string& name, const std::string& text, long long columns, const std::string& file) {
  std::vector<double> v = spec_numbers(name, text, file);
  // The dispersion type is looked at before the count, so a log-linear or non-linear spec, which
  // may carry more than 9 values, gets a message naming its type.
  if (v.size() >= 3) {
    if (v[2] == 1)
      refuse(file, name + ": log-linear dispersion (type 1); the order frame needs a linear wavelength step, and "
                          "rebinning is outside this system");
    if (v[2] == 2)
      refuse(file, name + ": non-linear dispersion (type 2); the order frame needs a linear wavelength step, and "
                          "rebinning is outside this system");
    if (v[2] == -1) refuse(file, name + ": no dispersion (type -1): the spectrum is not wavelength calibrated");
    if (v[2] != 0) refuse(file, name + ": unknown dispersion type " + shortest_number(v[2]));
  }
  // The nine values: aperture, beam, type, w1, dw, nw, z, aplow, aphigh; "1 1 0 4000. 0.05 2048 0.
  // 10.5 20.5" puts pixel 2048 at 4000 + 2047 * 0.05 = 4102.35.
  if (v.size() != 9)
    refuse(file, name + ": " + std::to_string(v.size()) +
                     " values; a linear spectrum has 9 (aperture beam type w1 dw nw z aplow aphigh)");
  // The range checks make the casts to int and long long below defined.
  if (!whole(v[0], INT_MIN, INT_MAX) || !whole(v[1], INT_MIN, INT_MAX))
    refuse(file, name + ": aperture and beam must be integers");
  // nw may be 0 and may reach columns; fractional or larger values are refused.
  if (!whole(v[5], 0, static_cast<double>(columns)))
    refuse(file, name + ": nw = " + shortest_number(v[5]) + " valid pixels, the image has " + std::to_string(columns) +
                     " per line");
  if (v[6] != 0)
    refuse(file, name + ": Doppler factor z = " + shortest_number(v[6]) +
                     "; the order frame holds plain wavelengths (remove the correction before importing)");
  // !(x > 0) refuses NaN as well as zero and negative steps.
  if (!(v[4] > 0))
    refuse(file, name + ": step dw = " + shortest_number(v[4]) +
                     " is not above 0; an order's wavelengths must increase from pixel to pixel");
  if (!(v[3] > 0)) refuse(file, name + ": w1 = " + shortest_number(v[3]) + " is not above 0, as every wavelength is");
  MultispecOrder o;
  o.aperture = static_cast<int>(v[0]);
  o.beam = static_cast<int>(v[1]);
  o.w1 = v[3];
  o.dw = v[4];
  o.nw = static_cast<long long>(v[5]);
  o.aplow = v[7];
  o.aphigh = v[8];
  return o;
}

void check_system(const std::vector<std::string>& records, const std::string& file) {
  std::string wat0, wat1;
  if (!card_value(records, "WAT0_001", wat0))
    refuse(file, "no WAT0_001 card: not an image with IRAF's multispec world coordinates");
  std::string system = attribute(attributes(wat0, file, "WAT0_001"), "system");
  if (system != "multispec")
    refuse(file, "WAT0_001 gives system=" + system +
                     "; only multispec images (one extracted spectrum per line) can become an order frame");
  if (!card_value(records, "WAT1_001", wat1)) return;
  std::string units = lower(attribute(attributes(wat1, file, "WAT1_001"), "units"));
  if (!units.empty() && units != "angstroms" && units != "angstrom")
    refuse(file, "WAT1_001 gives units=" + units + "; the order frame's wavelengths are in angstroms");
}

std::string number_record(const std::string& key, const std::string& value) {
  char record[81];
  // The record is not padded to 80 characters: it ends after the value's 20 columns.
  std::snprintf(record, sizeof record, "%-8s= %20s", key.c_str(), value.c_str());
  return record;
}

std::string string_record(const std::string& key, const std::string& value) {
  std::string padded = value;
  // Quotes in value are written as they stand; the texts passed here hold no single quote.
  if (padded.size() < 8) padded.append(8 - padded.size(), ' ');
  char record[81];
  // A WAT2 piece of 68 characters makes WAT2_nnn= ' + 68 + ' exactly 80 characters, the buffer's
  // limit.
  std::snprintf(record, sizeof record, "%-8s= '%s'", key.c_str(), padded.c_str());
  return record;
}

std::string aperture_text(const MultispecOrder& o) {
  // Type and z are written as 0, the only values order_of accepts for them.
  return std::to_string(o.aperture) + " " + std::to_string(o.beam) + " 0 " + shortest_number(o.w1) + " " +
         shortest_number(o.dw) + " " + std::to_string(o.nw) + " 0 " + shortest_number(o.aplow) + " " +
         shortest_number(o.aphigh);
}

// The FITS string that starts with the quote at record[quote]: '' reads
// as ', trailing blanks are not kept.
std::string string_value(const std::string& record, std::string::size_type quote) {
  std::string value;
  // Example: the record text 'it''s  ' gives it's: the pair of quotes is one quote, the next lone
  // quote ends the string, trailing blanks go.
  for (std::string::size_type i = quote + 1; i < record.size(); ++i) {
    if (record[i] != '\'') {
      value += record[i];
    } else if (i + 1 < record.size() && record[i + 1] == '\'') {
      value += '\'';
      ++i;
    } else {
      break;
    }
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

}  // namespace

bool card_value(const std::vector<std::string>& records, const std::string& key, std::string& value) {
  // Records are searched in order and the first card of the key with a value wins; later repeats
  // are ignored.
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::string& r = records[k];
    if (key_of(r) != key || !has_value(r)) continue;
    // Example: "NAXIS1  =                 2048 / length" gives "2048"; a value starting with a
    // quote goes to string_value instead.
    std::string::size_type i = r.find_first_not_of(' ', 10);
    if (i == std::string::npos || r[i] != '\'') {
      std::string::size_type slash = i == std::string::npos ? i : r.find('/', i);
      value = i == std::string::npos ? "" : trim(r.substr(i, slash == std::string::npos ? slash : slash - i));
      return true;
    }
    value = string_value(r, i);
    // A long string goes on in CONTINUE cards, each piece but the last
    // ending in '&' (the convention astropy and CFITSIO write).
    while (!value.empty() && value.back() == '&' && k + 1 < records.size() && key_of(records[k + 1]) == "CONTINUE") {
      const std::string& next = records[++k];
      std::string::size_type quote = next.find('\'', 8);
      if (quote == std::string::npos) break;
      value.pop_back();
      value += string_value(next, quote);
    }
    return true;
  }
  return false;
}

std::vector<MultispecOrder> read_multispec(const std::vector<std::string>& records, long long columns,
                                           long long lines, const std::string& file) {
  // System and section are checked before any WAT2 parsing, so a non-multispec image is refused
  // for that reason and not for its WAT2 text.
  check_system(records, file);
  check_no_section(records, file);
  Attributes wat2 = attributes(joined_wat2(records, file), file, "WAT2");
  std::map<long long, std::string> specs;
  for (const auto& a : wat2) {
    const std::string& name = a.first;
    // Names other than spec followed by one or more digits (wtype, spec, specA) are skipped.
    if (name.compare(0, kLinePrefix, kLineAttribute, kLinePrefix) != 0 || name.size() == kLinePrefix ||
        name.find_first_not_of("0123456789", kLinePrefix) != std::string::npos)
      continue;
    long long line = name.size() > 12 ? LLONG_MAX : std::stoll(name.substr(kLinePrefix));
    if (line < 1 || line > lines)
      refuse(file, name + " names image line " + name.substr(kLinePrefix) + ", the image has " + std::to_string(lines) +
                       (lines == 1 ? " line" : " lines"));
    if (!specs.emplace(line, a.second).second) refuse(file, name + " is given twice");
  }
  std::vector<MultispecOrder> orders;
  for (long long line = 1; line <= lines; ++line) {
    std::string name = line_attribute(line);
    auto found = specs.find(line);
    if (found == specs.end()) refuse(file, "no " + name + " for image line " + std::to_string(line));
    orders.push_back(order_of(name, found->second, columns, file));
    // Steps are compared exactly: 0.05 and 0.050000001 differ and are refused.
    if (orders.back().dw != orders.front().dw)
      refuse(file, name + ": step " + shortest_number(orders.back().dw) + " differs from " + line_attribute(1) + "'s " +
                       shortest_number(orders.front().dw) +
                       "; the order frame has one step for all orders (rebinning is outside this system)");
  }
  return orders;
}

std::vector<std::string> multispec_cards(const std::vector<MultispecOrder>& orders) {
  std::vector<std::string> cards = {
      number_record("WCSDIM", "2"),   string_record("CTYPE1", "MULTISPE"), string_record("CTYPE2", "MULTISPE"),
      number_record("CD1_1", "1."),   number_record("CD2_2", "1."),        number_record("LTM1_1", "1."),
      number_record("LTM2_2", "1."),  string_record("WAT0_001", "system=multispec"),
      string_record("WAT1_001", "wtype=multispec label=Wavelength units=angstroms")};
  // One string for all orders, as spec1 = "..." spec2 = "...", cut into cards afterwards.
  std::string wat2 = "wtype=multispec";
  for (std::size_t o = 0; o < orders.size(); ++o)
    wat2 += " " + line_attribute(static_cast<long long>(o) + 1) + " = \"" + aperture_text(orders[o]) + "\"";
  // Ceiling division: a string of 100 characters needs 2 cards, characters 0-67 and 68-99.
  std::size_t count = (wat2.size() + kWatPiece - 1) / kWatPiece;
  if (count > static_cast<std::size_t>(kMostWatCards))
    throw BridgeError("the coordinates of " + std::to_string(orders.size()) + " orders need " + std::to_string(count) +
                      " WAT2 cards, more than the 999 that FITS keys of 8 characters can number");
  for (std::size_t k = 0; k < count; ++k) {
    // k + 1 <= 999 (checked above): three digits.
    std::string number = std::to_string(k + 1);
    // Zero-padded to three digits: k = 6 gives WAT2_007.
    std::string key = "WAT2_" + std::string(3 - number.size(), '0') + number;
    cards.push_back(string_record(key, wat2.substr(k * kWatPiece, kWatPiece)));
  }
  return cards;
}

bool is_coordinate_card(const std::string& record) {
  std::string key = key_of(record);
  // A numbered key is the stem followed only by digits and underscores, at least one: CD1_1 and
  // WAT2_001 qualify, CD alone and PCOUNT (stem PC, then OUNT) do not.
  auto numbered = [&](const char* stem) {
    std::string s = stem;
    return key.size() > s.size() && key.compare(0, s.size(), s) == 0 &&
           key.find_first_not_of("0123456789_", s.size()) == std::string::npos;
  };
  static const char* const exact[] = {"WCSDIM", "DC-FLAG", "DCLOG1", "DCLOG2"};
  for (const char* e : exact)
    if (key == e) return true;
  static const char* const stems[] = {"CTYPE", "CUNIT", "CRVAL", "CRPIX", "CDELT", "CROTA", "CD",
                                      "PC",    "LTV",   "LTM",   "WAXMAP", "WAT"};
  for (const char* s : stems)
    if (numbered(s)) return true;
  return false;
}

}  // namespace tembrix_bridges
