// What identify needs of the lamp sample beyond the lamp itself: the
// prior a user of the sample's spectrograph would give (m lambda at the
// centre column and its change per pixel there), identify's keyword file,
// the order table of the true traces, and the sample's own lamp exposure.
#pragma once

#include <string>

#include "tools/sample/lamp.h"

namespace identify_sample {

// The prior of the lamp's spectrograph, from its true solution: m lambda
// at the frame's centre column (x = (npix1 + 1) / 2) and its change per
// pixel there (from x - 1/2 to x + 1/2), in the middle of the order range
// (m = first_order + (norders - 1) / 2), where the grating equation's
// constant and the dispersion are quoted.
struct Prior {
  double mlambda, dispersion;
};
Prior true_prior(const lamp::Sample& sample);

// identify's keyword file for the sample with the given prior: the lamp
// (lamp), the order table ordertrace writes from the flat (orders), the
// catalogue (thar), the output identified, the prior, gain and read noise.
std::string keyword_text(const lamp::Sample& sample, const Prior& prior);

// Writes identify.keys with the true prior into dir.
void write_keywords(const lamp::Sample& sample, const std::string& dir);

// Writes the order table of the design's true traces (every order over the
// whole width, the slit's edges half the slit's height about the trace)
// as path, in the layout ordertrace writes; for the benchmark, whose
// frames have no flat.
void write_true_orders(const lamp::Design& design, const std::string& path);

// The sample's lamp exposure as tembrix_sample make writes it (the ThAr
// list of tools/sample/data, the default seed, with noise), made once per
// process.
const lamp::Sample& sample_lamp_exposure();

}  // namespace identify_sample
