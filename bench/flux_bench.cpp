/*
 * flux_bench -- speed and memory of the flux programs against a plain
 * CFITSIO read-and-write of the same frames.
 *
 *   flux_bench BINDIR [WORKDIR]
 *
 * Generates a 4096 x 400 echelle frame (one row per order) and a
 * 4096 x 4000 frame (10 rows per order), a response frame and an
 * extinction table, then times, best of three runs each:
 *   - fluxapply on 4096 x 400 against reading the spectrum and the
 *     response and writing a frame of the same size with CFITSIO alone;
 *   - fluxapply_rows on 4096 x 4000 against the same plain copy of that
 *     frame;
 *   - fluxgain on 4096 x 400 against fluxapply;
 *   - the sliding running median of 400 rows of 4096 values (window 50, as
 *     the photon response uses) against a fresh lower median of every
 *     window, the way the smoothing was first defined.
 * Peak memory is the largest resident set of each child process.  Targets:
 * within 1.5 times the plain copy (fluxgain: within 1.5 times fluxapply),
 * peak memory under 20 MB and the same for 400 and 4000 rows.
 */
#include <fitsio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "env/tembrix.h"
#include "numkit/median/median.h"
#include "programs/common/tests/kit.h"
#include "programs/fluxgain/running_median.h"

namespace {

using bench::Measure;
using bench::measure;
using bench::run_program;

const int kNpix = 4096;
const double kStep = 0.02;

// The plain copy: every input row read with CFITSIO, one output frame of the
// input's size written row by row.
void plain_copy(const std::vector<std::string>& inputs, const std::string& output, long rows,
                long rows_per_order) {
  int status = 0;
  std::vector<fitsfile*> in(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) fits_open_file(&in[k], inputs[k].c_str(), READONLY, &status);
  fitsfile* out;
  remove(output.c_str());
  fits_create_file(&out, output.c_str(), &status);
  long naxes[2] = {kNpix, rows};
  fits_create_img(out, FLOAT_IMG, 2, naxes, &status);
  std::vector<float> row(kNpix), other(kNpix);
  for (long r = 0; r < rows; ++r) {
    long first = r * kNpix + 1;
    fits_read_img(in[0], TFLOAT, first, kNpix, nullptr, row.data(), nullptr, &status);
    // The response has one row per order, read once per order.
    for (size_t k = 1; k < in.size() && r % rows_per_order == 0; ++k)
      fits_read_img(in[k], TFLOAT, (r / rows_per_order) * kNpix + 1, kNpix, nullptr, other.data(),
                    nullptr, &status);
    fits_write_img(out, TFLOAT, first, kNpix, row.data(), &status);
  }
  fits_close_file(out, &status);
  for (auto* f : in) fits_close_file(f, &status);
  if (status) std::_Exit(4);
}

// The same reads and writes as the plain copy, through the environment:
// what a flux program costs apart from its arithmetic.
void environment_copy(const std::string& input, const std::string& response, const std::string& output,
                      int rows, int rows_per_order) {
  int in, resp, out, got;
  SCFOPN(input.c_str(), 10, 0, 1, &in);
  SCFOPN(response.c_str(), 10, 0, 1, &resp);
  SCFCRE(output.c_str(), 10, 1, 1, kNpix * rows, &out);
  std::vector<float> row(kNpix), other(kNpix);
  for (int r = 0; r < rows; ++r) {
    if (r % rows_per_order == 0) SCFGET(resp, (r / rows_per_order) * kNpix + 1, kNpix, &got, other.data());
    SCFGET(in, r * kNpix + 1, kNpix, &got, row.data());
    SCFPUT(out, r * kNpix + 1, kNpix, row.data());
  }
  for (const char* d : {"NAXIS", "NPIX", "START", "STEP", "WSTART", "NPTOT"}) SCDCOP(in, out, 4, d);
  SCDCOP(in, out, 3, nullptr);
  SCFCLO(out);
  SCFCLO(resp);
  SCFCLO(in);
}

void write_frame(const std::string& name, int rows, int rows_per_order, bool response) {
  const int orders = rows / rows_per_order;
  kit::Frame f;
  f.npix1 = kNpix;
  f.npix2 = rows;
  f.start[0] = 4000.0;
  f.step[0] = kStep;
  f.pixels.resize(static_cast<std::size_t>(kNpix) * rows);
  // Counts carry photon noise (a fixed pseudo-random sequence): over a
  // smoothing window it outweighs the slope of the continuum, as in a real
  // exposure.
  unsigned noise = 12345u;
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < kNpix; ++j) {
      noise = noise * 1664525u + 1013904223u;
      const float gauss_ish = ((noise >> 8) & 0xffff) / 32768.0f - 1.0f;
      f.pixels[static_cast<std::size_t>(r) * kNpix + j] =
          response ? 1e13f * (1.0f + 0.5f * std::sin(j * 1e-3f))
                   : 10000.0f + 5000.0f * std::cos(j * 2e-3f + r) + 100.0f * gauss_ish;
    }
  }
  f.nptot.assign(orders, kNpix);
  for (int o = 0; o < orders; ++o) f.wstart.push_back(4000.0 + 7.0 * o);
  kit::write_frame(name, f);
}

void write_table(const std::string& name, const char* ylabel, double scale) {
  int tid, xcol, ycol;
  TCTINI(name.c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "F8.2", "Angstroem", "lambda", &xcol);
  TCCINI(tid, 18, 1, "E18.8", "", ylabel, &ycol);
  for (int r = 1; r <= 200; ++r) {
    double l = 3000.0 + 40.0 * r, v = scale * (0.1 + 0.2 * std::pow(4000.0 / l, 4));
    TCEWRD(tid, r, xcol, &l);
    TCEWRD(tid, r, ycol, &v);
  }
  TCTCLO(tid);
}


