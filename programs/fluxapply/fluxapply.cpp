/*
 * fluxapply -- flux calibration of an extracted echelle spectrum.
 *
 * Keywords: IN_S (spectrum, one row per order), IN_E and IN_COL (extinction
 * table and its column), IN_F (flux response, as fluxgain writes it), OUT_S
 * (calibrated frame); INPUTR(1) air mass, (2) detector gain, (4) exposure
 * time; DEBUG.
 *
 * Every valid pixel is corrected for extinction, gain, exposure time and
 * wavelength step and divided by the response; pixels from NPTOT on are
 * 0.0.  The frames are read and written one row at a time.
 */
#include "env/tembrix.h"
#include "programs/common/echelle.h"

int main() {
  start_program("fluxapply");

  char in_s[64], in_e[64], in_col[64], in_f[64], out_s[64];
  read_name_keyword("IN_S", in_s);
  read_name_keyword("IN_E", in_e);
  read_name_keyword("IN_COL", in_col);
  read_name_keyword("IN_F", in_f);
  read_name_keyword("OUT_S", out_s);
  int inputi[8], debug;
  float inputr[8];
  double inputd[8];
  read_parameter_keywords(inputi, inputr, inputd, &debug);

  calibrate_order_frame(in_s, in_e, in_col, in_f, out_s, inputr, debug, 1);
  SCSEPI();
  return 0;
}
