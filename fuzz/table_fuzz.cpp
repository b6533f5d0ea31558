// Fuzz target: a table file from bytes, read as the programs and
// `tembrix show` read it -- TCTOPN, TCIGET, TCCSER of every label, every
// element through TCERDD, TCERDR and TCERDI, every selection flag,
// read_table -- then changed the programs' way (mode 2: a new column, rows
// past the end, a selection) and written again through write_table, which
// must read back as it was read.
//
// Every refusal of the layer is a Failure here (FailuresThrow) and simply
// ends that step; a crash, a sanitizer report, a leak, an allocation
// beyond libFuzzer's limit, or a table that does not read back as written
// is a fault to fix.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/internal.h"
#include "env/tembrix.h"
#include "fuzz/fuzz_support.h"

namespace {

using tembrix::ColumnType;
using tembrix_env::Failure;

void read_like_a_program(const std::string& name) {
  int tid = 0, ncol = 0, nrow = 0, nsort = 0, allcol = 0, allrow = 0;
  TCTOPN(name.c_str(), 0, &tid);
  TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
  tembrix::TableContents t = tembrix::read_table(name);
  for (int c = 1; c <= ncol; ++c) {
    int found = 0;
    TCCSER(tid, t.columns[static_cast<std::size_t>(c) - 1].label.c_str(), &found);
    if (t.columns[static_cast<std::size_t>(c) - 1].type == ColumnType::Text ||
        t.columns[static_cast<std::size_t>(c) - 1].type == ColumnType::Other)
      continue;
    for (int r = 1; r <= nrow; ++r) {
      double d = 0;
      float f = 0;
      int i = 0, null = 0;
      TCERDD(tid, r, c, &d, &null);
      TCERDR(tid, r, c, &f, &null);
      try {
        TCERDI(tid, r, c, &i, &null);
      } catch (const Failure&) {
        // A real beyond the int range is refused; go on.
      }
    }
  }
  for (int r = 1; r <= nrow; ++r) {
    int selected = 0;
    TCSGET(tid, r, &selected);
  }
  TCTCLO(tid);
}

void change_like_a_program(const std::string& name) {
  int tid = 0, col = 0, nrow = 0;
  TCTOPN(name.c_str(), 2, &tid);
  TCIGET(tid, nullptr, &nrow, nullptr, nullptr, nullptr);
  TCCINI(tid, 18, 1, "E18.8", "", "coef_fuzz", &col);
  for (int r = 1; r <= nrow + 2; ++r) {
    double v = r * 0.5;
    TCEWRD(tid, r, col, &v);
  }
  int off = 0;
  TCSPUT(tid, 1, &off);
  TCTCLO(tid);
}

bool same_column(const tembrix::TableColumn& a, const tembrix::TableColumn& b) {
  if (a.label != b.label || a.type != b.type || a.texts != b.texts || a.nulls != b.nulls) return false;
  for (std::size_t r = 0; r < a.numbers.size(); ++r)
    if (!a.nulls[r] && a.numbers[r] != b.numbers[r]) return false;
  return a.numbers.size() == b.numbers.size();
}

// What read_table gave, without the columns that cannot be written, goes
// out through write_table and must come back the same.
void write_and_read_back(const std::string& name) {
  tembrix::TableContents t = tembrix::read_table(name);
  tembrix::TableContents kept;
  kept.rows = t.rows;
  kept.selected = t.selected;
  for (tembrix::TableColumn& c : t.columns)
    if (c.type != ColumnType::Other) kept.columns.push_back(c);
  std::string copy = fuzz::scratch_folder() + "/copy";
  tembrix::write_table(copy, kept);
  tembrix::TableContents back = tembrix::read_table(copy);
  bool same = back.rows == kept.rows && back.selected == kept.selected && back.columns.size() == kept.columns.size();
  for (std::size_t i = 0; same && i < kept.columns.size(); ++i) same = same_column(kept.columns[i], back.columns[i]);
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name = fuzz::write_input("table.fits", data, size);
  tembrix_env::FailuresThrow failures_throw;
  for (void (*step)(const std::string&) : {read_like_a_program, write_and_read_back, change_like_a_program}) {
    try {
      step(name);
    } catch (const Failure&) {
    }
    fuzz::start_afresh();
  }
  return 0;
}
