/*
 * identify_bench -- speed and memory of identify on a large generated lamp
 * frame, against arcsolve's run on the same frame.
 *
 *   identify_bench BINDIR [WORKDIR]
 *
 * The frame is arcsolve_bench's: 4096 x 4096 pixels, 70 orders, several
 * thousand catalogue lines; the order table holds the true traces.
 * identify starts from a prior off by +0.25% in MLAMBDA and +6% in
 * DISPERSION; arcsolve runs the guess pass, six radius passes from radius 9
 * and the slit pass from the sample's own line table.  Best of three runs
 * each.  Target: identify takes less time than arcsolve.
 */
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bench/measure.h"
#include "tools/sample/identify_sample.h"
#include "tools/sample/lamp.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: identify_bench BINDIR [WORKDIR]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tembrix-identify-bench";
  mkdir(dir.c_str(), 0755);

  lamp::Design design = bench::large_design();
  design.lines_per_order = 60;
  std::printf("generating a %d x %d lamp frame of %d orders in %s\n", design.npix1, design.npix2, design.norders,
              dir.c_str());
  const std::string arc_keys = dir + "/arcsolve_bench.keys", id_keys = dir + "/identify_bench.keys";
  {
    // Released before the runs: a forked child would carry it along.
    const lamp::Sample sample = lamp::make(design);
    lamp::write_inputs(sample, dir);
    identify_sample::write_true_orders(design, dir + "/orders.fits");
    bench::write_text(arc_keys, lamp::keyword_text(sample, lamp::Names()) + "INPUTI = 1, 2, -4, 4, 0, 6, 9, 0\nDEBUG = 0\n");
    identify_sample::Prior prior = identify_sample::true_prior(sample);
    prior.mlambda *= 1.0025;
    prior.dispersion *= 1.06;
    bench::write_text(id_keys, identify_sample::keyword_text(sample, prior));
    std::printf("%zu catalogue lines, %zu drawn in the frame, %zu in the sample's line table\n",
                sample.catalogue.size(), sample.drawn.size(), sample.identified.size());
  }

  const int runs = 3;
  bench::Measure identify = bench::measure(runs, [&] { bench::run_program(bin + "/identify", dir, id_keys); });
  bench::Measure arcsolve = bench::measure(runs, [&] { bench::run_program(bin + "/arcsolve", dir, arc_keys); });

  const double ratio = identify.seconds / arcsolve.seconds;
  std::printf("\n%-30s %8.3f s %8.1f MB\n", "identify", identify.seconds, identify.peak_mb);
  std::printf("%-30s %8.3f s %8.1f MB\n", "arcsolve", arcsolve.seconds, arcsolve.peak_mb);
  std::printf("time: identify takes %.2f of arcsolve's time (target below 1): %s\n", ratio,
              ratio < 1.0 ? "ok" : "SLOW");
  return 0;
}
