// Fuzz target: a text table from bytes, read as `tembrix table import`
// reads it, written as `tembrix table export` writes it, and read again:
// the second reading must give the first table back -- labels, units,
// types, every number bit for bit, every null and text, the selection.
//
// A refusal (BridgeError) of the first reading ends the input; a refusal
// of the second, a crash, a sanitizer report or a table that does not
// come back is a fault to fix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/text_table.h"
#include "env/inspect.h"

namespace {

using tembrix::TableColumn;
using tembrix::TableContents;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_column(const TableColumn& a, const TableColumn& b) {
  if (a.label != b.label || a.unit != b.unit || a.type != b.type || a.texts != b.texts || a.nulls != b.nulls ||
      a.numbers.size() != b.numbers.size())
    return false;
  for (std::size_t r = 0; r < a.numbers.size(); ++r)
    if (!a.nulls[r] && !same_bits(a.numbers[r], b.numbers[r])) return false;
  return true;
}

// The selection with "every row" spelled out.
std::vector<bool> selection(const TableContents& t) {
  return t.selected.empty() ? std::vector<bool>(static_cast<std::size_t>(t.rows), true) : t.selected;
}

[[noreturn]] void fault(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "text_table_fuzz: %s\n--- exported text ---\n%s", what.c_str(), text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TableContents first;
  try {
    first = tembrix_bridges::parse_text_table(std::string(reinterpret_cast<const char*>(data), size), "fuzz.txt", {});
  } catch (const tembrix_bridges::BridgeError&) {
    return 0;
  }
  std::vector<std::string> left_out;
  std::string text = tembrix_bridges::format_text_table(first, false, left_out);
  if (!left_out.empty()) fault("a column left out", text);
  TableContents back;
  try {
    back = tembrix_bridges::parse_text_table(text, "export.csv", {});
  } catch (const tembrix_bridges::BridgeError& e) {
    fault(std::string("the export is refused: ") + e.what(), text);
  }
  if (back.rows != first.rows || back.columns.size() != first.columns.size() || selection(back) != selection(first))
    fault("rows, columns or selection differ", text);
  for (std::size_t c = 0; c < first.columns.size(); ++c)
    if (!same_column(first.columns[c], back.columns[c])) fault("column " + first.columns[c].label + " differs", text);
  return 0;
}
