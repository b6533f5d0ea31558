// Tables as the environment keeps them: the whole table in memory, read on
// open and written back on close.
//
// Layout of a table file (docs/formats.md): the first extension is a binary
// table; TTYPE is the column label, TUNIT its unit, TDISP its display
// format; the programs' types 4, 10, 18 are J, E, D, and text columns are
// nA (one string per row).  An optional logical column _SELECT holds the
// selection (absent: every row selected).  Nulls are NaN in E and D columns
// and TNULL in integer columns.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tembrix_env {

struct Column {
  std::string label;    // TTYPE, without a leading ':'
  std::string unit;     // TUNIT
  std::string format;   // TDISP
  int dtype = 0;        // 4, 10 or 18; 0 for a column without scalar numbers
  bool text = false;    // one string per row (dtype 0)
  std::string tform;    // of the file, or of a new column
  int fits_col = 0;     // column number in the file; 0 until a new column is written
  bool dirty = false;   // to be written on close
  std::vector<double> values;       // one per row; NaN is a null
  std::vector<std::string> texts;   // one per row of a text column
};

struct Table {
  std::string path;                 // the file, as named in messages
  int mode = 0;                     // 0 read only, 2 read and write, 1 new
  std::string temp_path;            // a new table's reserved temporary
  long long nrows = 0;
  long long file_rows = 0;          // rows the file has now
  std::vector<Column> columns;      // without _SELECT
  std::vector<char> selected;       // one per row
  int select_col = 0;               // the file's _SELECT column, 0 when absent
  bool selection_written = false;
  bool changed = false;
  bool failed = false;              // a creation that failed: every call does nothing
  int allcol = 0, allrow = 0;
};

// Reads a whole table (its waiting new version, when this run has closed
// one); fatal when it is missing or not a table.
std::unique_ptr<Table> load_table(const std::string& path, int mode);
// Writes a new or changed table under a temporary name and hands it over
// to be moved into place (finish_output); does nothing for an unchanged
// one.  Fatal on any failure.
void save_table(Table& table);

// A new column of t, not yet added: label (a leading ':' dropped), unit and
// display format form checked (table_columns.cpp); dtype 4, 10 or 18, or
// text; every existing row null or empty.  Fatal, naming t, on a label
// that is empty, reserved or taken, a type not supported, or a format that
// does not suit the type.
Column new_column(const Table& t, const std::string& label, int dtype, bool text, const std::string& unit,
                  const std::string& form);

// The open table of an id from TCTOPN or TCTINI; fatal for any other id.
Table& table_of(int tid);

}  // namespace tembrix_env
