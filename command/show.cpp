// tembrix show: a frame's geometry, descriptors and header cards, or a
// table's columns and rows, as aligned text.  Reads through the layer's
// inspection calls only (env/inspect.h).
//
// Notes:
// 1. A table shows its first kShortTable rows (--rows N the first N,
//    --all every row) and says how many it left out.
// 2. Numbers follow the column's display format, unless it would hide a
//    value: a value shown with fewer than kLeastDigits significant digits
//    and not exactly (0.00 for 0.001 under F8.2) gives the column more
//    decimals (display_for); the format column of the listing says so.
// 3. Texts from the file (labels, units, texts, header cards) go through
//    visible(): a control character in a foreign file reaches the terminal
//    as an escape, not as a command to it.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridges/numbers.h"
#include "env/inspect.h"
#include "command/launcher.h"

namespace {

using tembrix::ColumnType;
using tembrix::FrameDescriptor;
using tembrix::TableColumn;

const std::size_t kShortList = 8;  // values of a descriptor shown without --all
const long long kShortTable = 50;  // rows of a table shown without --all or --rows
const long kLargestSize = 1000;    // of a display format's width and decimals

std::string number(double v, bool single) { return tembrix_bridges::shortest_number(v, single); }

std::string values_of(const FrameDescriptor& d, bool all) {
  if (d.type == 'C') return "\"" + visible(d.text) + "\"";
  std::string s;
  std::size_t shown = all ? d.numbers.size() : std::min(d.numbers.size(), kShortList);
  for (std::size_t i = 0; i < shown; ++i) s += (i > 0 ? " " : "") + number(d.numbers[i], d.type == 'R');
  if (shown < d.numbers.size()) s += " ... (" + std::to_string(d.numbers.size() - shown) + " more)";
  return s;
}

std::string padded(const std::string& s, std::size_t width, bool right = false) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

std::string without_trailing_blanks(const std::string& s) {
  std::string::size_type last = s.find_last_not_of(' ');
  return last == std::string::npos ? "" : s.substr(0, last + 1);
}

std::size_t count_of(const FrameDescriptor& d) { return d.type == 'C' ? d.text.size() : d.numbers.size(); }

void show_frame(const std::string& name, bool all) {
  tembrix::FrameDescription frame = tembrix::describe_frame(name);
  auto geometry = [&](const char* descriptor) -> std::string {
    for (const FrameDescriptor& d : frame.descriptors) {
      if (d.name != descriptor) continue;
      if (d.type == 'C') return visible(d.text);
      std::string s;
      for (std::size_t i = 0; i < d.numbers.size(); ++i)
        s += (i > 0 ? (std::string(descriptor) == "NPIX" ? " x " : ", ") : "") + number(d.numbers[i], false);
      return s;
    }
    return "-";
  };
  std::printf("frame %s\n", visible(frame.file).c_str());
  std::printf("  NPIX   %s  (%lld pixels, BITPIX %d)\n", geometry("NPIX").c_str(), frame.pixels, frame.bitpix);
  std::printf("  START  %s\n", geometry("START").c_str());
  std::printf("  STEP   %s\n", geometry("STEP").c_str());
  std::printf("%s\n", without_trailing_blanks("  IDENT  " + geometry("IDENT")).c_str());
  std::size_t width = 4;
  for (const FrameDescriptor& d : frame.descriptors) width = std::max(width, visible(d.name).size());
  std::printf("\ndescriptors (%zu)\n", frame.descriptors.size());
  std::printf("  %s  type  count  values\n", padded("name", width).c_str());
  for (const FrameDescriptor& d : frame.descriptors)
    std::printf("  %s  %c     %5zu  %s\n", padded(visible(d.name), width).c_str(), d.type, count_of(d),
                values_of(d, all).c_str());
  if (!frame.header_cards.empty()) {
    std::printf("\nheader cards (%zu)\n", frame.header_cards.size());
    for (const std::string& card : frame.header_cards) std::printf("  %s\n", visible(card).c_str());
  }
}

bool is_number(const TableColumn& c) {
  return c.type == ColumnType::Int || c.type == ColumnType::Float || c.type == ColumnType::Double;
}

// How a number column is shown: as its display format asks (kind I, F,
// E, D or G with decimals), or with the fewest digits that give each
// value back (shortest).
struct Display {
  char kind = ' ';
  int width = 0, decimals = -1;
  bool shortest = true;
};

std::string formatted(double v, const Display& d, bool single) {
  if (d.shortest) return number(v, single);
  if (d.kind == 'I') return formatted(std::round(v), Display{'F', d.width, 0, false}, single);
  const char* form = d.kind == 'F' ? "%.*f" : d.kind == 'G' ? "%.*G" : "%.*E";  // E, D
  // A format may ask for any number of decimals, and %f writes every
  // digit of a large value: the text is as long as it needs.
  std::vector<char> text(static_cast<std::size_t>(std::snprintf(nullptr, 0, form, d.decimals, v)) + 1);
  std::snprintf(text.data(), text.size(), form, d.decimals, v);
  return text.data();
}

// The display format as written (Iw, Fw.d, Ew.d, Dw.d, Gw.d, the ones
// show follows); shortest when there is none of these.
Display written_display(const TableColumn& c) {
  Display d;
  const std::string& f = c.format;
  // A foreign file may write any digits: sizes beyond kLargestSize are
  // taken as kLargestSize.
  auto size_at = [&](std::string::size_type at) {
    long n = std::strtol(f.c_str() + at, nullptr, 10);
    return static_cast<int>(std::min<long>(std::max<long>(n, 0), kLargestSize));
  };
  d.kind = f.empty() ? ' ' : f[0];
  d.width = f.empty() ? 0 : size_at(1);
  std::string::size_type dot = f.find('.');
  if (dot != std::string::npos && dot + 1 < f.size() && std::isdigit(static_cast<unsigned char>(f[dot + 1])))
    d.decimals = size_at(dot + 1);
  // An integer format on a real column rounds like F with no decimals.
  if (d.kind == 'I' && c.type != ColumnType::Int) d = Display{'F', d.width, 0, false};
  d.shortest = !(d.kind == 'I' || ((d.kind == 'F' || d.kind == 'E' || d.kind == 'D') && d.decimals >= 0) ||
                 (d.kind == 'G' && d.decimals > 0));
  return d;
}

// Significant digits of a number's text: from its first digit other than
// 0 to the end of its mantissa (0.050 has 2, 0.00 none).
int significant_digits(const std::string& text) {
  int count = 0;
  bool started = false;
  for (char ch : text) {
    if (ch == 'E' || ch == 'e') break;
    started = started || (ch >= '1' && ch <= '9');
    count += started && ch >= '0' && ch <= '9' ? 1 : 0;
  }
  return count;
}

const int kLeastDigits = 2;     // that a display must show of a value it does not show exactly
const int kMostDecimals = 15;   // added to a display before the values are shown in full

// Whether d shows v too coarsely to be read: with fewer than kLeastDigits
// significant digits, and not exactly.
bool hides(double v, const Display& d, bool single) {
  std::string text = formatted(v, d, single);
  if (significant_digits(text) >= kLeastDigits) return false;
  double back = std::strtod(text.c_str(), nullptr);
  return single ? static_cast<float>(back) != static_cast<float>(v) : back != v;
}

// The display for rows[0..shown-1] of column c: its format's, with as
// many more decimals as the value that needs most asks for (0.00123 under
// F8.2 would show as 0.00, and is shown as 0.0012 under F8.4); beyond
// kMostDecimals more, every value in full.
Display display_for(const TableColumn& c, long long shown) {
  Display d = written_display(c);
  if (d.shortest || d.kind == 'I') return d;
  bool single = c.type == ColumnType::Float;
  const int most = d.decimals + kMostDecimals;
  for (long long r = 0; r < shown; ++r) {
    std::size_t row = static_cast<std::size_t>(r);
    double v = c.numbers[row];
    if (c.nulls[row] || !std::isfinite(v)) continue;
    while (hides(v, d, single)) {
      if (++d.decimals > most) return Display{};
    }
  }
  return d;
}

// The format column of the listing: the written format, and how the
// values are shown when that differs.
std::string format_note(const TableColumn& c, const Display& d) {
  Display written = written_display(c);
  if (!is_number(c) || written.shortest || (d.kind == written.kind && d.decimals == written.decimals && !d.shortest))
    return c.format;
  if (d.shortest) return c.format + " (too few digits: shown in full)";
  return c.format + " (too few digits: shown as " + std::string(1, d.kind) + std::to_string(d.width) + "." +
         std::to_string(d.decimals) + ")";
}

std::string type_name(const TableColumn& c) {
  switch (c.type) {
    case ColumnType::Int: return "int";
    case ColumnType::Float: return "float";
    case ColumnType::Double: return "double";
    case ColumnType::Text: return "text";
    default: return "(" + c.fits_form + ")";
  }
}

// What a cell shows: its number as the column's display asks, its text,
// or the column's kind for a column of another kind.
std::string cell(const TableColumn& c, const Display& d, long long row) {
  std::size_t r = static_cast<std::size_t>(row);
  if (is_number(c)) return c.nulls[r] ? "NULL" : formatted(c.numbers[r], d, c.type == ColumnType::Float);
  if (c.type == ColumnType::Text) return visible(c.texts[r]);
  return "[" + c.fits_form + "]";
}

void show_table(const std::string& name, long long most_rows) {
  tembrix::TableContents t = tembrix::read_table(name);
  long long selected = std::count(t.selected.begin(), t.selected.end(), true);
  long long shown = std::min(t.rows, most_rows);
  std::printf("table %s: %zu columns, %lld rows, %lld selected\n\n", visible(t.file).c_str(), t.columns.size(), t.rows,
              selected);
  std::vector<Display> displays;
  std::vector<std::string> labels, units, formats;
  std::size_t lw = 5, uw = 4;
  for (const TableColumn& c : t.columns) {
    displays.push_back(is_number(c) ? display_for(c, shown) : Display{});
    labels.push_back(visible(c.label));
    units.push_back(visible(c.unit));
    formats.push_back(visible(format_note(c, displays.back())));
    lw = std::max(lw, labels.back().size());
    uw = std::max(uw, units.back().size());
  }
  std::printf("  #  %s  %s  %s  format\n", padded("label", lw).c_str(), padded("type", 8).c_str(),
              padded("unit", uw).c_str());
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    std::string line = padded(std::to_string(i + 1), 3, true) + "  " + padded(labels[i], lw) + "  " +
                       padded(visible(type_name(t.columns[i])), 8) + "  " + padded(units[i], uw) + "  " + formats[i];
    std::printf("%s\n", without_trailing_blanks(line).c_str());
  }
  if (t.rows == 0) return;
  // Cells first, to size every column to its widest entry; numbers are
  // aligned on the right, texts on the left.
  std::vector<std::vector<std::string>> cells(t.columns.size());
  std::vector<std::size_t> widths;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    std::size_t w = labels[i].size();
    for (long long r = 0; r < shown; ++r) {
      cells[i].push_back(cell(t.columns[i], displays[i], r));
      w = std::max(w, cells[i].back().size());
    }
    widths.push_back(w);
  }
  std::size_t rw = std::max<std::size_t>(3, std::to_string(shown).size());
  std::string head = padded("row", rw, true) + "  sel";
  for (std::size_t i = 0; i < t.columns.size(); ++i) head += "  " + padded(labels[i], widths[i], is_number(t.columns[i]));
  std::printf("\n%s\n", without_trailing_blanks(head).c_str());
  for (long long r = 0; r < shown; ++r) {
    std::string line = padded(std::to_string(r + 1), rw, true) + (t.selected[r] ? "   * " : "     ");
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      line += "  " + padded(cells[i][r], widths[i], is_number(t.columns[i]));
    std::printf("%s\n", without_trailing_blanks(line).c_str());
  }
  if (shown < t.rows)
    std::printf("... %lld more %s not shown (--rows N shows the first N, --all every row)\n", t.rows - shown,
                t.rows - shown == 1 ? "row" : "rows");
  std::printf("\n(* = selected)\n");
  std::fflush(stdout);
}

}  // namespace

int show_command(const std::vector<std::string>& args) {
  std::string name, rows_text;
  bool all = false, rows_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--all" && !all) {
      all = true;
    } else if (a == "--rows" && !rows_given && i + 1 < args.size()) {
      rows_given = true;
      rows_text = args[++i];
    } else if (name.empty() && !a.empty() && a[0] != '-') {
      name = a;
    } else {
      return usage();
    }
  }
  if (name.empty()) return usage();
  long long most_rows = kShortTable;
  if (rows_given) {
    double n = -1;
    if (!tembrix_bridges::read_decimal(rows_text, n) || n != std::floor(n) || n < 0)
      return complain("show: --rows " + rows_text + ": give a whole number of rows, 0 or more");
    most_rows = n < 9e18 ? static_cast<long long>(n) : LLONG_MAX;
  }
  if (all) most_rows = LLONG_MAX;
  if (tembrix::kind_of(name) == tembrix::FileKind::Frame)
    show_frame(name, all);
  else
    show_table(name, most_rows);
  return 0;
}