void report(const char* what, const Measure& m, const Measure& base, const char* base_name) {
  double ratio = m.seconds / base.seconds;
  std::printf("%-34s %8.3f s %8.1f MB   %-22s %8.3f s   ratio %5.2f %s   memory %s\n", what,
              m.seconds, m.peak_mb, base_name, base.seconds, ratio, ratio <= 1.5 ? "ok " : "SLOW",
              m.peak_mb < 20.0 ? "ok" : "OVER 20 MB");
}

// The running median as first defined: one fresh sort per window.
void naive_running_median(const float* in, float* out, int n, int w) {
  const int h = w / 2;
  for (int i = h; i <= n - h - 1; ++i) out[i] = median_lower(w, in + i - h);
  for (int i = 0; i < h; ++i) out[i] = out[h];
  for (int i = n - h; i < n; ++i) out[i] = out[n - h - 1];
}

double time_smoothing(void (*smooth)(const float*, float*, int, int), std::vector<float>& out) {
  std::vector<float> row(kNpix);
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < 400; ++r) {
      for (int j = 0; j < kNpix; ++j) row[j] = 1e13f * (1.0f + 0.3f * std::sin(0.37f * j + r));
      smooth(row.data(), out.data() + static_cast<size_t>(r) * kNpix, kNpix, 50);
    }
    best = std::fmin(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: flux_bench BINDIR [WORKDIR]\n");
    return 2;
  }
  const std::string bin = argv[1];
  const std::string dir = argc > 2 ? argv[2] : "/tmp/tembrix-bench";
  mkdir(dir.c_str(), 0755);

  std::printf("generating frames in %s\n", dir.c_str());
  write_frame(dir + "/spec400.fits", 400, 1, false);
  write_frame(dir + "/spec4000.fits", 4000, 10, false);
  write_frame(dir + "/resp400.fits", 400, 1, true);
  write_table(dir + "/ext.fits", "EXT", 1.0);
  write_table(dir + "/flux.fits", "flux", 1000.0);
  const std::string params = "INPUTR = 1.2 1.0 5e5 600\nINPUTD = 0\nDEBUG = 0\n";
  bench::write_text(dir + "/apply.keys", "IN_S = spec400\nIN_E = ext\nIN_COL = EXT\nIN_F = resp400\n"
                                  "OUT_S = out400\nINPUTI = 0\n" + params);
  bench::write_text(dir + "/rows.keys", "IN_S = spec4000\nIN_F = resp400\nIN_E = ext\nIN_COL = EXT\n"
                                 "OUT_S = out4000\nINPUTI = 1 10\n" + params);
  bench::write_text(dir + "/gain.keys", "IN_S = spec400\nIN_F = flux\nIN_E = ext\nIN_COL = EXT\n"
                                 "OUT_F = gainf\nOUT_P = gainp\nINPUTI = 21\n" + params);

  const int runs = 3;
  Measure copy400 = measure(runs, [&] {
    plain_copy({dir + "/spec400.fits", dir + "/resp400.fits"}, dir + "/copy400.fits", 400, 1);
  });
  Measure copy4000 = measure(runs, [&] {
    plain_copy({dir + "/spec4000.fits", dir + "/resp400.fits"}, dir + "/copy4000.fits", 4000, 10);
  });
  Measure env400 = measure(runs, [&] {
    environment_copy(dir + "/spec400.fits", dir + "/resp400.fits", dir + "/envcopy400.fits", 400, 1);
  });
  Measure env4000 = measure(runs, [&] {
    environment_copy(dir + "/spec4000.fits", dir + "/resp400.fits", dir + "/envcopy4000.fits", 4000, 10);
  });
  Measure apply = measure(runs, [&] { run_program(bin + "/fluxapply", dir, dir + "/apply.keys"); });
  Measure rows = measure(runs, [&] { run_program(bin + "/fluxapply_rows", dir, dir + "/rows.keys"); });

  std::printf("\n%-34s %10s %11s   %-22s %10s\n", "run", "wall", "peak", "against", "wall");
  report("environment copy 4096 x 400", env400, copy400, "plain copy 4096 x 400");
  report("environment copy 4096 x 4000", env4000, copy4000, "plain copy 4096 x 4000");
  report("fluxapply 4096 x 400", apply, copy400, "plain copy 4096 x 400");
  report("fluxapply_rows 4096 x 4000", rows, copy4000, "plain copy 4096 x 4000");
  std::printf("peak memory 400 rows %.1f MB, 4000 rows %.1f MB\n", apply.peak_mb, rows.peak_mb);

  Measure gain = measure(runs, [&] { run_program(bin + "/fluxgain", dir, dir + "/gain.keys"); });
  report("fluxgain 4096 x 400", gain, apply, "fluxapply 4096 x 400");

  std::vector<float> sliding(400 * kNpix), naive(400 * kNpix);
  double t_sliding = time_smoothing(running_median, sliding);
  double t_naive = time_smoothing(naive_running_median, naive);
  std::printf("running median, 400 rows of 4096, window 50: sliding %.3f s, fresh sort per window %.3f s"
              " (%.0fx), results %s\n",
              t_sliding, t_naive, t_naive / t_sliding, sliding == naive ? "identical" : "DIFFERENT");
  return 0;
}
