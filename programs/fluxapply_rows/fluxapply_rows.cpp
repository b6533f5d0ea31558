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
#include "programs/common/echelle.h"

int main() {
  start_program("fluxapply_rows");

  char in_s[64], in_f[64], in_e[64], in_col[64], out_s[64];
  read_name_keyword("IN_S", in_s);
  read_name_keyword("IN_F", in_f);
  read_name_keyword("IN_E", in_e);
  read_name_keyword("IN_COL", in_col);
  read_name_keyword("OUT_S", out_s);
  int inputi[8], debug;
  float inputr[8];
  double inputd[8];
  read_parameter_keywords(inputi, inputr, inputd, &debug);
  const int rows_per_order = inputi[1] - inputi[0] + 1;
  if (rows_per_order < 1)
    refuse_input("INPUTI", "rows per order INPUTI(2) - INPUTI(1) + 1 = %d, must be at least 1",
                 rows_per_order);

  calibrate_order_frame(in_s, in_e, in_col, in_f, out_s, inputr, debug, rows_per_order);
  SCSEPI();
  return 0;
}
