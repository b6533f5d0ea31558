// Reading and writing table files.
//
// Notes:
// 1. A table is small: it is read whole into memory, every numeric scalar
//    column as doubles (every int and float is exact as a double), nulls as
//    NaN, and every column of one string per row as texts.  Columns of
//    other kinds (vectors, logicals, ...) stay in the file untouched.  Its
//    rows and heap are checked against the file before anything is sized
//    by them.
// 2. A changed table is written by copying the file under a temporary name,
//    then adding the new columns and rows and rewriting the changed columns
//    in the copy, and handing the copy over to be moved into place.
//    Everything the program did not touch -- other columns, header cards,
//    further extensions -- travels with it as it was.  A new table starts
//    from an empty one and goes the same way.
// 3. Integer columns hold a null as their TNULL value; a column that gets
//    its first null and has no TNULL receives one: the least value of its
//    type (INT_MIN for J), or the greatest for unsigned types.
#include "env/table_store.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "env/fits.h"
#include "env/internal.h"

namespace tembrix_env {
namespace {

const double kNull = std::numeric_limits<double>::quiet_NaN();

std::string optional_key(fitsfile* f, const std::string& key, const std::string& path) {
  int status = 0;
  char value[FLEN_VALUE] = "";
  fits_read_key(f, TSTRING, key.c_str(), value, nullptr, &status);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return "";
  }
  check(status, path, "cannot read keyword " + key);
  return trim(value);
}

int program_type(int typecode) {
  switch (typecode) {
    case TBYTE: case TSBYTE: case TSHORT: case TUSHORT: case TINT: case TLONG: return 4;
    case TFLOAT: return 10;
    case TDOUBLE: case TUINT: case TULONG: case TLONGLONG: case TULONGLONG: return 18;
    default: return 0;
  }
}

// Integer columns, scaled or not, mark their nulls with TNULL, which
// CFITSIO's null check answers.  Columns stored as floating point are read
// unchecked: that check would also flush subnormal numbers to zero.  Their
// NaNs and infinities, the values it would take as null, become the null
// here.
void read_numbers(fitsfile* f, Column& c, long long nrows, const std::string& path) {
  c.values.assign(static_cast<std::size_t>(nrows), 0.0);
  int stored = 0, status = 0, anynul = 0;
  fits_get_coltypell(f, c.fits_col, &stored, nullptr, nullptr, &status);
  const bool floating = stored == TFLOAT || stored == TDOUBLE;
  double nulval = floating ? 0.0 : kNull;
  if (nrows > 0) fits_read_col(f, TDOUBLE, c.fits_col, 1, 1, nrows, &nulval, c.values.data(), &anynul, &status);
  check(status, path, "cannot read column " + c.label);
  if (floating)
    for (double& v : c.values)
      if (!std::isfinite(v)) v = kNull;
}

// A column of one string per row: fixed width (nA) or variable length (PA).
bool is_text_column(int typecode, long long repeat, long long width) {
  return (typecode == TSTRING && repeat <= width) || (typecode == -TSTRING && repeat <= 1);
}

void read_texts(fitsfile* f, Column& c, long long nrows, int typecode, long long width, const std::string& path) {
  const std::string what = "cannot read column " + c.label;
  std::vector<char> buf;
  char empty[] = "";
  for (long long row = 1; row <= nrows; ++row) {
    long long length = typecode < 0 ? cell_elements(f, c.fits_col, row, path, what) : width;
    buf.assign(static_cast<std::size_t>(length) + 1, '\0');
    char* cells[1] = {buf.data()};
    int status = 0, anynul = 0;
    if (length > 0) fits_read_col(f, TSTRING, c.fits_col, row, 1, 1, empty, cells, &anynul, &status);
    check(status, path, what);
    // Trailing blanks are not significant in FITS strings.
    std::string text = buf.data();
    c.texts.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
}

void read_selection(fitsfile* f, Table& t, int col, int typecode, long long repeat) {
  int status = 0, anynul = 0;
  t.select_col = col;
  if (t.nrows == 0) return;
  if (typecode == TLOGICAL && repeat == 1) {
    // A null logical counts as selected, as a missing column does.
    char null_selected = 1;
    fits_read_col(f, TLOGICAL, col, 1, 1, t.nrows, &null_selected, t.selected.data(), &anynul, &status);
  } else if (program_type(typecode) != 0 && repeat == 1) {
    std::vector<double> v(static_cast<std::size_t>(t.nrows));
    double nulval = 1.0;
    fits_read_col(f, TDOUBLE, col, 1, 1, t.nrows, &nulval, v.data(), &anynul, &status);
    for (std::size_t i = 0; i < v.size(); ++i) t.selected[i] = v[i] != 0.0;
  } else {
    fail(t.path, "column _SELECT is neither logical nor numeric");
  }
  check(status, t.path, "cannot read column _SELECT");
}

// ---- writing ----------------------------------------------------------

bool copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  return !in.bad() && !out.fail();
}

// The raw TNULL value for a column that has none: the least value of its
// type, or the greatest where the least is a real value (unsigned types).
long long default_tnull(int equivalent_type) {
  switch (equivalent_type) {
    case TBYTE: return 255;
    case TSBYTE: return 0;  // stored value 0 is -128
    case TSHORT: return SHRT_MIN;
    case TUSHORT: return SHRT_MAX;
    case TUINT: case TULONG: return INT_MAX;
    case TLONGLONG: return LLONG_MIN;
    default: return INT_MIN;
  }
}

void ensure_tnull(fitsfile* f, const Column& c, const std::string& path) {
  int status = 0;
  std::string key = "TNULL" + std::to_string(c.fits_col);
  long long tnull = 0;
  fits_read_key(f, TLONGLONG, key.c_str(), &tnull, nullptr, &status);
  if (status == 0) return;
  fits_clear_errmsg();
  status = 0;
  int typecode = 0;
  long long repeat = 0, width = 0;
  fits_get_eqcoltypell(f, c.fits_col, &typecode, &repeat, &width, &status);
  tnull = default_tnull(typecode);
  fits_update_key(f, TLONGLONG, key.c_str(), &tnull, "value of a null element", &status);
  fits_set_hdustruc(f, &status);
  check(status, path, "cannot define the null value of column " + c.label);
}

void write_texts(fitsfile* f, const Column& c, long long nrows, const std::string& path) {
  std::vector<const char*> cells;
  for (const std::string& text : c.texts) cells.push_back(text.c_str());
  int status = 0;
  fits_write_col(f, TSTRING, c.fits_col, 1, 1, nrows, const_cast<char**>(cells.data()), &status);
  check(status, path, "cannot write column " + c.label);
}

void write_column(fitsfile* f, Column& c, long long nrows, const std::string& path) {
  if (nrows == 0) return;
  if (c.text) {
    write_texts(f, c, nrows, path);
    return;
  }
  int status = 0;
  if (c.dtype == 4) {
    // Integers go through CFITSIO's null substitution: elements equal to
    // the marker become the column's TNULL.
    const long long marker = LLONG_MIN;
    std::vector<long long> v(static_cast<std::size_t>(nrows));
    bool any_null = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      any_null = any_null || std::isnan(c.values[i]);
      v[i] = std::isnan(c.values[i]) ? marker : static_cast<long long>(c.values[i]);
    }
    if (any_null) ensure_tnull(f, c, path);
    long long nulval = marker;
    fits_write_colnull(f, TLONGLONG, c.fits_col, 1, 1, nrows, v.data(), &nulval, &status);
  } else {
    // NaN is the null of floating-point columns and is written as it is.
    fits_write_col(f, TDOUBLE, c.fits_col, 1, 1, nrows, c.values.data(), &status);
  }
  check(status, path, "cannot write column " + c.label);
}

