/*
 * night_bench -- a whole night through the chain at 4096 x 4096 pixels and
 * 70 orders, against the time of one plain CFITSIO read of every frame.
 *
 *   night_bench BINDIR [WORKDIR]
 *
 * The night: a flat, a thorium-argon lamp, the standard star and 20
 * exposures of the object (one generated frame, linked under 20 names),
 * drawn as the sample's raw frames are.  The chain, as tools/chain.sh runs
 * it: ordertrace on the flat; identify and arcsolve on the lamp; extract,
 * rebin and fluxgain on the star; extract, rebin (with variance) and
 * fluxapply (with variance) on each object.  Each program runs in a child
 * as tembrix runs it; the night is run twice and each step's better time
 * counts.  The floor: one plain read of every frame of the night (23
 * reads, best of three).  Goal: the night within 2.5 times the floor.
 */
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "tools/sample/flux_sample.h"
#include "tools/sample/identify_sample.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

namespace {

const int kObjects = 20;



std::string object_name(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "object_%02d", k);
  return name;
}

// The night's frames and every keyword file of the chain, written into dir.
void write_night(const std::string& dir) {
  lamp::Design design = bench::large_design();
  design.lines_per_order = 60;
  const lamp::Sample lamp = lamp::make(design);
  lamp::write_inputs(lamp, dir);
  bench::write_text(dir + "/identify.keys", identify_sample::keyword_text(lamp, identify_sample::true_prior(lamp)));
  bench::write_text(dir + "/arcsolve_night.keys", lamp::keyword_text(lamp, lamp::Names()) + "IN_T = identified\nDEBUG = 0\n");
  const raw_sample::Design raw;
  for (int which : {0, 1, 2}) {
    const raw_sample::Frame f = raw_sample::make_frame(lamp, raw_sample::sample_sources(), raw, which);
    raw_sample::write_frame(design, f, dir + "/" + f.name + ".fits");
  }
  // The star's flux and the extinction tables (with the flux sample's
  // frames, which the night does not use).
  flux_sample::write(raw_sample::sample_sources(), flux_sample::orders_of(lamp, 0.04), dir);
  for (int k = 1; k <= kObjects; ++k) {
    const std::string name = dir + "/" + object_name(k) + ".fits";
    unlink(name.c_str());
    if (link((dir + "/object_raw.fits").c_str(), name.c_str()) != 0) std::_Exit(5);
  }
  char text[1024];
  bench::write_text(dir + "/trace.keys", "IN_F = flat\nOUT_T = orders\nORDER1 = 80\nORDER_STEP = 1\n");
  const std::string detector = "GAIN = 2\nRON = 4\nIN_O = orders\n";
  bench::write_text(dir + "/extract_star.keys", detector + "IN_S = star_raw\nOUT_S = star_ext\nOUT_V = star_ext_var\n");
  bench::write_text(dir + "/rebin_star.keys",
             "IN_S = star_ext\nIN_V = star_ext_var\nIN_T = identified\nOUT_S = star_rebin\nOUT_V = star_rebin_var\n"
             "WSTEP = 0.04\n");
  std::snprintf(text, sizeof text,
                "IN_S = star_rebin\nIN_F = star_flux\nIN_E = extinction\nIN_COL = EXTINCTION\nOUT_F = response\n"
                "OUT_P = photon\nINPUTI = 9\nINPUTR = %g, 2, 500000, %g\n",
                raw.star_airmass, raw.star_exptime);
  bench::write_text(dir + "/fluxgain_star.keys", text);
  for (int k = 1; k <= kObjects; ++k) {
    const std::string o = object_name(k);
    bench::write_text(dir + "/extract_" + o + ".keys",
               detector + "IN_S = " + o + "\nOUT_S = " + o + "_ext\nOUT_V = " + o + "_ext_var\n");
    bench::write_text(dir + "/rebin_" + o + ".keys", "IN_S = " + o + "_ext\nIN_V = " + o + "_ext_var\nIN_T = identified\n" +
                                                  "OUT_S = " + o + "_rebin\nOUT_V = " + o + "_rebin_var\nWSTEP = 0.04\n");
    std::snprintf(text, sizeof text,
                  "IN_S = %s_rebin\nIN_V = %s_rebin_var\nIN_F = response\nIN_E = extinction\nIN_COL = EXTINCTION\n"
                  "OUT_S = %s_cal\nOUT_V = %s_cal_var\nINPUTR = %g, 2, 0, %g\n",
                  o.c_str(), o.c_str(), o.c_str(), o.c_str(), raw.object_airmass, raw.object_exptime);
    bench::write_text(dir + "/fluxapply_" + o + ".keys", text);
  }
}

