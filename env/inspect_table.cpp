// read_table and write_table: a whole table at once.
//
// Notes:
// 1. Both go through the table store that TCTOPN and TCTINI use, so a
//    table written here is the file a program would write, and one read
//    here is what a program would see.
// 2. write_table checks every size and value before it reserves the
//    temporary file: a refused table leaves nothing behind.
#include <cmath>
#include <climits>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/internal.h"
#include "env/table_store.h"

namespace tembrix {
namespace {

using tembrix_env::Column;
using tembrix_env::Table;
using tembrix_env::fail;

// A text column is Text whatever its dtype; otherwise the dtype codes 4, 10 and 18 map to Int,
// Float and Double, the reverse of dtype_of, and any other code maps to Other.
ColumnType type_of(const Column& c) {
  if (c.text) return ColumnType::Text;
  switch (c.dtype) {
    case 4: return ColumnType::Int;
    case 10: return ColumnType::Float;
    case 18: return ColumnType::Double;
    default: return ColumnType::Other;
  }
}

// Text and Other both give 0, so a text column is created with dtype 0, and read_table takes
// numbers only from columns whose dtype is not 0.
int dtype_of(ColumnType type) {
  switch (type) {
    case ColumnType::Int: return 4;
    case ColumnType::Float: return 10;
    case ColumnType::Double: return 18;
    default: return 0;
  }
}

std::string row_text(long long row) { return "row " + std::to_string(row); }

// Checks one column's sizes against the table's rows: the argument named
// in the message is the field of TableColumn that is wrong.
void check_sizes(const Table& t, const TableColumn& c, long long rows) {
  // A size must equal rows, except that an empty nulls is allowed. For example, with 3 rows, nulls
  // of size 0 passes but size 2 fails.
  auto expect = [&](std::size_t size, const char* field, bool empty_allowed) {
    if (static_cast<long long>(size) != rows && !(empty_allowed && size == 0))
      fail(t.path, "column " + c.label + ": " + field + " has " + std::to_string(size) + " entries for " +
                       std::to_string(rows) + " rows");
  };
  if (c.type == ColumnType::Text) {
    expect(c.texts.size(), "texts", false);
  } else {
    expect(c.numbers.size(), "numbers", false);
    expect(c.nulls.size(), "nulls", true);
  }
}

// The value as the column stores it, NaN for a null.
double stored(const Table& t, const TableColumn& given, long long row) {
  // check_sizes has already made numbers hold rows entries and nulls either rows entries or none,
  // so both indexes stay in range.
  double v = given.numbers[static_cast<std::size_t>(row)];
  // A row is null when its number is NaN or when its nulls flag is set. Either way the stored
  // value is NaN.
  bool is_null = std::isnan(v) || (!given.nulls.empty() && given.nulls[static_cast<std::size_t>(row)]);
  if (is_null) return std::numeric_limits<double>::quiet_NaN();
  // The value is rounded through float so the double returned equals what a float column can hold.
  if (given.type == ColumnType::Float) return static_cast<float>(v);
  // Only whole numbers with INT_MIN < v <= INT_MAX pass, so INT_MIN itself is refused, as "above"
  // in the message says. For example, 2.5 fails, -2147483648 fails and 7.0 passes.
  if (given.type == ColumnType::Int && (v != std::floor(v) || v <= INT_MIN || v > INT_MAX))
    fail(t.path, "column " + given.label + ", " + row_text(row + 1) + ": " + std::to_string(v) +
                     " is not an integer above " + std::to_string(INT_MIN) + " up to " + std::to_string(INT_MAX));
  return v;
}

void check_texts(const Table& t, const TableColumn& given) {
  // Only printable ASCII from 32 to 126 passes. A tab (9), or any byte of 128 and up such as a
  // UTF-8 sequence, fails with its 1-based row.
  for (std::size_t r = 0; r < given.texts.size(); ++r)
    for (char ch : given.texts[r]) {
      unsigned char u = static_cast<unsigned char>(ch);
      if (u < 32 || u > 126)
        fail(t.path, "column " + given.label + ", " + row_text(static_cast<long long>(r) + 1) +
                         ": the character code " + std::to_string(u) + " is not allowed in a FITS string");
    }
}

Column column_to_write(const Table& t, const TableColumn& given, long long rows) {
  // Every check on a column runs here, before write_table reserves any file.
  if (given.type == ColumnType::Other)
    fail(t.path, "column " + given.label + ": only Int, Float, Double and Text columns can be written");
  check_sizes(t, given, rows);
  bool text = given.type == ColumnType::Text;
  Column c = tembrix_env::new_column(t, given.label, dtype_of(given.type), text, given.unit, given.format);
  if (text) {
    check_texts(t, given);
    c.texts = given.texts;
    // The width starts at 1, so a column whose texts are all empty, or that has no rows, still
    // gets the form 1A. For example, "ab" and "xyz" give 3A.
    std::size_t width = 1;
    for (const std::string& s : c.texts) width = std::max(width, s.size());
    c.tform = std::to_string(width) + "A";
  } else {
    // Each row goes through stored, so a bad Int value fails while the columns are built.
    for (long long r = 0; r < rows; ++r) c.values[static_cast<std::size_t>(r)] = stored(t, given, r);
  }
  return c;
}

}  // namespace

TableColumn number_column(const std::string& label, ColumnType type, const std::vector<double>& numbers,
                          const std::string& unit, const std::string& format) {
  // nulls is left empty, so only NaN entries of numbers count as nulls when the column is written.
  TableColumn c;
  c.label = label;
  c.type = type;
  c.numbers = numbers;
  c.unit = unit;
  c.format = format;
  return c;
}

TableColumn text_column(const std::string& label, const std::vector<std::string>& texts, const std::string& unit,
                        const std::string& format) {
  TableColumn c;
  c.label = label;
  c.type = ColumnType::Text;
  c.texts = texts;
  c.unit = unit;
  c.format = format;
  return c;
}

// A text column gets texts, and a column whose dtype is not 0 gets numbers plus a nulls mask built
// from NaN. A null therefore reads back as NaN with its flag set.
TableContents read_table(const std::string& name) {
  std::unique_ptr<Table> t = tembrix_env::load_table(tembrix_env::fits_path(name), 0);
  TableContents contents;
  contents.file = t->path;
  contents.rows = t->nrows;
  for (const Column& c : t->columns) {
    TableColumn out;
    out.label = c.label;
    out.type = type_of(c);
    out.unit = c.unit;
    out.format = c.format;
    out.fits_form = c.tform;
    if (c.text) out.texts = c.texts;
    if (c.dtype != 0) {
      out.numbers = c.values;
      for (double v : c.values) out.nulls.push_back(std::isnan(v));
    }
    contents.columns.push_back(std::move(out));
  }
  contents.selected.assign(t->selected.begin(), t->selected.end());
  return contents;
}

void write_table(const std::string& name, const TableContents& table) {
  Table t;
  t.path = tembrix_env::fits_path(name);
  t.mode = 1;
  t.changed = true;
  // The row count must fit an int. For example, -1 and 3000000000 both fail.
  if (table.rows < 0 || table.rows > INT_MAX)
    fail(t.path, "rows is " + std::to_string(table.rows) + ", not a row count from 0 to " + std::to_string(INT_MAX));
  t.nrows = table.rows;
  // Columns are checked in order, so the first bad column is the one named.
  for (const TableColumn& given : table.columns) t.columns.push_back(column_to_write(t, given, table.rows));
  // An empty selected is accepted and means every row is selected.
  if (!table.selected.empty() && static_cast<long long>(table.selected.size()) != table.rows)
    fail(t.path, "selected has " + std::to_string(table.selected.size()) + " entries for " +
                     std::to_string(table.rows) + " rows");
  // Every row starts selected. selection_written is set only when some row is deselected, so an
  // all-true selection leaves it false.
  t.selected.assign(static_cast<std::size_t>(table.rows), 1);
  for (std::size_t r = 0; r < table.selected.size(); ++r) {
    t.selected[r] = table.selected[r] ? 1 : 0;
    if (!table.selected[r]) t.selection_written = true;
  }
  // This is the first step that touches the disk, reached only after every check above has passed.
  // On failure, reserve_temporary leaves errno set for errno_text.
  if (!tembrix_env::reserve_temporary(t.path, t.temp_path))
    fail(t.path, "cannot create: " + tembrix_env::errno_text());
  tembrix_env::save_table(t);
}

}  // namespace tembrix
