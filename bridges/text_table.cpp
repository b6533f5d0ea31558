// Tables as plain text (text_table.h).
//
// Notes:
// 1. The whole file is split into cells before any column gets its type,
//    since a column's type is that of its first cell that is not a null.
// 2. A header line is recognised by having no number at all; labels that
//    look like numbers are therefore quoted on output, so that a written
//    file always reads back with its header.
#include "bridges/text_table.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"

namespace tembrix_bridges {
namespace {

using tembrix::ColumnType;
using tembrix::TableColumn;
using tembrix::TableContents;

const std::size_t kLongestLabel = 68;  // a FITS string card's room

struct Cell {
  std::string text;
  bool quoted = false;
};

struct Line {
  long long number = 0;  // from 1, in the file
  std::vector<Cell> cells;
};

[[noreturn]] void refuse(const std::string& file, long long line, const std::string& why) {
  throw BridgeError(file + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : "") + why);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s) {
  std::string::size_type first = 0, last = s.size();
  while (first < last && blank(s[first])) ++first;
  while (last > first && blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Where the comment of line starts (a '#' outside quotes), or its length.
std::string::size_type comment_start(const std::string& line) {
  bool quoted = false;
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return i;
  }
  return line.size();
}

bool has_comma_outside_quotes(const std::string& content) {
  bool quoted = false;
  for (char c : content) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) return true;
  }
  return false;
}