// One step of the chain: a program and its keyword files, run in turn.
struct Step {
  std::string label, program;
  std::vector<std::string> keys;
  double seconds = 1e30, peak_mb = 0.0;
};

std::vector<Step> night_steps() {
  std::vector<Step> steps = {{"ordertrace (flat)", "ordertrace", {"trace"}},
                             {"identify (lamp)", "identify", {"identify"}},
                             {"arcsolve (lamp)", "arcsolve", {"arcsolve_night"}},
                             {"extract (star, 20 objects)", "extract", {"extract_star"}},
                             {"rebin (star, 20 objects)", "rebin", {"rebin_star"}},
                             {"fluxgain (star)", "fluxgain", {"fluxgain_star"}},
                             {"fluxapply (20 objects)", "fluxapply", {}}};
  for (int k = 1; k <= kObjects; ++k) {
    steps[3].keys.push_back("extract_" + object_name(k));
    steps[4].keys.push_back("rebin_" + object_name(k));
    steps[6].keys.push_back("fluxapply_" + object_name(k));
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: night_bench BINDIR [WORKDIR]\n");
    return 2;
  }
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tembrix-night-bench";
  mkdir(dir.c_str(), 0755);
  // The programs start in dir: their folder as an absolute path.
  char* absolute = realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::fprintf(stderr, "night_bench: %s: no such folder\n", argv[1]);
    return 2;
  }
  const std::string bin = absolute;
  std::free(absolute);
  std::printf("generating a night of 4096 x 4096 frames of 70 orders in %s: flat, lamp, star, %d objects\n",
              dir.c_str(), kObjects);
  // In a child: a forked benchmark run would carry the generator's memory.
  bench::measure(1, [&] { write_night(dir); });

  std::vector<std::string> frames = {"flat", "lamp", "star_raw"};
  for (int k = 1; k <= kObjects; ++k) frames.push_back(object_name(k));
  const long npix = 4096L * 4096L;
  const bench::Measure floor = bench::measure(3, [&] {
    for (const std::string& f : frames) bench::plain_read(dir + "/" + f + ".fits", npix);
  });

  std::vector<Step> steps = night_steps();
  for (int night = 0; night < 2; ++night) {
    for (Step& s : steps) {
      double seconds = 0.0, peak = 0.0;
      for (const std::string& k : s.keys) {
        const bench::Measure m = bench::measure(1, [&] { bench::run_program(bin + "/" + s.program, dir, dir + "/" + k + ".keys"); });
        seconds += m.seconds;
        peak = std::fmax(peak, m.peak_mb);
      }
      s.seconds = std::fmin(s.seconds, seconds);
      s.peak_mb = std::fmax(s.peak_mb, peak);
    }
  }

  double total = 0.0;
  std::printf("\n%-30s %5s %9s %9s %10s\n", "step", "runs", "seconds", "per run", "peak MB");
  for (const Step& s : steps) {
    total += s.seconds;
    std::printf("%-30s %5zu %9.3f %9.3f %10.1f\n", s.label.c_str(), s.keys.size(), s.seconds,
                s.seconds / s.keys.size(), s.peak_mb);
  }
  std::printf("%-30s %5s %9.3f\n", "the night", "", total);
  std::printf("%-30s %5zu %9.3f %9.3f %10.1f\n", "floor: a plain read of each", frames.size(), floor.seconds,
              floor.seconds / frames.size(), floor.peak_mb);
  const double ratio = total / floor.seconds;
  std::printf("the night: %.1f times the floor (goal 2.5): %s\n", ratio, ratio <= 2.5 ? "ok" : "SLOW");
  return 0;
}
