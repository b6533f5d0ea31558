// An echelle spectrum as a FITS binary table of one row per order
// (echelle_table.h).
#include "bridges/echelle_table.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bridges/bridge_error.h"
#include "bridges/numbers.h"

namespace tembrix_bridges {
namespace {

// FITS files are cut into blocks of 2880 bytes, 36 records of 80 characters; pad fills a header or
// the data up to the next multiple.
const std::size_t kBlock = 2880;

// Cuts text to 80 characters and pads it with blanks to 80, the fixed length of a FITS record, so
// a header's byte count stays a multiple of 80.
std::string record(const std::string& text) {
  std::string r = text.substr(0, 80);
  r.resize(80, ' ');
  return r;
}

// A card of a value written as it stands (numbers, T): right-justified in
// columns 11 to 30.
std::string value_card(const std::string& key, const std::string& value, const std::string& comment = "") {
  // The format puts the key left-justified in columns 1 to 8 and "= " in 9 and 10; snprintf stops
  // at 95 characters and record then cuts to 80, so a long comment is cut.
  char text[96];
  std::snprintf(text, sizeof text, "%-8s= %20s%s%s", key.c_str(), value.c_str(), comment.empty() ? "" : " / ",
                comment.c_str());
  return record(text);
}

// A card of a string: quoted from column 11, quotes inside doubled, at
// least 8 characters between the quotes.
std::string string_card(const std::string& key, const std::string& value, const std::string& comment = "") {
  std::string quoted;
  for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // FITS wants at least 8 characters between the quotes: a unit "ct" becomes 'ct      '.
  if (quoted.size() < 8) quoted.resize(8, ' ');
  std::string text = key;
  text.resize(8, ' ');
  text += "= '" + quoted + "'";
  if (!comment.empty()) text += " / " + comment;
  return record(text);
}

// A plain char may be signed, so bytes from 128 up read as negative and are refused by the c < 32
// test as well.
bool printable(const std::string& s) {
  for (char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

std::string key_of(const std::string& card) {
  std::string key = card.substr(0, 8);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

void pad(std::string& bytes, char fill) {
  // Example: a header of four cards and END is 400 bytes, so 2480 fill characters follow it.
  const std::size_t rest = bytes.size() % kBlock;
  if (rest != 0) bytes.append(kBlock - rest, fill);
}

void add_header(std::string& bytes, const std::vector<std::string>& cards) {
  for (const std::string& c : cards) bytes += c;
  bytes += record("END");
  pad(bytes, ' ');
}

void put_big_endian(std::string& bytes, const void* value, std::size_t size) {
  unsigned char b[8];
  std::memcpy(b, value, size);
  // Appends the copied bytes from the last to the first, which turns a little-endian host's value
  // into the big-endian order FITS stores.
  for (std::size_t k = size; k-- > 0;) bytes += static_cast<char>(b[k]);
}

void check(const EchelleTable& t) {
  if (t.rows.empty()) throw BridgeError("no order to write");
  // Each row holds ORDER and NELEM (4 bytes each), a double wavelength and a float flux per
  // element, and a float error with errors: width 2048 with errors gives 8 + 2048 * 16 = 32776
  // bytes.
  const long long row_bytes = 8 + t.width * (8 + 4 * (t.with_error ? 2 : 1));
  // A width up to INT_MAX / 16 keeps both the element count and the row's byte count within int
  // range.
  if (t.width < 1 || t.width > INT_MAX / 16 || row_bytes > INT_MAX)
    throw BridgeError("orders of " + std::to_string(t.width) + " elements cannot be a FITS table's rows");
  for (const EchelleRow& r : t.rows) {
    const auto width = static_cast<std::size_t>(t.width);
    if (r.wavelength.size() != width || r.flux.size() != width || (t.with_error && r.error.size() != width))
      throw BridgeError("order " + std::to_string(r.order) + ": arrays of another length than " +
                        std::to_string(t.width));
  }
  for (const std::string& c : t.primary_cards) {
    if (c.size() > 80 || !printable(c)) throw BridgeError("header card \"" + c.substr(0, 8) + "\" is not a FITS record");
    // Layout cards are written by the file itself; a caller's SIMPLE or NAXIS2 would contradict
    // them.
    if (is_layout_card(c)) throw BridgeError("header card " + key_of(c) + " describes the file's layout");
  }
  // 68 is what a string card leaves between its quotes: columns 12 to 79, after KEY = ' and before
  // the closing quote.
  for (const std::string* u : {&t.wavelength_unit, &t.flux_unit})
    if (u->size() > 68 || !printable(*u)) throw BridgeError("unit \"" + *u + "\" is not printable ASCII of at most 68");
}

std::vector<std::string> table_cards(const EchelleTable& t) {
  // The same row size as check; the columns below must follow the order in which
  // echelle_table_file writes each row's fields.
  const long long row_bytes = 8 + t.width * (8 + 4 * (t.with_error ? 2 : 1));
  const std::string n = std::to_string(t.width);
  std::vector<std::string> cards = {
      string_card("XTENSION", "BINTABLE", "binary table extension"),
      value_card("BITPIX", "8"),
      value_card("NAXIS", "2"),
      value_card("NAXIS1", std::to_string(row_bytes), "bytes per row"),
      value_card("NAXIS2", std::to_string(t.rows.size()), "one row per order"),
      value_card("PCOUNT", "0"),
      value_card("GCOUNT", "1"),
      value_card("TFIELDS", t.with_error ? "5" : "4"),
      string_card("TTYPE1", "ORDER", "echelle order number"),
      string_card("TFORM1", "1J"),
      string_card("TTYPE2", "NELEM", "valid elements of the row's arrays"),
      string_card("TFORM2", "1J"),
      string_card("TTYPE3", "WAVELENGTH"),
      string_card("TFORM3", n + "D"),
      string_card("TUNIT3", t.wavelength_unit),
      string_card("TTYPE4", "FLUX"),
      string_card("TFORM4", n + "E"),
      string_card("TUNIT4", t.flux_unit)};
  // Column 5 exists only with errors, matching TFIELDS above.
  if (t.with_error) {
    cards.push_back(string_card("TTYPE5", "ERROR", "standard deviation of FLUX"));
    cards.push_back(string_card("TFORM5", n + "E"));
    cards.push_back(string_card("TUNIT5", t.flux_unit));
  }
  cards.push_back(string_card("EXTNAME", "SPECTRUM"));
  return cards;
}

}  // namespace

std::string number_card(const std::string& key, double value, const std::string& comment, bool single) {
  // Infinity and NaN have no FITS number form, so they are refused before any text is made.
  if (!std::isfinite(value)) throw BridgeError(key + " is not a finite number: no FITS card can hold it");
  std::string text = shortest_number(value, single);
  for (char& c : text)
    if (c == 'e') c = 'E';  // FITS writes the exponent's letter in capitals
  return value_card(key, text, comment);
}

std::string text_card(const std::string& key, const std::string& text, const std::string& comment) {
  return string_card(key, text, comment);
}

bool is_layout_card(const std::string& card) {
  const std::string key = key_of(card);
  for (const char* k : {"SIMPLE", "BITPIX", "NAXIS", "EXTEND", "BSCALE", "BZERO", "BLANK", "XTENSION", "PCOUNT",
                        "GCOUNT", "CHECKSUM", "DATASUM", "END"})
    if (key == k) return true;
  // Numbered axis keys: NAXIS1 or NAXIS12 are layout cards, NAXISA is not; NAXIS alone is caught
  // by the list above.
  return key.size() > 5 && key.compare(0, 5, "NAXIS") == 0 &&
         key.find_first_not_of("0123456789", 5) == std::string::npos;
}

std::string echelle_table_file(const EchelleTable& t) {
  // Checking first means a refused table throws before any byte is assembled.
  check(t);
  std::vector<std::string> primary = {value_card("SIMPLE", "T", "conforms to FITS"), value_card("BITPIX", "8"),
                                      value_card("NAXIS", "0"), value_card("EXTEND", "T")};
  // Caller cards follow the four layout cards, each padded to 80 by record.
  for (const std::string& c : t.primary_cards) primary.push_back(record(c));
  std::string bytes;
  add_header(bytes, primary);
  add_header(bytes, table_cards(t));
  for (const EchelleRow& r : t.rows) {
    // ORDER and NELEM go out as the 1J columns (32-bit integers), then the arrays in TTYPE order.
    const std::int32_t order = r.order, nelem = static_cast<std::int32_t>(r.nelem);
    put_big_endian(bytes, &order, 4);
    put_big_endian(bytes, &nelem, 4);
    for (double w : r.wavelength) put_big_endian(bytes, &w, 8);
    for (float f : r.flux) put_big_endian(bytes, &f, 4);
    if (t.with_error)
      for (float e : r.error) put_big_endian(bytes, &e, 4);
  }
  // The data part is padded with zero bytes, not blanks as the headers are.
  pad(bytes, '\0');
  return bytes;
}

}  // namespace tembrix_bridges
