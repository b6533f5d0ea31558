// The extinction correction and the flux calibration of one row.
#include <cmath>
#include <cstdio>

#include "env/tembrix.h"

#include "programs/common/flux.h"
#include "programs/common/run.h"

// Each factor is computed in double and rounded to float before being stored back into the double
// array, so the row calibration sees float precision; for example air mass 1.5 and k = 0.2 give
// 10^0.12, about 1.318.
void extinction_factors(float airmass, double *k, int n) {
  for (int j = 0; j < n; ++j) k[j] = static_cast<float>(std::pow(10.0, airmass * k[j] / 2.5));
}

void calibrate_row(const float *counts, const float *response, const double *e, int n,
                   float gain, float step, float exptime, float *out) {
  for (int j = 0; j < n; ++j) {
    // A zero response, or one that is not a number, carries no calibration.
    if (!(std::fabs(response[j]) > 0.0f)) {
      out[j] = 0.0f;
      continue;
    }
    // e[j] is a double, so the product is formed in double from the first multiplication; for
    // example e 1.3, counts 1000, gain 2, step 0.05, exptime 100 and response 10 give 2600 / 5 /
    // 10 = 52.
    double value = e[j] * counts[j] * gain / (static_cast<double>(step) * exptime) / response[j];
    out[j] = static_cast<float>(value);
  }
}

void calibrate_variance_row(const float *var, const float *response, const double *e, int n, float gain,
                            float step, float exptime, float *out) {
  for (int j = 0; j < n; ++j) {
    if (!(std::fabs(response[j]) > 0.0f)) {
      out[j] = 0.0f;
      continue;
    }
    const double factor = e[j] * gain / (static_cast<double>(step) * exptime) / response[j];
    // The variance scales by the square of the factor applied to the counts, so out[j] stays the
    // variance of the value calibrate_row gives.
    out[j] = static_cast<float>(var[j] * factor * factor);
  }
}

void check_calibration_setup(int frame_id, const char *frame, float step, float exptime, float gain) {
  // The zero test comes first, so a NaN or infinite step reaches the finiteness test before the
  // sign test.
  if (step == 0.0f) refuse_input(frame, "STEP(1) is zero");
  if (!std::isfinite(step)) refuse_input(frame, "STEP(1) is not a finite number");
  if (step < 0.0f)
    refuse_input(frame, "STEP(1) = %g: wavelengths fall along a row, and every flux would come out negative",
                 static_cast<double>(step));
  if (exptime == 0.0f) refuse_input("INPUTR(4)", "the exposure time is zero");
  if (exptime < 0.0f)
    refuse_input("INPUTR(4)", "the exposure time %g is below 0", static_cast<double>(exptime));
  if (!(gain > 0.0f))
    refuse_input("INPUTR(2)", "the gain %g is not above 0 (electrons per count)", static_cast<double>(gain));
  double recorded;
  // The recorded value is compared after rounding to float, the type INPUTR(4) arrives in, so only
  // a difference that survives that rounding warns.
  if (tembrix_frame_number(frame_id, "EXPTIME", &recorded) && static_cast<float>(recorded) != exptime) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "warning: %s: its EXPTIME is %g s, INPUTR(4) gives %g s: the calibration uses INPUTR(4)", frame,
                  recorded, static_cast<double>(exptime));
    SCTPUT(text);
  }
}
