/*
 * extract_bench -- speed and memory of extract on a large generated raw
 * frame, against reading the same frame with CFITSIO alone.
 *
 *   extract_bench BINDIR [WORKDIR]
 *
 * The frame: the sample's object on a spectrograph of 4096 x 4096 pixels
 * and 70 orders, with its sky, scattered light, noise and cosmic rays; the
 * orders traced by ordertrace on the matching flat (not timed).  Best of
 * three runs each: extract in optimal mode (the default) and, for
 * comparison, as a plain sum.  Targets: optimal extraction within 3 times
 * the plain read, peak memory under 1.5 times the frame plus 100 MB.
 */
#include <fitsio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: extract_bench BINDIR [WORKDIR]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tembrix-extract-bench";
  mkdir(dir.c_str(), 0755);

  lamp::Design design = bench::large_design();
  design.noise = false;
  std::printf("generating a %d x %d flat and object frame of %d orders in %s\n", design.npix1, design.npix2,
              design.norders, dir.c_str());
  {
    // Released before the runs: a forked child would carry it along.
    const lamp::Sample lamp = lamp::make(design);
    for (int which : {0, 2}) {
      const raw_sample::Frame f =
          raw_sample::make_frame(lamp, raw_sample::sample_sources(), raw_sample::Design(), which);
      raw_sample::write_frame(design, f, dir + "/" + f.name + ".fits");
    }
  }
  bench::write_text(dir + "/trace.keys", "IN_F = flat\nOUT_T = orders\nORDER1 = 80\nORDER_STEP = 1\n");
  const std::string base = "IN_S = object_raw\nIN_O = orders\nOUT_S = spectra\nOUT_V = variance\nGAIN = 2\nRON = 4\n";
  bench::write_text(dir + "/optimal.keys", base);
  bench::write_text(dir + "/sum.keys", base + "METHOD = sum\n");
  bench::measure(1, [&] { bench::run_program(bin + "/ordertrace", dir, dir + "/trace.keys"); });

  const long npix = static_cast<long>(design.npix1) * design.npix2;
  const double frame_mb = npix * 4.0 / (1024.0 * 1024.0);
  const int runs = 3;
  const bench::Measure read = bench::measure(runs, [&] { bench::plain_read(dir + "/object_raw.fits", npix); });
  const bench::Measure optimal =
      bench::measure(runs, [&] { bench::run_program(bin + "/extract", dir, dir + "/optimal.keys"); });
  const bench::Measure sum = bench::measure(runs, [&] { bench::run_program(bin + "/extract", dir, dir + "/sum.keys"); });

  const double ratio = optimal.seconds / read.seconds, memory_limit = 1.5 * frame_mb + 100.0;
  std::printf("\n%-30s %8.3f s %8.1f MB\n", "plain CFITSIO read", read.seconds, read.peak_mb);
  std::printf("%-30s %8.3f s %8.1f MB\n", "extract, optimal", optimal.seconds, optimal.peak_mb);
  std::printf("%-30s %8.3f s %8.1f MB\n", "extract, sum", sum.seconds, sum.peak_mb);
  std::printf("time:   %.1f times the read (target 3): %s\n", ratio, ratio <= 3.0 ? "ok" : "SLOW");
  std::printf("memory: %.1f MB for a frame of %.1f MB (target %.1f MB): %s\n", optimal.peak_mb, frame_mb, memory_limit,
              optimal.peak_mb <= memory_limit ? "ok" : "OVER");
  return 0;
}
