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
#include "env/tembrix.h"
#include "programs/common/flux.h"
#include "programs/common/run.h"

int main() {
  start_program("fluxapply_rows");

  char in_s[64], in_f[64], in_e[64], in_col[64], out_s[64];
  const NameKeyword names[] = {
      {"IN_S", in_s}, {"IN_F", in_f}, {"IN_E", in_e}, {"IN_COL", in_col}, {"OUT_S", out_s}};
  ParameterKeywords params;
  read_program_keywords(names, 5, &params);
  const int rows_per_order = params.inputi[1] - params.inputi[0] + 1;
  if (rows_per_order < 1)
    refuse_input("INPUTI", "rows per order INPUTI(2) - INPUTI(1) + 1 = %d, must be at least 1",
                 rows_per_order);

  calibrate_order_frame(in_s, in_e, in_col, in_f, out_s, params.inputr, params.debug, rows_per_order);
  SCSEPI();
  return 0;
}