// The cells of content (a line without its comment).  CSV: every comma
// ends a cell, blanks around a cell do not count, an empty cell is kept.
// Blank-separated: runs of blanks and tabs separate cells.
std::vector<Cell> split_cells(const std::string& content, bool csv, const std::string& file, long long line) {
  std::vector<Cell> cells;
  std::string::size_type i = 0, n = content.size();
  auto skip_blanks = [&] {
    while (i < n && blank(content[i])) ++i;
  };
  skip_blanks();
  if (i == n) return cells;
  for (;;) {
    Cell cell;
    if (i < n && content[i] == '"') {
      cell.quoted = true;
      for (++i;; ++i) {
        if (i == n) refuse(file, line, "a quoted text is not closed");
        if (content[i] != '"') {
          cell.text += content[i];
        } else if (i + 1 < n && content[i + 1] == '"') {
          cell.text += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      bool separated = i == n || (csv ? true : blank(content[i]));
      if (csv) skip_blanks();
      if (!separated || (csv && i < n && content[i] != ','))
        refuse(file, line, "text after the closing quote of \"" + cell.text + "\"");
    } else {
      std::string::size_type start = i;
      while (i < n && (csv ? content[i] != ',' : !blank(content[i]))) {
        if (content[i] == '"') refuse(file, line, "a quote inside the cell " + content.substr(start, i + 1 - start));
        ++i;
      }
      cell.text = csv ? trimmed(content.substr(start, i - start)) : content.substr(start, i - start);
    }
    cells.push_back(cell);
    if (csv) {
      if (i == n) break;
      ++i;  // the comma
      skip_blanks();
    } else {
      skip_blanks();
      if (i == n) break;
    }
  }
  return cells;
}

bool special_number(const std::string& s, double& value) {
  std::string w = lower(s), sign;
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
    sign = w.substr(0, 1);
    w = w.substr(1);
  }
  if (w == "inf" || w == "infinity") {
    value = sign == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (w == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

enum class Parsed { Number, Null, NotANumber, OutOfRange };

Parsed parse_number(const Cell& cell, double& value) {
  if (cell.quoted) return Parsed::NotANumber;
  if (cell.text.empty() || cell.text == "INDEF") {
    value = std::numeric_limits<double>::quiet_NaN();
    return Parsed::Null;
  }
  if (special_number(cell.text, value)) return std::isnan(value) ? Parsed::Null : Parsed::Number;
  if (read_decimal(cell.text, value)) return Parsed::Number;
  return decimal_form(cell.text) ? Parsed::OutOfRange : Parsed::NotANumber;
}

bool is_number(const Cell& cell) {
  double v;
  Parsed p = parse_number(cell, v);
  return p == Parsed::Number || p == Parsed::OutOfRange;
}

bool is_null(const Cell& cell) {
  double v;
  return parse_number(cell, v) == Parsed::Null;
}

void check_printable(const std::string& text, const std::string& what, const std::string& file, long long line) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      refuse(file, line, what + " \"" + text + "\" holds a character that is not printable ASCII");
}

// Labels and units live in header cards of 68 characters.
void check_name(const std::string& name, const std::string& what, const std::string& file, long long line) {
  if (name.size() > kLongestLabel)
    refuse(file, line, what + " of " + std::to_string(name.size()) + " characters, at most 68 allowed");
  check_printable(name, what, file, line);
}

std::vector<std::string> checked_labels(std::vector<std::string> labels, const std::string& file, long long line) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string& label = labels[i];
    if (!label.empty() && label[0] == ':') label = label.substr(1);
    std::string what = "label of column " + std::to_string(i + 1);
    if (label.empty()) refuse(file, line, "column " + std::to_string(i + 1) + " has no label");
    check_name(label, what, file, line);
    if (lower(label) == "_select") refuse(file, line, "the label _SELECT is kept for the row selection");
    for (std::size_t j = 0; j < i; ++j)
      if (lower(labels[j]) == lower(label))
        refuse(file, line, "columns " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + " are both labelled " +
                               label);
  }
  return labels;
}

// "# units ..." of a comment, or false.
bool units_comment(const std::string& comment, std::string& rest) {
  std::string body = trimmed(comment.substr(1));
  if (lower(body.substr(0, 5)) != "units" || (body.size() > 5 && !blank(body[5]))) return false;
  rest = trimmed(body.substr(5));
  return true;
}

std::vector<std::string> units_of(const std::string& rest, bool csv, std::size_t ncol, const std::string& file,
                                  long long line) {
  std::vector<std::string> units;
  if (csv) {
    for (const Cell& c : split_cells(rest, true, file, line)) units.push_back(c.text);
  } else {
    units.push_back(rest);
  }
  if (units.size() != 1 && units.size() != ncol)
    refuse(file, line, "# units gives " + std::to_string(units.size()) + " units for " + std::to_string(ncol) +
                           " columns");
  units.resize(ncol);
  for (const std::string& u : units) check_name(u, "unit", file, line);
  return units;
}

struct Layout {
  bool csv = false;
  std::vector<std::string> labels;
  long long header_line = 0;
  std::string units_text;
  long long units_line = 0;
  std::vector<Line> rows;
};

Layout split_file(const std::string& text, const std::string& file) {
  std::string::size_type nul = text.find('\0');
  if (nul != std::string::npos) {
    long long line = 1;
    for (std::string::size_type i = 0; i < nul; ++i) line += text[i] == '\n';
    refuse(file, line, "contains a NUL byte");
  }
  Layout layout;
  bool separator_known = false;
  std::string::size_type pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (long long number = 1; pos < text.size(); ++number) {
    std::string::size_type end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string::size_type hash = comment_start(line);
    std::string content = line.substr(0, hash);
    std::string rest;
    if (layout.rows.empty() && hash < line.size() && trimmed(content).empty() && units_comment(line.substr(hash), rest)) {
      layout.units_text = rest;
      layout.units_line = number;
      continue;
    }
    if (trimmed(content).empty()) continue;
    if (!separator_known) {
      layout.csv = has_comma_outside_quotes(content);
      separator_known = true;
    }
    Line row{number, split_cells(content, layout.csv, file, number)};
    bool first = layout.rows.empty() && layout.header_line == 0;
    bool header = first;
    for (const Cell& c : row.cells) header = header && !is_number(c);
    if (header) {
      for (const Cell& c : row.cells) layout.labels.push_back(c.text);
      layout.header_line = number;
    } else {
      layout.rows.push_back(row);
    }
  }
  return layout;
}

ColumnType column_type(const Layout& layout, std::size_t col) {
  for (const Line& row : layout.rows) {
    const Cell& c = row.cells[col];
    if (c.quoted) return ColumnType::Text;
    if (!is_null(c)) return ColumnType::Double;
  }
  return ColumnType::Double;
}

void fill_column(TableColumn& column, const Layout& layout, std::size_t col, const std::string& file) {
  for (const Line& row : layout.rows) {
    const Cell& c = row.cells[col];
    std::string where = "column " + column.label + ": ";
    if (column.type == ColumnType::Text) {
      if (!c.quoted && !c.text.empty())
        refuse(file, row.number, where + c.text + " in a text column (texts are quoted)");
      check_printable(c.text, "column " + column.label + ": the text", file, row.number);
      column.texts.push_back(c.text);
      continue;
    }
    double value = 0;
    switch (parse_number(c, value)) {
      case Parsed::Number: break;
      case Parsed::Null: break;
      case Parsed::NotANumber:
        refuse(file, row.number,
               where + (c.quoted ? "the text \"" + c.text + "\" in a number column" : "\"" + c.text + "\" is not a number"));
      case Parsed::OutOfRange: refuse(file, row.number, where + c.text + " is beyond the range of doubles");
    }
    column.numbers.push_back(value);
    column.nulls.push_back(std::isnan(value));
  }
}

}  // namespace

