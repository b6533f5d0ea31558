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
#include "programs/common/flux.h"
#include "programs/common/run.h"
#include "programs/declarations.h"

int main() {
  start_program(&fluxapply_declaration);

  char in_s[64], in_e[64], in_col[64], in_f[64], out_s[64];
  const NameKeyword names[] = {
      {"IN_S", in_s}, {"IN_E", in_e}, {"IN_COL", in_col}, {"IN_F", in_f}, {"OUT_S", out_s}};
  ParameterKeywords params;
  read_program_keywords(names, 5, &params);
  char in_v[64], out_v[64];
  read_variance_keywords(in_v, out_v);
  // OUT_S may replace IN_S, and OUT_V IN_V: a frame is written whole before
  // it moves into place.
  const FileKeyword files[] = {{"IN_E", in_e, 0}, {"IN_F", in_f, 0}, {"OUT_S", out_s, 1}, {"OUT_V", out_v, 1}};
  refuse_shared_outputs(files, *out_v != '\0' ? 4 : 3);
  // Each result may replace its own input, not the other's.
  const FileKeyword spectrum[] = {{"IN_S", in_s, 0}, {"OUT_V", out_v, 1}};
  const FileKeyword variance[] = {{"IN_V", in_v, 0}, {"OUT_S", out_s, 1}};
  if (*out_v != '\0') refuse_shared_outputs(spectrum, 2);
  if (*in_v != '\0') refuse_shared_outputs(variance, 2);

  const CalibrationFiles frames = {in_s, in_e, in_col, in_f, out_s, in_v, out_v};
  calibrate_order_frame(&frames, params.inputr, params.debug, 1);
  SCSEPI();
  return 0;
}
