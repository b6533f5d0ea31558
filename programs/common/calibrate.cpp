// The extinction correction and the flux calibration of one row.
#include <cmath>

#include "programs/common/flux.h"
#include "programs/common/run.h"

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
    double value = e[j] * counts[j] * gain / (static_cast<double>(step) * exptime) / response[j];
    out[j] = static_cast<float>(value);
  }
}

void check_step_and_exposure(const char *frame, float step, float exptime) {
  if (step == 0.0f) refuse_input(frame, "STEP(1) is zero");
  if (!std::isfinite(step)) refuse_input(frame, "STEP(1) is not a finite number");
  if (exptime == 0.0f) refuse_input("INPUTR(4)", "the exposure time is zero");
}
