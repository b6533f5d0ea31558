// A new table column: its label, unit and display format checked before
// anything is written, for TCCINI and write_table alike.
//
// Notes:
// 1. Labels and units become the strings of TTYPEn and TUNITn cards:
//    printable ASCII, at most 68 characters with every quote counted
//    twice (the card doubles it).
// 2. Display formats follow FITS's TDISPn rules, as fitsverify checks
//    them: Aw for text; Iw[.m], Bw[.m], Ow[.m], Zw[.m] for integers only;
//    Fw.d, Ew.d, ENw.d, ESw.d, Gw.d, Dw.d (the last three with an optional
//    Ee) for any number.  A real column asked for Iw gets Fw.0, the same
//    digits.
#include <cctype>
#include <cstddef>
#include <limits>
#include <string>

#include "env/internal.h"
#include "env/table_store.h"

namespace tembrix_env {
namespace {

const std::size_t kMaxCardString = 68;

bool digits_at(const std::string& s, std::size_t& at) {
  std::size_t first = at;
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
  return at > first;
}

// Parses w[.d][Ee] after the letters; needs_decimals asks for the ".d".
bool width_part(const std::string& s, std::size_t at, bool needs_decimals, bool exponent_allowed) {
  if (!digits_at(s, at) || s[s.find_first_of("0123456789")] == '0') return false;
  bool decimals = at < s.size() && s[at] == '.';
  if (decimals && !digits_at(s, ++at)) return false;
  if (needs_decimals && !decimals) return false;
  if (exponent_allowed && at < s.size() && s[at] == 'E' && !digits_at(s, ++at)) return false;
  return at == s.size();
}

bool suits(const std::string& f, int dtype, bool text) {
  if (text) return f.size() > 1 && f[0] == 'A' && width_part(f, 1, false, false) && f.find('.') == std::string::npos;
  for (const char* real : {"EN", "ES"})
    if (f.compare(0, 2, real) == 0) return width_part(f, 2, true, false);
  switch (f.empty() ? ' ' : f[0]) {
    case 'I': case 'B': case 'O': case 'Z': return dtype == 4 && width_part(f, 1, false, false);
    case 'F': return width_part(f, 1, true, false);
    case 'E': case 'G': case 'D': return width_part(f, 1, true, true);
    default: return false;
  }
}

std::string type_words(int dtype, bool text) {
  if (text) return "a text column";
  return dtype == 4 ? "an integer column" : dtype == 10 ? "a float column" : "a double column";
}

void check_card_string(const std::string& path, const std::string& what, const std::string& s) {
  std::size_t length = 0;
  for (char ch : s) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 32 || u > 126)
      fail(path, what + " holds the character code " + std::to_string(u) + ", which FITS does not allow");
    length += ch == '\'' ? 2 : 1;
  }
  if (length > kMaxCardString)
    fail(path, what + " is longer than " + std::to_string(kMaxCardString) + " characters");
}

}  // namespace

Column new_column(const Table& t, const std::string& label, int dtype, bool text, const std::string& unit,
                  const std::string& form) {
  Column c;
  c.label = trim(label);
  if (!c.label.empty() && c.label[0] == ':') c.label.erase(0, 1);
  if (c.label.empty()) fail(t.path, "a new column needs a label");
  if (same_name(c.label, "_SELECT")) fail(t.path, "the label _SELECT is reserved for the selection");
  for (const Column& other : t.columns)
    if (same_name(other.label, c.label)) fail(t.path, "column " + c.label + " exists already");
  check_card_string(t.path, "the label " + c.label, c.label);
  if (!text && dtype != 4 && dtype != 10 && dtype != 18)
    fail(t.path, "column " + c.label + ": data type " + std::to_string(dtype) + " not supported (4, 10 or 18)");
  c.dtype = text ? 0 : dtype;
  c.text = text;
  c.tform = text ? "" : dtype == 4 ? "1J" : dtype == 10 ? "1E" : "1D";
  c.unit = trim(unit);
  check_card_string(t.path, "the unit of column " + c.label, c.unit);
  c.format = upper(trim(form));
  if (dtype != 4 && !text && c.format.size() > 1 && c.format[0] == 'I' &&
      c.format.find_first_not_of("0123456789", 1) == std::string::npos)
    c.format = "F" + c.format.substr(1) + ".0";
  if (!c.format.empty() && !suits(c.format, c.dtype, text))
    fail(t.path, "column " + c.label + ": display format " + c.format + " does not suit " + type_words(dtype, text));
  c.dirty = true;
  if (text)
    c.texts.assign(static_cast<std::size_t>(t.nrows), "");
  else
    c.values.assign(static_cast<std::size_t>(t.nrows), std::numeric_limits<double>::quiet_NaN());
  return c;
}

}  // namespace tembrix_env
