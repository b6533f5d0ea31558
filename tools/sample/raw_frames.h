// Raw frames of the lamp's spectrograph, with the truth they were drawn
// from: a flat field, a standard star, an object and a faint copy of the
// object, for ordertrace's and extract's tests, their benchmark and the
// sample.
//
// Every frame is the light of its sources mapped onto the detector:
//   - along x through the lamp's true dispersion (lamp.h), a pixel at slit
//     offset s (rows from the trace) collecting the light that falls
//     between x - 1/2 - tilt s and x + 1/2 - tilt s, integrated over that
//     span (the spectrograph's line-spread function, a Gaussian of the
//     lamp's sigma, is folded into the spectra);
//   - across it, a source that fills the slit (the flat's lamp, the sky)
//     with the slit's profile of the lamp frame (integrated over each
//     row, where the lamp frame takes its value at the row's centre), a
//     point source (star,
//     object) with a Gaussian seeing profile at its offset, cut by the
//     slit's edges and normalised over the slit, integrated over each row;
// then a smooth surface of scattered light, photon and read noise and
// cosmic-ray hits.  A detector may add a bias level and a pixel-to-pixel
// sensitivity pattern (off by default): each pixel's light is multiplied
// by its sensitivity before the noise, and the bias level added after it.  The star's and the object's counts follow the flux
// sample's calibration model (flux_sample.h): for a flux density f
// (1e-16 erg cm-2 s-1 A-1) in an order of true response R,
//   counts per A = R * t * 1e-16 * f / (10^(X k / 2.5) * gain),
// with t the exposure time, X the air mass and k the extinction; the sky
// alike without extinction.  Orders are rendered wherever their slit
// touches the frame, also the one below the lamp's first order and the one
// above its last, which the frame's edges cut.
#pragma once

#include <string>
#include <vector>

#include "tools/sample/flux_sample.h"
#include "tools/sample/lamp.h"

namespace raw_sample {

struct Design {
  double object_offset = 2.5, object_sigma = 1.1;  // rows from the trace; seeing sigma, rows
  double star_offset = -1.5, star_sigma = 1.3;
  double object_exptime = 3600.0, object_airmass = 1.35;
  double star_exptime = 1200.0, star_airmass = 1.2;
  double faint_factor = 1e-3;                      // the faint copy's exposure time over the object's
  double flat_exptime = 20.0;
  double flat_level = 5000.0;                      // counts per pixel at the blaze peak of the faintest lamp order
  double lamp_temperature = 2300.0;                // K: the flat lamp's colour
  double sky_level = 0.8;                          // sky continuum per row, 1e-16 erg cm-2 s-1 A-1
  double scattered = 0.015;                        // scattered light over the orders' typical peak
  double cosmics_per_hour = 1500.0;                // hits on a 2048 x 2048 frame
  bool sky = true;                                 // the star's and the object's frames show the sky
  unsigned long seed = 20261217;
  bool noise = true;
  // The detector's calibration: a bias level (counts) in every frame, and
  // each pixel's sensitivity 1 + sensitivity * a normal deviate, the same
  // pattern in every frame (drawn from detector_seed).  0: none.
  double bias_level = 0.0, sensitivity = 0.0;
  unsigned long detector_seed = 20261218;
};

// A sky emission line: its wavelength (A) and flux per row of the slit
// (1e-16 erg cm-2 s-1).
struct SkyLine {
  double lambda, flux;
};
const std::vector<SkyLine>& sky_lines();

// One pixel a cosmic ray hit, in world coordinates (START 1, STEP 1), and
// the counts it left.
struct Cosmic {
  int x, y;
  double counts;
};

// One raw frame and its truth.
struct Frame {
  std::string name;                // file name without .fits
  std::string ident, kind;         // IDENT; "flat", "standard" or "object"
  double exptime = 0.0, airmass = 0.0;
  double offset = 0.0, sigma = 0.0;  // point sources: the true slit offset and seeing sigma, rows
  std::vector<std::string> cards;  // header cards beyond the geometry
  std::vector<float> pixels;       // npix1 * npix2
  // Point sources: per lamp order (first_order upward) and column, the
  // source's counts summed over the slit, without noise, sky, scattered
  // light or cosmic rays; norders * npix1.
  std::vector<float> truth;
  std::vector<Cosmic> cosmics;
};

// The frames of the design on the lamp's spectrograph, one at a time:
// which is 0 flat, 1 standard star, 2 object, 3 faint copy.  The same
// lamp, sources and design give the same frame bit for bit.
Frame make_frame(const lamp::Sample& lamp, const flux_sample::Sources& sources, const Design& design, int which);
constexpr int kFrames = 4;

// The detector's pixel-to-pixel sensitivity pattern, npix1 * npix2 values
// about 1 (all 1 when the design has none).
std::vector<float> sensitivity_pattern(const lamp::Design& lamp, const Design& design);

// A bias frame k (from 1) of the detector: the design's bias level and
// read noise, named bias_k.
Frame make_bias(const lamp::Design& lamp, const Design& design, int k);

// Flat field k (from 1): the flat of make_frame with its own noise and no
// cosmic-ray hits differing from frame to frame, named flat_k.
Frame make_flat(const lamp::Sample& lamp, const flux_sample::Sources& sources, const Design& design, int k);

// Writes the detector's calibration frames into dir: biases bias_1 ..
// bias_nbias and flats flat_1 .. flat_nflat, and the lists biases.list and
// flats.list that combine reads.  Returns the names written.
std::vector<std::string> write_calibrations(const lamp::Sample& lamp, const flux_sample::Sources& sources,
                                            const Design& design, const std::string& dir, int nbias, int nflat);

// The flat lamp's relative spectrum at lambda: a black body of the
// design's temperature, 1 at 5500 A.
double lamp_colour(const Design& design, double lambda);

// Writes a frame as the file path, with its header cards.
void write_frame(const lamp::Design& design, const Frame& frame, const std::string& path);

// The sample's spectrograph (the lamp's design, without its noise) and
// the published tables of tools/sample/data, made once per process: what
// the tests of the programs draw their frames from.
const lamp::Sample& sample_lamp();
const flux_sample::Sources& sample_sources();

// Writes the four frames (flat, star_raw, object_raw, faint_raw), the
// point sources' truth (NAME_true: one row per lamp order, descriptors
// ORDER, SLITOFF, FWHM; NAME_cosmics: columns X, Y, COUNTS), the text
// truth raw_truth.txt and the keyword files ordertrace.keys and
// extract.keys into dir.  Returns the names written, for a summary line.
std::vector<std::string> write(const lamp::Sample& lamp, const flux_sample::Sources& sources, const Design& design,
                               const std::string& dir);

}  // namespace raw_sample
