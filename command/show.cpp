// tembrix show: a frame's geometry, descriptors and header cards, or a
// table's columns and rows, as aligned text.  Reads through the layer's
// inspection calls only (env/inspect.h).
#include <algorithm>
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

std::string number(double v, bool single) { return tembrix_bridges::shortest_number(v, single); }

std::string values_of(const FrameDescriptor& d, bool all) {
  if (d.type == 'C') return "\"" + d.text + "\"";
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
      if (d.type == 'C') return d.text;
      std::string s;
      for (std::size_t i = 0; i < d.numbers.size(); ++i)
        s += (i > 0 ? (std::string(descriptor) == "NPIX" ? " x " : ", ") : "") + number(d.numbers[i], false);
      return s;
    }
    return "-";
  };
  std::printf("frame %s\n", frame.file.c_str());
  std::printf("  NPIX   %s  (%lld pixels, BITPIX %d)\n", geometry("NPIX").c_str(), frame.pixels, frame.bitpix);
  std::printf("  START  %s\n", geometry("START").c_str());
  std::printf("  STEP   %s\n", geometry("STEP").c_str());
  std::printf("%s\n", without_trailing_blanks("  IDENT  " + geometry("IDENT")).c_str());
  std::size_t width = 4;
  for (const FrameDescriptor& d : frame.descriptors) width = std::max(width, d.name.size());
  std::printf("\ndescriptors (%zu)\n", frame.descriptors.size());
  std::printf("  %s  type  count  values\n", padded("name", width).c_str());
  for (const FrameDescriptor& d : frame.descriptors)
    std::printf("  %s  %c     %5zu  %s\n", padded(d.name, width).c_str(), d.type, count_of(d), values_of(d, all).c_str());
  if (!frame.header_cards.empty()) {
    std::printf("\nheader cards (%zu)\n", frame.header_cards.size());
    for (const std::string& card : frame.header_cards) std::printf("  %s\n", card.c_str());
  }
}

// An element as its display format asks (Iw, Fw.d, Ew.d, Dw.d, Gw.d);
// without a usable format, the fewest digits that give the value back.
std::string element(const TableColumn& c, long long row) {
  double v = c.numbers[static_cast<std::size_t>(row)];
  if (c.nulls[static_cast<std::size_t>(row)]) return "NULL";
  char kind = c.format.empty() ? ' ' : c.format[0];
  int decimals = -1;
  std::string::size_type dot = c.format.find('.');
  if (dot != std::string::npos) decimals = std::atoi(c.format.c_str() + dot + 1);
  char text[64];
  if (kind == 'I') {
    std::snprintf(text, sizeof text, "%.0f", std::round(v));
  } else if (kind == 'F' && decimals >= 0) {
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
  } else if ((kind == 'E' || kind == 'D') && decimals >= 0) {
    std::snprintf(text, sizeof text, "%.*E", decimals, v);
  } else if (kind == 'G' && decimals > 0) {
    std::snprintf(text, sizeof text, "%.*G", decimals, v);
  } else {
    return number(v, c.type == ColumnType::Float);
  }
  return text;
}

bool is_number(const TableColumn& c) {
  return c.type == ColumnType::Int || c.type == ColumnType::Float || c.type == ColumnType::Double;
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

// What a cell shows: its number as the display format asks, its text, or
// the column's kind for a column of another kind.
std::string cell(const TableColumn& c, long long row) {
  if (is_number(c)) return element(c, row);
  if (c.type == ColumnType::Text) return c.texts[static_cast<std::size_t>(row)];
  return "[" + c.fits_form + "]";
}

void show_table(const std::string& name) {
  tembrix::TableContents t = tembrix::read_table(name);
  long long selected = std::count(t.selected.begin(), t.selected.end(), true);
  std::printf("table %s: %zu columns, %lld rows, %lld selected\n\n", t.file.c_str(), t.columns.size(), t.rows,
              selected);
  std::size_t lw = 5, uw = 4;
  for (const TableColumn& c : t.columns) {
    lw = std::max(lw, c.label.size());
    uw = std::max(uw, c.unit.size());
  }
  std::printf("  #  %s  %s  %s  format\n", padded("label", lw).c_str(), padded("type", 8).c_str(),
              padded("unit", uw).c_str());
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn& c = t.columns[i];
    std::string line = padded(std::to_string(i + 1), 3, true) + "  " + padded(c.label, lw) + "  " +
                       padded(type_name(c), 8) + "  " + padded(c.unit, uw) + "  " + c.format;
    std::printf("%s\n", without_trailing_blanks(line).c_str());
  }
  if (t.rows == 0) return;
  // Cells first, to size every column to its widest entry; numbers are
  // aligned on the right, texts on the left.
  std::vector<std::vector<std::string>> cells(t.columns.size());
  std::vector<std::size_t> widths;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn& c = t.columns[i];
    std::size_t w = c.label.size();
    for (long long r = 0; r < t.rows; ++r) {
      cells[i].push_back(cell(c, r));
      w = std::max(w, cells[i].back().size());
    }
    widths.push_back(w);
  }
  std::size_t rw = std::max<std::size_t>(3, std::to_string(t.rows).size());
  std::string head = padded("row", rw, true) + "  sel";
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    head += "  " + padded(t.columns[i].label, widths[i], is_number(t.columns[i]));
  std::printf("\n%s\n", without_trailing_blanks(head).c_str());
  for (long long r = 0; r < t.rows; ++r) {
    std::string line = padded(std::to_string(r + 1), rw, true) + (t.selected[r] ? "   * " : "     ");
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      line += "  " + padded(cells[i][r], widths[i], is_number(t.columns[i]));
    std::printf("%s\n", without_trailing_blanks(line).c_str());
  }
  std::printf("\n(* = selected)\n");
  std::fflush(stdout);
}

}  // namespace

int show_command(const std::vector<std::string>& args) {
  std::string name;
  bool all = false;
  for (const std::string& a : args) {
    if (a == "--all")
      all = true;
    else if (name.empty() && !a.empty() && a[0] != '-')
      name = a;
    else
      return usage();
  }
  if (name.empty()) return usage();
  if (tembrix::kind_of(name) == tembrix::FileKind::Frame)
    show_frame(name, all);
  else
    show_table(name);
  return 0;
}