void add_column(fitsfile* f, Column& c, int at, const std::string& path) {
  int status = 0;
  fits_insert_col(f, at, const_cast<char*>(c.label.c_str()), const_cast<char*>(c.tform.c_str()), &status);
  std::string n = std::to_string(at);
  if (!c.unit.empty()) fits_update_key(f, TSTRING, ("TUNIT" + n).c_str(), const_cast<char*>(c.unit.c_str()), nullptr, &status);
  if (!c.format.empty())
    fits_update_key(f, TSTRING, ("TDISP" + n).c_str(), const_cast<char*>(c.format.c_str()), nullptr, &status);
  if (c.dtype == 4) {
    int tnull = INT_MIN;
    fits_update_key(f, TINT, ("TNULL" + n).c_str(), &tnull, "value of a null element", &status);
  }
  fits_set_hdustruc(f, &status);
  check(status, path, "cannot add column " + c.label);
  c.fits_col = at;
}

void write_selection(fitsfile* f, Table& t, int& ncols) {
  int status = 0;
  if (t.select_col == 0) {
    fits_insert_col(f, ++ncols, const_cast<char*>("_SELECT"), const_cast<char*>("1L"), &status);
    check(status, t.path, "cannot add the selection column");
    t.select_col = ncols;
  }
  if (t.nrows > 0)
    fits_write_col(f, TLOGICAL, t.select_col, 1, 1, t.nrows, t.selected.data(), &status);
  check(status, t.path, "cannot write the selection");
}

