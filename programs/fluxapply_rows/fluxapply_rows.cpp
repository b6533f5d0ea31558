/*
 * fluxapply_rows -- flux calibration of an echelle frame that holds L
 * consecutive rows per order (positions along the slit, for example).
 *
 * Keywords: as fluxapply, read in the order IN_S, IN_F, IN_E, IN_COL,
 * OUT_S; the rows per order are L = INPUTI(2) - INPUTI(1) + 1.
 *
 * Every row of order o is calibrated with order o's wavelength grid,
 * extinction and response row (the response frame has one row per order).
 * The N = NPIX(2) / L orders cover rows 1..N*L; rows beyond are neither
 * read nor written.
 */
#include <climits>

#include "env/tembrix.h"
#include "programs/common/flux.h"
#include "programs/common/run.h"
#include "programs/declarations.h"

int main() {
  start_program(&fluxapply_rows_declaration);

  char in_s[64], in_f[64], in_e[64], in_col[64], out_s[64];
  const NameKeyword names[] = {
      {"IN_S", in_s}, {"IN_F", in_f}, {"IN_E", in_e}, {"IN_COL", in_col}, {"OUT_S", out_s}};
  ParameterKeywords params;
  read_program_keywords(names, 5, &params);
  char in_v[64], out_v[64];
  read_variance_keywords(in_v, out_v);
  const FileKeyword files[] = {{"IN_F", in_f, 0}, {"IN_E", in_e, 0}, {"OUT_S", out_s, 1}, {"OUT_V", out_v, 1}};
  refuse_shared_outputs(files, *out_v != '\0' ? 4 : 3);
  // Each result may replace its own input, not the other's.
  const FileKeyword spectrum[] = {{"IN_S", in_s, 0}, {"OUT_V", out_v, 1}};
  const FileKeyword variance[] = {{"IN_V", in_v, 0}, {"OUT_S", out_s, 1}};
  if (*out_v != '\0') refuse_shared_outputs(spectrum, 2);
  if (*in_v != '\0') refuse_shared_outputs(variance, 2);
  // Formed wide: INPUTI(2) - INPUTI(1) of two ints need not fit in one.
  const long long rows_per_order = static_cast<long long>(params.inputi[1]) - params.inputi[0] + 1;
  if (rows_per_order < 1 || rows_per_order > INT_MAX)
    refuse_input("INPUTI", "rows per order INPUTI(2) - INPUTI(1) + 1 = %lld, must be from 1 to %d",
                 rows_per_order, INT_MAX);

  const CalibrationFiles frames = {in_s, in_e, in_col, in_f, out_s, in_v, out_v};
  calibrate_order_frame(&frames, params.inputr, params.debug, static_cast<int>(rows_per_order));
  SCSEPI();
  return 0;
}
