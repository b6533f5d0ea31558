// Tables: open, create, search and add columns, read and write elements,
// selection flags, close.
//
// Notes:
// 1. Table ids count from 1 and are not reused within a run.
// 2. Null values: INT_MIN, -FLT_MAX and -DBL_MAX.  Writing the null value
//    of the type written, or a NaN, stores a null; reading a null gives the
//    null value of the type read, with the null flag set.
// 3. Reading an int from a real column rounds to the nearest integer,
//    halves away from zero; writing a real into an int column does the same.
// 4. A table whose creation failed (TCTINI reports it and the run goes on)
//    still gets an id; every later call on it does nothing and answers a
//    non-zero status, so that a program that goes on after the report ends
//    normally, without the table.
// 5. A table opened read and write is checked for being writable only when
//    the program first changes it: programs open their input tables in that
//    mode and most never write them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "env/internal.h"
#include "env/table_store.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

const double kNull = std::numeric_limits<double>::quiet_NaN();

std::vector<std::unique_ptr<Table>>& open_tables() {
  static auto* tables = new std::vector<std::unique_ptr<Table>>();
  return *tables;
}

int add_table(std::unique_ptr<Table> table) {
  open_tables().push_back(std::move(table));
  return static_cast<int>(open_tables().size());
}

std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Table& changeable(int tid) {
  Table& t = table_of(tid);
  if (t.mode == 0) fail(t.path, "cannot write: the table is open read only");
  if (t.mode == 2 && !t.changed) {
    std::string file = current_file(t.path);
    if (access(file.c_str(), W_OK) != 0 || access(folder_of(t.path).c_str(), W_OK) != 0)
      fail(t.path, "cannot write: " + errno_text());
  }
  t.changed = true;
  return t;
}

std::string describe(int column) { return "column " + std::to_string(column); }

Column& column_of(Table& t, int column) {
  if (column < 1 || column > static_cast<int>(t.columns.size()))
    fail(t.path, column == -1 ? "column -1: no such column (a label that was not found?)"
                              : describe(column) + ": no such column (" + std::to_string(t.columns.size()) +
                                    " columns)");
  Column& c = t.columns[column - 1];
  if (c.dtype == 0) fail(t.path, "column " + c.label + " does not hold single numbers");
  return c;
}

void check_row(const Table& t, int row) {
  if (row < 1 || row > t.nrows)
    fail(t.path, "row " + std::to_string(row) + ": no such row (" + std::to_string(t.nrows) + " rows)");
}

void grow(Table& t, long long rows) {
  if (rows <= t.nrows) return;
  for (Column& c : t.columns) {
    if (c.dtype != 0) c.values.resize(static_cast<std::size_t>(rows), kNull);
    if (c.text) c.texts.resize(static_cast<std::size_t>(rows));
  }
  t.selected.resize(static_cast<std::size_t>(rows), 1);
  t.nrows = rows;
}

double null_of(int*) { return INT_MIN; }
double null_of(float*) { return -FLT_MAX; }
double null_of(double*) { return -DBL_MAX; }

// The value as the column stores it, NaN for a null.
double stored(const Table& t, const Column& c, double v, bool is_null) {
  if (is_null || std::isnan(v)) return kNull;
  if (c.dtype == 10) return static_cast<float>(v);
  if (c.dtype == 4) {
    double r = std::round(v);
    if (r < INT_MIN || r > INT_MAX)
      fail(t.path, "column " + c.label + ": " + std::to_string(v) + " does not fit an integer column");
    return r == INT_MIN ? kNull : r;
  }
  return v;
}

bool failed(int tid) { return table_of(tid).failed; }

template <typename T>
int write_element(int tid, int row, int column, const T* value) {
  if (failed(tid)) return 1;
  Table& t = changeable(tid);
  Column& c = column_of(t, column);
  if (row < 1) fail(t.path, "row " + std::to_string(row) + ": no such row");
  grow(t, row);
  double v = static_cast<double>(*value);
  c.values[static_cast<std::size_t>(row) - 1] = stored(t, c, v, v == null_of(static_cast<T*>(nullptr)));
  c.dirty = true;
  return 0;
}

bool convert(const Table& t, const Column& c, double v, int& out) {
  double r = std::round(v);
  if (r < INT_MIN || r > INT_MAX)
    fail(t.path, "column " + c.label + ": " + std::to_string(v) + " does not fit an integer");
  out = static_cast<int>(r);
  return true;
}
bool convert(const Table&, const Column&, double v, float& out) {
  out = static_cast<float>(v);
  return true;
}
bool convert(const Table&, const Column&, double v, double& out) {
  out = v;
  return true;
}

template <typename T>
int read_element(int tid, int row, int column, T* value, int* null) {
  if (failed(tid)) {
    *value = static_cast<T>(null_of(static_cast<T*>(nullptr)));
    if (null != nullptr) *null = 1;
    return 1;
  }
  Table& t = table_of(tid);
  Column& c = column_of(t, column);
  check_row(t, row);
  double v = c.values[static_cast<std::size_t>(row) - 1];
  bool is_null = std::isnan(v);
  if (is_null)
    *value = static_cast<T>(null_of(static_cast<T*>(nullptr)));
  else
    convert(t, c, v, *value);
  if (null != nullptr) *null = is_null ? 1 : 0;
  return 0;
}

}  // namespace

