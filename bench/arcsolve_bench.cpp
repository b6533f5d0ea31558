/*
 * arcsolve_bench -- speed and memory of arcsolve on a large generated lamp
 * frame, against reading the same frame with CFITSIO alone.
 *
 *   arcsolve_bench BINDIR [WORKDIR]
 *
 * The frame: 4096 x 4096 pixels, 70 orders, several thousand catalogue
 * lines; the run: the guess pass, six radius passes from radius 9 and the
 * slit pass at five offsets.  Best of three runs each.  Targets: within 3
 * times the plain read, peak memory under 1.5 times the frame plus 50 MB.
 */
#include <fitsio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "tools/sample/lamp.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: arcsolve_bench BINDIR [WORKDIR]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tembrix-arcsolve-bench";
  mkdir(dir.c_str(), 0755);

  lamp::Design design = bench::large_design();
  design.lines_per_order = 60;
  std::printf("generating a %d x %d lamp frame of %d orders in %s\n", design.npix1, design.npix2,
              design.norders, dir.c_str());
  const std::string keys = dir + "/bench.keys";
  {
    // Released before the runs: a forked child would carry it along.
    const lamp::Sample sample = lamp::make(design);
    lamp::write_inputs(sample, dir);
    // Six radius passes from radius 9: the last measures with radius 4.
    std::string text = lamp::keyword_text(sample, lamp::Names());
    text += "INPUTI = 1, 2, -4, 4, 0, 6, 9, 0\nDEBUG = 0\n";
    std::FILE* f = std::fopen(keys.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::printf("%zu catalogue lines, %zu drawn in the frame, %zu in the line table\n",
                sample.catalogue.size(), sample.drawn.size(), sample.identified.size());
  }

  const long npix = static_cast<long>(design.npix1) * design.npix2;
  const double frame_mb = npix * 4.0 / (1024.0 * 1024.0);
  const int runs = 3;
  bench::Measure read = bench::measure(runs, [&] { bench::plain_read(dir + "/lamp.fits", npix); });
  bench::Measure run = bench::measure(runs, [&] { bench::run_program(bin + "/arcsolve", dir, keys); });

  const double ratio = run.seconds / read.seconds, memory_limit = 1.5 * frame_mb + 50.0;
  std::printf("\n%-30s %8.3f s %8.1f MB\n", "plain CFITSIO read", read.seconds, read.peak_mb);
  std::printf("%-30s %8.3f s %8.1f MB\n", "arcsolve", run.seconds, run.peak_mb);
  std::printf("time:   %.1f times the read (target 3): %s\n", ratio, ratio <= 3.0 ? "ok" : "SLOW");
  std::printf("memory: %.1f MB for a frame of %.1f MB (target %.1f MB): %s\n", run.peak_mb, frame_mb,
              memory_limit, run.peak_mb <= memory_limit ? "ok" : "OVER");
  return 0;
}
