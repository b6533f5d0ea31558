// Fuzz target: a selection expression from bytes, as `tembrix table
// select` takes it, over a fixed table of number columns with nulls, a
// text column and a column of another kind.  An expression that parses
// must select no row that its negation "not (E)" selects too (three-valued
// logic: a row is selected only when the expression is true).
//
// A refusal (BridgeError) ends the input; a crash (deep recursion is one),
// a sanitizer report or a row selected by both is a fault to fix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/row_select.h"
#include "env/inspect.h"

namespace {

using tembrix::ColumnType;
using tembrix::TableContents;

TableContents fixed_table() {
  TableContents t;
  t.rows = 4;
  t.columns.push_back(tembrix::number_column("lambda", ColumnType::Double, {4000, 4500, 5000, 5500}));
  t.columns.push_back(tembrix::number_column("Flux", ColumnType::Float, {1.5, -2, 0, 3}));
  t.columns.back().nulls = {false, false, true, false};
  t.columns.push_back(tembrix::number_column("order", ColumnType::Int, {1, 1, 2, 2}));
  t.columns.push_back(tembrix::text_column("ion", {"a", "b", "c", "d"}));
  t.columns.push_back(tembrix::number_column("and", ColumnType::Int, {0, 1, 0, 1}));
  tembrix::TableColumn vector;
  vector.label = "coef";
  vector.type = ColumnType::Other;
  vector.fits_form = "3D";
  t.columns.push_back(vector);
  return t;
}

bool selects(const std::string& expression, const TableContents& t, std::vector<bool>& rows) {
  try {
    rows = tembrix_bridges::select_rows(expression, t);
    return true;
  } catch (const tembrix_bridges::BridgeError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TableContents table = fixed_table();
  std::string expression(reinterpret_cast<const char*>(data), size);
  std::vector<bool> yes, no;
  if (!selects(expression, table, yes) || !selects("not (" + expression + ")", table, no)) return 0;
  for (std::size_t r = 0; r < yes.size(); ++r)
    if (yes[r] && no[r]) {
      std::fprintf(stderr, "row_select_fuzz: row %zu selected by both %s and its negation\n", r + 1, expression.c_str());
      std::abort();
    }
  return 0;
}
