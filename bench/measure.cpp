// Timing a run in a child process, and starting a program in one.
#include "bench/measure.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fitsio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// Each run forks, so every run starts from the parent's memory and the child's peak resident set
// is its own. wait4 returns that child's usage. With runs of 0 the result keeps seconds at 1e30
// and peak_mb at 0.
Measure measure(int runs, const std::function<void()>& body) {
  Measure m;
  for (int k = 0; k < runs; ++k) {
    std::fflush(stdout);  // or the child's copy of the buffer is written twice
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      body();
      // _Exit skips destructors and stdio flushing, so the child's copies of the parent's objects
      // and buffers are never written out.
      std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Exit status 127 comes from run_program when realpath or execl fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (WIFEXITED(status))
        std::fprintf(stderr, "a benchmark run failed: exit status %d%s\n", WEXITSTATUS(status),
                     WEXITSTATUS(status) == 127 ? " (program not found)" : "");
      else
        std::fprintf(stderr, "a benchmark run failed: ended by signal %d\n", WTERMSIG(status));
      std::exit(1);
    }
    m.seconds = std::fmin(m.seconds, s);
    // On Linux ru_maxrss is in kilobytes: 65536 becomes 64.0 MB.
    m.peak_mb = std::fmax(m.peak_mb, usage.ru_maxrss / 1024.0);
  }
  return m;
}

[[noreturn]] void run_program(const std::string& path, const std::string& dir, const std::string& keys) {
  // A program named relative to where the benchmark started must still be
  // found once the child is in dir.
  char* program = realpath(path.c_str(), nullptr);
  // 127 is what measure reports as "program not found".
  if (!program) std::_Exit(127);
  if (chdir(dir.c_str()) != 0) std::_Exit(3);
  setenv("TEMBRIX_KEYWORDS", keys.c_str(), 1);
  if (!freopen("/dev/null", "w", stdout)) std::_Exit(3);
  // The program gets no arguments; it finds its keyword file only through TEMBRIX_KEYWORDS.
  execl(program, program, static_cast<char*>(nullptr));
  std::_Exit(127);
}

// CFITSIO keeps status once it is nonzero, so a failure at any of the three calls ends the child
// with status 4.
void plain_read(const std::string& path, long npix) {
  int status = 0;
  fitsfile* f;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  std::vector<float> pixels(npix);
  fits_read_img(f, TFLOAT, 1, npix, nullptr, pixels.data(), nullptr, &status);
  fits_close_file(f, &status);
  if (status) std::_Exit(4);
}

lamp::Design large_design() {
  lamp::Design design;
  design.npix1 = design.npix2 = 4096;
  design.norders = 70;
  design.first_order = 80;
  return design;
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

}  // namespace bench
