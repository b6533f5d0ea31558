/*
 * tembrix_sample -- a generated echelle observation for trying the suite,
 * and a check of flux-calibrated results against the truth it was made
 * from.
 *
 *   tembrix_sample make DIR [--seed N] [--data DATA]
 *       writes the sample into DIR: a thorium-argon lamp exposure for
 *       arcsolve with its line table, catalogue, keywords and truth, a
 *       standard star and an object in the lamp's orders for fluxgain,
 *       fluxapply and fluxapply_rows, and the raw frames of the same
 *       spectrograph (flat field, standard star, object and a faint copy
 *       of the object) with their truth, for ordertrace and extract,
 *       and identify's keywords with the spectrograph's true prior
 *   tembrix_sample lamp DIR [large] [--seed N] [--data DATA]
 *       the lamp exposure alone (large: 4096 x 4096 pixels, 70 orders)
 *   tembrix_sample raw DIR [large] [--seed N] [--data DATA]
 *       the raw frames alone, on the lamp's spectrograph
 *   tembrix_sample detector DIR [large] [--seed N] [--data DATA]
 *       the raw frames of a detector with a bias level of 300 counts and a
 *       1% pixel-to-pixel sensitivity pattern, its flats four times as
 *       bright, with five biases (bias_1 ..) and five flats (flat_1 ..)
 *       and their lists for combine
 *   tembrix_sample check DIR FRAME
 *       compares a flux-calibrated object frame with the object's true
 *       flux; exit status 0 when every pixel lies within 2 per cent
 *   tembrix_sample chain DIR OBJECT OBJECT_2D FAINT FAINT_SUM [MERGED]
 *       the figures of the whole chain on the raw frames against their
 *       truth (chain_figures.h): the calibrated object with the 3D and the
 *       2D solution, the faint copy by optimal extraction and by the sum,
 *       and merge's spectrum of the object (frames in DIR, each with
 *       NAME_var beside it); exit status 0 when every target is met
 *
 * DATA is the folder of the published tables the sample is drawn from
 * (tools/sample/data, its README gives their origin).  The lamp: 2048 x
 * 2048 pixels, 36 orders (85 to 120, 4400-6300 A) on curved traces, a slit
 * image 13 rows high with a tilt of 0.04 pixel per row, photon and read
 * noise (gain 2, read noise 4 electrons).  The flux sample holds the same
 * orders rebinned to 0.04 A per pixel.  The raw frames (raw_frames.h) show
 * the same orders, and the cut ones at the frame's edges, as a flat lamp,
 * Feige 34 and the object would on the detector, with sky, scattered
 * light and cosmic rays.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/sample/chain_figures.h"
#include "tools/sample/sample_data.h"
#include "tools/sample/flux_sample.h"
#include "tools/sample/identify_sample.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

namespace {

const double kFluxStep = 0.04;  // angstrom per pixel of the extracted spectra

struct Options {
  std::string mode, dir, frame, data = sample_data::folder();
  std::vector<std::string> frames;
  bool large = false;
  unsigned long seed = lamp::Design().seed;
};

bool parse(int argc, char** argv, Options* o) {
  std::vector<std::string> words;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if ((a == "--seed" || a == "--data") && k + 1 < argc) {
      const std::string value = argv[++k];
      if (a == "--data") {
        o->data = value;
        continue;
      }
      char* end = nullptr;
      o->seed = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || value[0] == '-') return false;
    } else {
      words.push_back(a);
    }
  }
  if (words.size() < 2) return false;
  o->mode = words[0];
  o->dir = words[1];
  if (o->mode == "make") return words.size() == 2;
  if (o->mode == "chain") {
    o->frames.assign(words.begin() + 2, words.end());
    return o->frames.size() == 4 || o->frames.size() == 5;
  }
  if (o->mode == "check") {
    if (words.size() != 3) return false;
    o->frame = words[2];
    return true;
  }
  if (o->mode == "lamp" || o->mode == "raw" || o->mode == "detector") {
    o->large = words.size() == 3 && words[2] == "large";
    return words.size() == 2 || o->large;
  }
  return false;
}

lamp::Design lamp_design(const Options& o) {
  lamp::Design design;
  design.seed = o.seed;
  design.wavelengths = flux_sample::lamp_wavelengths(o.data);
  if (o.large) {
    design.npix1 = design.npix2 = 4096;
    design.norders = 70;
    design.first_order = 80;
  }
  return design;
}

lamp::Sample make_lamp(const Options& o) {
  lamp::Sample sample = lamp::make(lamp_design(o));
  lamp::write_inputs(sample, o.dir);
  std::printf(
      "lamp written to %s: lamp, lines, thar, arcsolve.keys, lamp_truth.txt (%zu catalogue lines, %zu in "
      "the frame, %zu identified)\n",
      o.dir.c_str(), sample.catalogue.size(), sample.drawn.size(), sample.identified.size());
  return sample;
}

// The raw frames need the lamp's dispersion only, not its frame; a
// detector's adds its calibration frames.
void write_raw(const Options& o, const lamp::Sample& lamp, bool detector = false) {
  raw_sample::Design design;
  design.seed = o.seed + 1;
  if (detector) {
    design.bias_level = 300.0;
    design.sensitivity = 0.01;
    design.flat_level *= 4.0;
  }
  const flux_sample::Sources sources = flux_sample::read_sources(o.data);
  std::string names;
  for (const std::string& n : raw_sample::write(lamp, sources, design, o.dir)) names += (names.empty() ? "" : ", ") + n;
  if (detector)
    for (const std::string& n : raw_sample::write_calibrations(lamp, sources, design, o.dir, 5, 5)) names += ", " + n;
  std::printf("raw frames written to %s: %s\n", o.dir.c_str(), names.c_str());
}

int run(const Options& o) {
  if (o.mode == "check") return flux_sample::check(o.dir + "/" + o.frame);
  if (o.mode == "chain")
    return chain_figures::chain_report(o.dir, o.frames[0], o.frames[1], o.frames[2], o.frames[3], true,
                                       o.frames.size() == 5 ? o.frames[4] : "")
                   .met
               ? 0
               : 1;
  if (o.mode == "raw" || o.mode == "detector") {
    lamp::Design design = lamp_design(o);
    design.noise = false;
    write_raw(o, lamp::make(design), o.mode == "detector");
    return 0;
  }
  const lamp::Sample sample = make_lamp(o);
  if (o.mode == "make") {
    write_raw(o, sample);
    identify_sample::write_keywords(sample, o.dir);
    std::printf("identify.keys written to %s: the true prior, for identify on the lamp and ordertrace's orders\n",
                o.dir.c_str());
    flux_sample::write(flux_sample::read_sources(o.data), flux_sample::orders_of(sample, kFluxStep), o.dir);
    std::printf(
        "flux sample written to %s: star, object, object_rows, response, object_true, star_flux, "
        "extinction and their keyword files\n",
        o.dir.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tembrix_sample make DIR [--seed N] [--data DATA]\n"
                 "       tembrix_sample lamp DIR [large] [--seed N] [--data DATA]\n"
                 "       tembrix_sample raw DIR [large] [--seed N] [--data DATA]\n"
                 "       tembrix_sample detector DIR [large] [--seed N] [--data DATA]\n"
                 "       tembrix_sample check DIR FRAME\n"
                 "       tembrix_sample chain DIR OBJECT OBJECT_2D FAINT FAINT_SUM [MERGED]\n");
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tembrix_sample: %s\n", e.what());
    return 2;
  }
}