Table& table_of(int tid) {
  auto& tables = open_tables();
  if (tid < 1 || tid > static_cast<int>(tables.size()) || !tables[tid - 1])
    fail("table id " + std::to_string(tid), "no such open table");
  return *tables[tid - 1];
}

void close_all_tables() {
  for (auto& table : open_tables()) {
    if (!table) continue;
    save_table(*table);
    table.reset();
  }
}

void discard_all_tables() { open_tables().clear(); }

}  // namespace tembrix_env

using namespace tembrix_env;

int TCTOPN(const char* name, int mode, int* tid) {
  std::string path = fits_path(name != nullptr ? name : "");
  if (mode != 0 && mode != 2) fail(path, "table open mode " + std::to_string(mode) + " not supported (0 or 2)");
  *tid = add_table(load_table(path, mode));
  return 0;
}

int TCTINI(const char* name, int /*tmode*/, int /*storage*/, int allcol, int allrow, int* tid) {
  std::string path = fits_path(name != nullptr ? name : "");
  auto t = std::make_unique<Table>();
  t->path = path;
  t->mode = 1;
  t->changed = true;
  t->allcol = allcol > 0 ? allcol : 0;
  t->allrow = allrow > 0 ? allrow : 0;
  if (name == nullptr || *name == '\0' || !reserve_temporary(path, t->temp_path)) {
    report(path, "cannot create the table: " + (name == nullptr || *name == '\0' ? "no name" : errno_text()));
    t->mode = 0;
    t->failed = true;
    *tid = add_table(std::move(t));
    return 1;
  }
  *tid = add_table(std::move(t));
  return 0;
}

int TCTCLO(int tid) {
  Table& t = table_of(tid);
  bool was_failed = t.failed;
  save_table(t);
  open_tables()[tid - 1].reset();
  return was_failed ? 1 : 0;
}

int TCIGET(int tid, int* ncol, int* nrow, int* nsort, int* allcol, int* allrow) {
  Table& t = table_of(tid);
  int columns = static_cast<int>(t.columns.size()), rows = static_cast<int>(t.nrows);
  if (ncol != nullptr) *ncol = columns;
  if (nrow != nullptr) *nrow = rows;
  if (nsort != nullptr) *nsort = 0;
  if (allcol != nullptr) *allcol = std::max(columns, t.allcol);
  if (allrow != nullptr) *allrow = std::max(rows, t.allrow);
  return t.failed ? 1 : 0;
}

int TCCSER(int tid, const char* label, int* column) {
  Table& t = table_of(tid);
  std::string wanted = trim(label != nullptr ? label : "");
  if (!wanted.empty() && wanted[0] == ':') wanted.erase(0, 1);
  *column = -1;
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (same_name(t.columns[i].label, wanted)) {
      *column = static_cast<int>(i) + 1;
      break;
    }
  return t.failed ? 1 : 0;
}

int TCCINI(int tid, int dtype, int items, const char* form, const char* unit, const char* label, int* column) {
  if (failed(tid)) {
    *column = -1;
    return 1;
  }
  Table& t = changeable(tid);
  if (items != 1)
    fail(t.path, "column " + trim(label != nullptr ? label : "") + ": only one element per row is supported");
  t.columns.push_back(new_column(t, label != nullptr ? label : "", dtype, false, unit != nullptr ? unit : "",
                                 form != nullptr ? form : ""));
  *column = static_cast<int>(t.columns.size());
  return 0;
}

int TCERDD(int tid, int row, int column, double* value, int* null) {
  return read_element(tid, row, column, value, null);
}
int TCERDR(int tid, int row, int column, float* value, int* null) {
  return read_element(tid, row, column, value, null);
}
int TCERDI(int tid, int row, int column, int* value, int* null) {
  return read_element(tid, row, column, value, null);
}

int TCEWRD(int tid, int row, int column, const double* value) { return write_element(tid, row, column, value); }
int TCEWRR(int tid, int row, int column, const float* value) { return write_element(tid, row, column, value); }
int TCEWRI(int tid, int row, int column, const int* value) { return write_element(tid, row, column, value); }

int TCSGET(int tid, int row, int* selected) {
  if (failed(tid)) {
    *selected = 0;
    return 1;
  }
  Table& t = table_of(tid);
  check_row(t, row);
  *selected = t.selected[static_cast<std::size_t>(row) - 1] ? 1 : 0;
  return 0;
}

int TCSPUT(int tid, int row, const int* flag) {
  if (failed(tid)) return 1;
  Table& t = changeable(tid);
  if (row < 1) fail(t.path, "row " + std::to_string(row) + ": no such row");
  grow(t, row);
  t.selected[static_cast<std::size_t>(row) - 1] = *flag != 0;
  t.selection_written = true;
  return 0;
}

int TCMNUL(int* inull, float* rnull, double* dnull) {
  if (inull != nullptr) *inull = INT_MIN;
  if (rnull != nullptr) *rnull = -FLT_MAX;
  if (dnull != nullptr) *dnull = -DBL_MAX;
  return 0;
}
