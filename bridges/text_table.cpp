// Tables as plain text (text_table.h).
//
// Notes:
// 1. The file is read one line at a time and each cell goes straight into
//    its column: nothing of the text is kept but the line at hand.  A
//    column's type is that of its first cell that is not a null, so the
//    nulls before it are only counted until the type is known.
// 2. A header line is recognised by having no number at all; labels that
//    look like numbers are therefore quoted on output, so that a written
//    file always reads back with its header.
// 3. A blank-separated file without a header grows a last text column
//    when a row carries a text (a label, or quoted) one cell beyond the
//    columns seen so far: the rows before it get an empty text.
#include "bridges/text_table.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridges/bridge_error.h"

namespace tembrix_bridges {
namespace {

using tembrix::ColumnType;
using tembrix::TableColumn;
using tembrix::TableContents;

const std::size_t kLongestLabel = 68;  // a FITS string card's room
const std::size_t kMostColumns = 999;  // TFIELDS of a FITS table
const char kSelectLabel[] = "_SELECT";

struct Cell {
  std::string text;
  bool quoted = false;  // a text: quoted, or a label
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

std::string cells_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " cell" : " cells"); }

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

enum class Parsed { Number, Null, NotANumber, OutOfRange, Infinite };

Parsed parse_number(const Cell& cell, double& value) {
  if (cell.quoted) return Parsed::NotANumber;
  if (cell.text.empty() || cell.text == "INDEF") {
    value = std::numeric_limits<double>::quiet_NaN();
    return Parsed::Null;
  }
  if (special_number(cell.text, value)) return std::isnan(value) ? Parsed::Null : Parsed::Infinite;
  if (read_decimal(cell.text, value)) return Parsed::Number;
  return decimal_form(cell.text) ? Parsed::OutOfRange : Parsed::NotANumber;
}

// A number in form, whether a table can hold it or not.
bool is_number(const Cell& cell) {
  double v;
  Parsed p = parse_number(cell, v);
  return p == Parsed::Number || p == Parsed::OutOfRange || p == Parsed::Infinite;
}

bool is_null(const Cell& cell) {
  double v;
  return parse_number(cell, v) == Parsed::Null;
}

// The rest of content from i, its words joined by single blanks.
std::string words_from(const std::string& content, std::string::size_type i) {
  std::string label;
  for (std::string::size_type n = content.size(); i < n;) {
    std::string::size_type end = i;
    while (end < n && !blank(content[end])) ++end;
    label += (label.empty() ? "" : " ") + content.substr(i, end - i);
    while (end < n && blank(content[end])) ++end;
    i = end;
  }
  return label;
}

// Whether the unquoted word at content[i] starts a row's label: it begins
// with a letter and is no number or null; the caller knows whether the
// cells before it allow a label.
bool starts_label(const std::string& content, std::string::size_type i) {
  if (!std::isalpha(static_cast<unsigned char>(content[i]))) return false;
  std::string::size_type end = i;
  while (end < content.size() && !blank(content[end])) ++end;
  Cell word{content.substr(i, end - i), false};
  return !is_number(word) && !is_null(word);
}

// The cells of content (a line without its comment).  CSV: every comma
// ends a cell, blanks around a cell do not count, an empty cell is kept.
// Blank-separated: runs of blanks and tabs separate cells, and a row may
// end in a label (starts_label).  More cells than a table has columns
// are refused as soon as they are seen.
std::vector<Cell> split_cells(const std::string& content, bool csv, const std::string& file, long long line) {
  std::vector<Cell> cells;
  std::string::size_type i = 0, n = content.size();
  auto skip_blanks = [&] {
    while (i < n && blank(content[i])) ++i;
  };
  skip_blanks();
  if (i == n) return cells;
  // A label may follow cells that are all numbers or nulls, one a number.
  bool numbers_only = true, any_number = false;
  for (;;) {
    if (cells.size() == kMostColumns)
      refuse(file, line, "more than " + cells_word(kMostColumns) + "; a FITS table has at most " +
                             std::to_string(kMostColumns) + " columns");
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
    } else if (!csv && any_number && numbers_only && starts_label(content, i)) {
      cells.push_back(Cell{words_from(content, i), true});
      return cells;
    } else {
      std::string::size_type start = i;
      while (i < n && (csv ? content[i] != ',' : !blank(content[i]))) {
        if (content[i] == '"') refuse(file, line, "a quote inside the cell " + content.substr(start, i + 1 - start));
        ++i;
      }
      cell.text = csv ? trimmed(content.substr(start, i - start)) : content.substr(start, i - start);
    }
    if (!csv && numbers_only) {
      bool number = !cell.quoted && is_number(cell);
      numbers_only = number || (!cell.quoted && is_null(cell));
      any_number = any_number || number;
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

void check_printable(const std::string& text, const std::string& what, const std::string& file, long long line) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      refuse(file, line, what + " \"" + text + "\" holds a character that is not printable ASCII");
}

// Labels and units live in header cards of 68 characters, where a quote
// takes two; the layer does not keep blanks at either end.
void check_name(const std::string& name, const std::string& what, const std::string& file, long long line) {
  std::size_t quotes = 0;
  for (char c : name) quotes += c == '\'' ? 1 : 0;
  if (name.size() + quotes > kLongestLabel)
    refuse(file, line, what + " of " + std::to_string(name.size() + quotes) + " characters" +
                           (quotes > 0 ? " (a quote counts twice)" : "") + ", at most 68 allowed");
  check_printable(name, what, file, line);
  if (!name.empty() && (blank(name.front()) || blank(name.back())))
    refuse(file, line, what + " \"" + name + "\" has blanks at its start or end, which a table does not keep");
}

// The labels as a table keeps them (one leading ':' dropped), checked in
// one pass: a label seen before is found by its lower-case spelling.
std::vector<std::string> checked_labels(std::vector<std::string> labels, const std::string& file, long long line) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string& label = labels[i];
    if (!label.empty() && label[0] == ':') label = label.substr(1);
    std::string column = "column " + std::to_string(i + 1);
    if (label.empty()) refuse(file, line, column + " has no label");
    if (label[0] == ':')
      refuse(file, line, column + ": the label \":" + label + "\" has a ':' after the one that may lead a label");
    check_name(label, "label of " + column, file, line);
    auto found = seen.emplace(lower(label), i);
    if (!found.second)
      refuse(file, line, "columns " + std::to_string(found.first->second + 1) + " and " + std::to_string(i + 1) +
                             " are both labelled " + label);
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

// A column while the rows are read.  Until its first cell that is not a
// null decides its type, the cells are only counted (pending).
struct ColumnReading {
  TableColumn column;
  bool decided = false;
  long long pending = 0;
  long long null_word_line = 0;  // the first pending INDEF or nan, refused in a text column
  std::string null_word;
  long long left_out_line = 0;   // the first pending row without this (last) cell
};

class TextTableReader {
 public:
  TextTableReader(const std::string& file, const TextTableOptions& options) : file_(file), options_(options) {}

  void line(long long number, std::string text) {
    if (number == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find('\0') != std::string::npos) refuse(file_, number, "contains a NUL byte");
    std::string::size_type hash = comment_start(text);
    std::string content = text.substr(0, hash);
    bool empty = trimmed(content).empty();
    std::string rest;
    if (rows_ == 0 && empty && hash < text.size() && units_comment(text.substr(hash), rest)) {
      units_text_ = rest;
      units_line_ = number;
      return;
    }
    if (empty) return;
    if (columns_.empty()) csv_ = has_comma_outside_quotes(content);
    std::vector<Cell> cells = split_cells(content, csv_, file_, number);
    if (columns_.empty()) {
      bool header = true;
      for (const Cell& c : cells) header = header && !is_number(c);
      if (header) {
        std::vector<std::string> labels;
        for (const Cell& c : cells) labels.push_back(c.text);
        header_line_ = number;
        start_columns(cells.size());
        name_columns(labels);
        return;
      }
      start_columns(cells.size());
    }
    add_row(number, cells);
  }

  TableContents finish(std::vector<long long>* row_lines) {
    if (columns_.empty()) {
      if (options_.labels.empty()) refuse(file_, 0, "no columns: neither a header line nor a row of numbers");
      start_columns(options_.labels.size());
    }
    std::size_t ncol = columns_.size();
    if (header_line_ == 0) {
      std::vector<std::string> labels;
      for (std::size_t i = 1; i <= ncol; ++i) labels.push_back("col" + std::to_string(i));
      name_columns(labels);
    }
    std::vector<std::string> units(ncol);
    if (!options_.units.empty()) {
      if (options_.units.size() != ncol)
        refuse(file_, 0, std::to_string(options_.units.size()) + " units given for " + std::to_string(ncol) + " columns");
      units = options_.units;
      for (const std::string& u : units) check_name(u, "unit", "--units", 0);
    } else if (units_line_ > 0) {
      units = units_of(units_text_, csv_, ncol, file_, units_line_);
    }
    TableContents table;
    table.rows = rows_;
    for (std::size_t col = 0; col < ncol; ++col) {
      ColumnReading& c = columns_[col];
      if (!c.decided) decide(c, ColumnType::Double);
      c.column.unit = units[col];
      if (lower(c.column.label) == lower(kSelectLabel))
        table.selected = selection(c.column);
      else
        table.columns.push_back(std::move(c.column));
    }
    if (table.columns.empty()) refuse(file_, 0, "no columns but the selection column _SELECT");
    if (row_lines != nullptr) *row_lines = std::move(row_lines_);
    return table;
  }

 private:
  void start_columns(std::size_t ncol) {
    columns_.resize(ncol);
    // Until the header or the end names them, the columns are called by
    // the labels the caller gives or by their number.
    for (std::size_t i = 0; i < ncol; ++i) columns_[i].column.label = provisional_label(i);
  }

  std::string provisional_label(std::size_t i) const {
    if (i < options_.labels.size()) {
      const std::string& l = options_.labels[i];
      return !l.empty() && l[0] == ':' ? l.substr(1) : l;
    }
    return "col" + std::to_string(i + 1);
  }

  // The final labels: the caller's when given, else those found.
  void name_columns(const std::vector<std::string>& found) {
    std::vector<std::string> labels;
    if (!options_.labels.empty()) {
      if (options_.labels.size() != columns_.size())
        refuse(file_, 0, std::to_string(options_.labels.size()) + " labels given for " +
                             std::to_string(columns_.size()) + " columns");
      labels = checked_labels(options_.labels, "--columns", 0);
    } else {
      labels = checked_labels(found, file_, header_line_);
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) columns_[i].column.label = labels[i];
  }

  [[noreturn]] void refuse_count(long long number, std::size_t cells) const {
    refuse(file_, number, cells_word(cells) + " where the table has " + std::to_string(columns_.size()) + " columns");
  }

  void add_row(long long number, const std::vector<Cell>& cells) {
    std::size_t ncol = columns_.size(), n = cells.size();
    // A text in the last place (a label, or quoted) of a blank-separated
    // row.
    bool text_last = !csv_ && cells.back().quoted;
    const ColumnReading& last = columns_.back();
    if (n == ncol + 1 && text_last && header_line_ == 0 && !(last.decided && last.column.type == ColumnType::Text)) {
      // A text beyond the columns of a file without a header: a new last
      // column, of empty texts in the rows before.
      grow_text_column();
      ++ncol;
    }
    bool last_left_out = n + 1 == ncol && !csv_ && !text_last && may_be_text(columns_.back());
    if (n != ncol && !last_left_out) refuse_count(number, n);
    for (std::size_t col = 0; col < n; ++col) put(columns_[col], cells[col], number);
    if (n < ncol) leave_out(columns_.back(), number, n);
    row_lines_.push_back(number);
    ++rows_;
  }

  void grow_text_column() {
    ColumnReading c;
    c.column.label = provisional_label(columns_.size());
    c.decided = true;
    c.column.type = ColumnType::Text;
    c.column.texts.assign(static_cast<std::size_t>(rows_), "");
    columns_.push_back(std::move(c));
  }

  static bool may_be_text(const ColumnReading& c) { return !c.decided || c.column.type == ColumnType::Text; }

  std::string where(const ColumnReading& c) const { return "column " + c.column.label + ": "; }

  // The type of c is known: the pending cells become nulls or empty texts.
  void decide(ColumnReading& c, ColumnType type) {
    c.decided = true;
    c.column.type = type;
    std::size_t pending = static_cast<std::size_t>(c.pending);
    if (type == ColumnType::Text) {
      if (c.null_word_line > 0)
        refuse(file_, c.null_word_line, where(c) + c.null_word + " in a text column (texts are quoted)");
      c.column.texts.assign(pending, "");
    } else {
      if (c.left_out_line > 0) refuse_count(c.left_out_line, columns_.size() - 1);
      c.column.numbers.assign(pending, std::numeric_limits<double>::quiet_NaN());
      c.column.nulls.assign(pending, true);
    }
  }

  void put(ColumnReading& c, const Cell& cell, long long number) {
    double value = 0;
    Parsed parsed = parse_number(cell, value);
    if (!c.decided) {
      if (parsed == Parsed::Null) {
        if (!cell.text.empty() && c.null_word_line == 0) {
          c.null_word_line = number;
          c.null_word = cell.text;
        }
        ++c.pending;
        return;
      }
      decide(c, cell.quoted ? ColumnType::Text : ColumnType::Double);
    }
    if (c.column.type == ColumnType::Text) {
      if (!cell.quoted && !cell.text.empty())
        refuse(file_, number, where(c) + cell.text + " in a text column (texts are quoted)");
      check_printable(cell.text, where(c) + "the text", file_, number);
      c.column.texts.push_back(cell.text);
      return;
    }
    switch (parsed) {
      case Parsed::Number: break;
      case Parsed::Null: break;
      case Parsed::NotANumber:
        refuse(file_, number,
               where(c) + (cell.quoted ? "the text \"" + cell.text + "\" in a number column"
                                       : "\"" + cell.text + "\" is not a number"));
      case Parsed::OutOfRange: refuse(file_, number, where(c) + cell.text + " is beyond the range of doubles");
      case Parsed::Infinite:
        refuse(file_, number, where(c) + cell.text + ": a table keeps no infinities (it reads them back as nulls)");
    }
    c.column.numbers.push_back(value);
    c.column.nulls.push_back(std::isnan(value));
  }

  // A row of n cells without the last column's: an empty text.
  void leave_out(ColumnReading& c, long long number, std::size_t n) {
    if (c.decided) {
      if (c.column.type != ColumnType::Text) refuse_count(number, n);
      c.column.texts.emplace_back();
      return;
    }
    if (c.left_out_line == 0) c.left_out_line = number;
    ++c.pending;
  }

  std::vector<bool> selection(const TableColumn& c) const {
    if (c.type != ColumnType::Double)
      refuse(file_, 0, "column " + c.label + " holds texts; the selection column holds 1 (selected) or 0 (not)");
    std::vector<bool> selected(c.numbers.size());
    for (std::size_t r = 0; r < selected.size(); ++r) {
      double v = c.numbers[r];
      if (c.nulls[r] || (v != 0 && v != 1))
        refuse(file_, row_lines_[r], "column " + c.label + ": " + (c.nulls[r] ? "no value" : shortest_number(v)) +
                                         " where the selection is 1 (selected) or 0 (not)");
      selected[r] = v == 1;
    }
    return selected;
  }

  const std::string& file_;
  const TextTableOptions& options_;
  bool csv_ = false;
  long long header_line_ = 0;
  std::string units_text_;
  long long units_line_ = 0;
  std::vector<ColumnReading> columns_;
  long long rows_ = 0;
  std::vector<long long> row_lines_;
};

TableContents read_lines(const std::function<bool(std::string&)>& next_line, const std::string& file,
                         const TextTableOptions& options, std::vector<long long>* row_lines) {
  TextTableReader reader(file, options);
  std::string line;
  for (long long number = 1; next_line(line); ++number) reader.line(number, line);
  return reader.finish(row_lines);
}

}  // namespace

TableContents parse_text_table(const std::string& text, const std::string& file, const TextTableOptions& options,
                               std::vector<long long>* row_lines) {
  std::string::size_type pos = 0;
  auto next_line = [&](std::string& line) {
    if (pos >= text.size()) return false;
    std::string::size_type end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    line.assign(text, pos, end - pos);
    pos = end + 1;
    return true;
  };
  return read_lines(next_line, file, options, row_lines);
}

TableContents read_text_table(std::istream& in, const std::string& file, const TextTableOptions& options,
                              std::vector<long long>* row_lines) {
  auto next_line = [&](std::string& line) { return static_cast<bool>(std::getline(in, line)); };
  TableContents table = read_lines(next_line, file, options, row_lines);
  if (in.bad()) refuse(file, 0, "cannot read: read error");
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
  bool partly_selected = false;
  for (bool s : table.selected) partly_selected = partly_selected || !s;
  bool selection_column = partly_selected && !selected_only;
  // A single column is read back as blank-separated: its unit is the rest
  // of the units comment as it stands, and a null must be a word, since
  // an empty line would vanish.
  bool single = shown.size() == 1 && !selection_column;
  std::vector<std::string> labels, units;
  bool any_unit = false;
  for (const TableColumn* c : shown) {
    labels.push_back(name_cell(c->label, single));
    units.push_back(c->unit.empty() ? "" : name_cell(c->unit, false));
    any_unit = any_unit || !c->unit.empty();
  }
  if (selection_column) {
    labels.push_back(kSelectLabel);
    units.push_back("");
  }
  std::string text;
  if (any_unit) text += "# units " + (single ? shown[0]->unit + "\n" : joined(units));
  text += joined(labels);
  for (long long r = 0; r < table.rows; ++r) {
    std::size_t row = static_cast<std::size_t>(r);
    bool selected = table.selected.empty() || table.selected[row];
    if (selected_only && !selected) continue;
    std::vector<std::string> cells;
    for (const TableColumn* c : shown) {
      if (c->type == ColumnType::Text)
        cells.push_back(quoted(c->texts[row]));
      else if ((!c->nulls.empty() && c->nulls[row]) || std::isnan(c->numbers[row]))
        cells.push_back(single ? "INDEF" : "");
      else
        cells.push_back(shortest_number(c->numbers[row]));
    }
    if (selection_column) cells.push_back(selected ? "1" : "0");
    text += joined(cells);
  }
  return text;
}

}  // namespace tembrix_bridges