TableContents parse_text_table(const std::string& text, const std::string& file, const TextTableOptions& options,
                               std::vector<long long>* row_lines) {
  Layout layout = split_file(text, file);
  std::size_t ncol = layout.header_line > 0 ? layout.labels.size()
                     : !layout.rows.empty()  ? layout.rows[0].cells.size()
                                             : options.labels.size();
  if (ncol == 0) refuse(file, 0, "no columns: neither a header line nor a row of numbers");
  for (const Line& row : layout.rows)
    if (row.cells.size() != ncol)
      refuse(file, row.number, std::to_string(row.cells.size()) + (row.cells.size() == 1 ? " cell" : " cells") +
                                   " where the table has " + std::to_string(ncol) + " columns");
  std::vector<std::string> labels;
  if (!options.labels.empty()) {
    if (options.labels.size() != ncol)
      refuse(file, 0, std::to_string(options.labels.size()) + " labels given for " + std::to_string(ncol) + " columns");
    labels = checked_labels(options.labels, "--columns", 0);
  } else if (layout.header_line > 0) {
    labels = checked_labels(layout.labels, file, layout.header_line);
  } else {
    for (std::size_t i = 1; i <= ncol; ++i) labels.push_back("col" + std::to_string(i));
  }
  std::vector<std::string> units(ncol);
  if (!options.units.empty()) {
    if (options.units.size() != ncol)
      refuse(file, 0, std::to_string(options.units.size()) + " units given for " + std::to_string(ncol) + " columns");
    units = options.units;
    for (const std::string& u : units) check_name(u, "unit", "--units", 0);
  } else if (layout.units_line > 0) {
    units = units_of(layout.units_text, layout.csv, ncol, file, layout.units_line);
  }
  TableContents table;
  table.rows = static_cast<long long>(layout.rows.size());
  for (std::size_t col = 0; col < ncol; ++col) {
    TableColumn column;
    column.label = labels[col];
    column.unit = units[col];
    column.type = column_type(layout, col);
    fill_column(column, layout, col, file);
    table.columns.push_back(column);
  }
  if (row_lines != nullptr) {
    row_lines->clear();
    for (const Line& row : layout.rows) row_lines->push_back(row.number);
  }
  return table;
}

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A label as a cell that reads back as the same text; in a file of one
// column, which reads back as blank-separated, a blank separates too.
std::string name_cell(const std::string& s, bool blanks_separate) {
  bool plain = !s.empty() && !blank(s.front()) && !blank(s.back()) &&
               s.find_first_of(blanks_separate ? ",\"# \t" : ",\"#") == std::string::npos &&
               !is_number(Cell{s, false}) && !is_null(Cell{s, false});
  return plain ? s : quoted(s);
}

std::string joined(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) line += (i > 0 ? "," : "") + cells[i];
  return line + "\n";
}

}  // namespace

std::string format_text_table(const TableContents& table, bool selected_only, std::vector<std::string>& left_out) {
  std::vector<const TableColumn*> shown;
  left_out.clear();
  for (const TableColumn& c : table.columns)
    if (c.type == ColumnType::Other)
      left_out.push_back(c.label);
    else
      shown.push_back(&c);
  // A single column is read back as blank-separated: its unit is the rest
  // of the units comment as it stands, and a null must be a word, since
  // an empty line would vanish.
  bool single = shown.size() == 1;
  std::vector<std::string> labels, units;
  bool any_unit = false;
  for (const TableColumn* c : shown) {
    labels.push_back(name_cell(c->label, single));
    units.push_back(c->unit.empty() ? "" : name_cell(c->unit, false));
    any_unit = any_unit || !c->unit.empty();
  }
  std::string text;
  if (any_unit) text += "# units " + (single ? shown[0]->unit + "\n" : joined(units));
  text += joined(labels);
  for (long long r = 0; r < table.rows; ++r) {
    std::size_t row = static_cast<std::size_t>(r);
    if (selected_only && !table.selected.empty() && !table.selected[row]) continue;
    std::vector<std::string> cells;
    for (const TableColumn* c : shown) {
      if (c->type == ColumnType::Text)
        cells.push_back(quoted(c->texts[row]));
      else if ((!c->nulls.empty() && c->nulls[row]) || std::isnan(c->numbers[row]))
        cells.push_back(single ? "INDEF" : "");
      else
        cells.push_back(shortest_number(c->numbers[row]));
    }
    text += joined(cells);
  }
  return text;
}

}  // namespace tembrix_bridges
