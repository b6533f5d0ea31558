// center_defaults, slit_table_name, write_line_table: arcsolve's driver
// pieces that its tests reach.
#include "programs/arcsolve/driver.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "env/tembrix.h"
#include "numkit/median/median.h"

namespace {

// Whether x, rounded to an integer with halves away from zero, is -9999.
bool selects_default(double x) {
  // The range test keeps the rounded value inside int. A NaN fails both comparisons and is used as
  // read. For example, -9999.4 rounds to -9999 and selects the default.
  return x > INT_MIN && x < INT_MAX && round_half_away(x) == -9999;
}

}  // namespace

void center_defaults(double *center, const double *start, const double *step, const int *npix) {
  // With start 1, step 1 and npix 2048, the default is 1 + (1024 - 1) * 1 = 1024.
  if (selects_default(center[0])) center[0] = start[0] + (npix[0] * 0.5 - 1.0) * step[0];
  if (selects_default(center[1])) center[1] = start[1] + (npix[1] * 0.5 - 1.0) * step[1];
  if (selects_default(center[2])) center[2] = 1024.0;
}

void slit_table_name(const char *name, char *out) {
  const char *slash = std::strrchr(name, '/');
  const char *base = slash != nullptr ? slash + 1 : name;
  // The dot is searched only in the last path component, so "out/v1.2/lines" gives
  // "out/v1.2/lines_3D". A trailing dot is not an extension, so "lines." gives "lines._3D".
  const char *dot = std::strrchr(base, '.');
  // A leading dot makes a hidden name, not an extension.
  const bool extension = dot != nullptr && dot > base && dot[1] != '\0';
  // The stem is measured from the start of name, so any directory part is kept in the output.
  const int stem = extension ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
  // snprintf cuts the result to 63 characters plus the terminator.
  std::snprintf(out, 64, "%.*s_3D%s", stem, name, extension ? dot : "");
}

void write_line_table(const char *name, const LineList *lines, int n, double null) {
  static const struct {
    const char *label, *unit, *format;
  } columns[9] = {{"order", "order", "F2.0"},       {"lambda", "Angstroem", "F8.2"},
                  {"X", "pxl", "F8.2"},             {"Y", "pxl", "F8.2"},
                  {"XC", "pxl", "F8.2"},            {"WAVE", "Angstroem", "F8.2"},
                  {"WAVEC", "Angstroem", "F8.2"},   {"RESIDUAL", "Angstroem", "F8.2"},
                  {"REJECT", "", "I2"}};
  int tid;
  if (TCTINI(name, 1, 1, 10, 1000, &tid) != 0) {
    SCTPUT("**** Error while creating output table");
    return;
  }
  int col[9];
  // All nine columns are created with type code 18. REJECT's int values are written through
  // TCEWRI.
  for (int k = 0; k < 9; ++k)
    TCCINI(tid, 18, 1, columns[k].format, columns[k].unit, columns[k].label, &col[k]);
  for (int r = 1; r <= n; ++r) {
    const double residual = residual_or_null(lines->lambda[r], lines->wavec[r], null);
    // The order of values follows columns[0..7], so WAVE repeats lambda here.
    const double values[8] = {lines->order[r], lines->lambda[r], lines->x[r],     lines->y[r],
                              lines->xc[r],    lines->lambda[r], lines->wavec[r], residual};
    for (int k = 0; k < 8; ++k) TCEWRD(tid, r, col[k], &values[k]);
    TCEWRI(tid, r, col[8], &lines->reject[r]);
  }
  TCTCLO(tid);
}