// The temporary copy to patch: the original file, or an empty table.
FitsHandle start_copy(Table& t) {
  if (t.mode == 1) {
    FitsHandle h = create_fits(t.temp_path, t.path);
    int status = 0;
    fits_create_img(h.get(), BYTE_IMG, 0, nullptr, &status);
    fits_create_tbl(h.get(), BINARY_TBL, 0, 0, nullptr, nullptr, nullptr, "TABLE", &status);
    check(status, t.path, "cannot create");
    return h;
  }
  if (!reserve_temporary(t.path, t.temp_path)) fail(t.path, "cannot write: " + errno_text());
  if (!copy_file(current_file(t.path), t.temp_path)) fail(t.path, "cannot write a copy: " + errno_text());
  FitsHandle h = open_fits(t.temp_path, t.path, true);
  if (!move_to_hdu(h.get(), 2, t.path, nullptr)) fail(t.path, "not a table: the file has no extension");
  return h;
}

}  // namespace

std::unique_ptr<Table> load_table(const std::string& path, int mode) {
  auto t = std::make_unique<Table>();
  t->path = path;
  t->mode = mode;
  FitsHandle h = open_fits(current_file(path), path, false);
  fitsfile* f = h.get();
  int status = 0, hdutype = 0, ncols = 0;
  if (!move_to_hdu(f, 2, path, &hdutype)) fail(path, "not a table: the file has no extension");
  if (hdutype != BINARY_TBL) fail(path, "not a table: the first extension is not a binary table");
  check_table_in_file(f, path, "the table");
  fits_get_num_rowsll(f, &t->nrows, &status);
  fits_get_num_cols(f, &ncols, &status);
  check(status, path, "cannot read the table");
  t->file_rows = t->nrows;
  t->selected.assign(static_cast<std::size_t>(t->nrows), 1);
  for (int col = 1; col <= ncols; ++col) {
    std::string n = std::to_string(col);
    Column c;
    c.fits_col = col;
    c.label = optional_key(f, "TTYPE" + n, path);
    if (!c.label.empty() && c.label[0] == ':') c.label.erase(0, 1);
    c.unit = optional_key(f, "TUNIT" + n, path);
    c.format = optional_key(f, "TDISP" + n, path);
    c.tform = optional_key(f, "TFORM" + n, path);
    int typecode = 0;
    long long repeat = 0, width = 0;
    fits_get_eqcoltypell(f, col, &typecode, &repeat, &width, &status);
    check(status, path, "cannot read column " + c.label);
    if (same_name(c.label, "_SELECT")) {
      read_selection(f, *t, col, typecode, repeat);
      continue;
    }
    if (repeat == 1 && typecode > 0) c.dtype = program_type(typecode);
    c.text = c.dtype == 0 && is_text_column(typecode, repeat, width);
    if (c.dtype != 0) {
      read_numbers(f, c, t->nrows, path);
    } else if (c.text) {
      read_texts(f, c, t->nrows, typecode, width, path);
    }
    t->columns.push_back(std::move(c));
  }
  t->allcol = static_cast<int>(t->columns.size());
  t->allrow = static_cast<int>(t->nrows);
  return t;
}

void save_table(Table& t) {
  if (t.mode == 0 || (t.mode == 2 && !t.changed)) return;
  FitsHandle h = start_copy(t);
  fitsfile* f = h.get();
  int status = 0, ncols = 0;
  fits_get_num_cols(f, &ncols, &status);
  check(status, t.path, "cannot write");
  for (Column& c : t.columns)
    if (c.fits_col == 0) add_column(f, c, ++ncols, t.path);
  bool grown = t.nrows > t.file_rows;
  if (grown) {
    fits_insert_rows(f, t.file_rows, t.nrows - t.file_rows, &status);
    check(status, t.path, "cannot add rows");
  }
  if (t.selection_written || (grown && t.select_col != 0)) write_selection(f, t, ncols);
  for (Column& c : t.columns)
    if ((c.dtype != 0 && (c.dirty || grown)) || (c.text && c.dirty)) write_column(f, c, t.nrows, t.path);
  // A table a run created or changed names the run, after the history it had.
  for (const std::string& text : run_history()) fits_write_history(f, text.c_str(), &status);
  check(status, t.path, "cannot write its history");
  h.close(t.path);
  finish_output(t.temp_path, t.path);
  t.file_rows = t.nrows;
}

}  // namespace tembrix_env
