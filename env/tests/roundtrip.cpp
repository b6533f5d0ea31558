/*
 * env_roundtrip -- writes a frame and a table the way the reduction
 * programs do, reads them back and compares every value; then does the
 * same frame with plain CFITSIO calls for a time comparison.
 *
 * Exit status 0 when everything read back equals what was written and the
 * frame never took more than a few rows' worth of memory; 1 otherwise.
 *
 * Notes:
 *  1. Pixel (row r, column c) is (r * 7919 + c) * 0.25 - 1000: exact in
 *     single precision for these sizes, so the comparison is bit for bit.
 *  2. The frame (4096 x 2000 floats, 32 MB) is far larger than the memory
 *     allowed for its handling: a layer that held it whole would show in
 *     the peak resident size.
 */
#include <fitsio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/tembrix.h"

namespace {

const int kNx = 4096;
const int kNy = 2000;
const long kMemoryLimitKb = 16 * 1024;  // growth of the peak resident size
const int kRows = 2500;

float pixel(int row, int col) { return static_cast<float>((static_cast<long>(row) * 7919 + col) * 0.25 - 1000.0); }

long peak_kb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int failures = 0;

void expect(bool ok, const char* what, long where) {
  if (!ok && failures++ < 10) std::fprintf(stderr, "env_roundtrip: %s differs at %ld\n", what, where);
}

void write_frame(const std::string& name) {
  int id = 0, unit = 0, naxis = 2, npix[2] = {kNx, kNy};
  double start[2] = {3500.0, 1.0}, step[2] = {0.0125, 1.0};
  std::vector<double> wstart(kNy);
  std::vector<int> nptot(kNy);
  std::vector<float> row(kNx);
  SCFCRE(name.c_str(), 10, 1, 1, kNx * kNy, &id);
  for (int r = 0; r < kNy; ++r) {
    for (int c = 0; c < kNx; ++c) row[c] = pixel(r, c);
    SCFPUT(id, r * kNx + 1, kNx, row.data());
    wstart[r] = 3500.0 + r * 25.5;
    nptot[r] = kNx - r % 100;
  }
  SCDWRI(id, "NAXIS", &naxis, 1, 1, &unit);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRD(id, "START", start, 1, 2, &unit);
  SCDWRD(id, "STEP", step, 1, 2, &unit);
  SCDWRD(id, "WSTART", wstart.data(), 1, kNy, &unit);
  SCDWRI(id, "NPTOT", nptot.data(), 1, kNy, &unit);
  SCFCLO(id);
}

void check_frame(const std::string& name) {
  int id = 0, n = 0, unit = 0, null = 0, npix[2] = {0, 0};
  std::vector<double> wstart(kNy);
  std::vector<int> nptot(kNy);
  std::vector<float> row(kNx);
  SCFOPN(name.c_str(), 10, 0, 1, &id);
  SCDRDI(id, "NPIX", 1, 2, &n, npix, &unit, &null);
  expect(npix[0] == kNx && npix[1] == kNy, "NPIX", 0);
  SCDRDD(id, "WSTART", 1, kNy, &n, wstart.data(), &unit, &null);
  SCDRDI(id, "NPTOT", 1, kNy, &n, nptot.data(), &unit, &null);
  for (int r = 0; r < kNy; ++r) {
    expect(wstart[r] == 3500.0 + r * 25.5, "WSTART", r);
    expect(nptot[r] == kNx - r % 100, "NPTOT", r);
    SCFGET(id, r * kNx + 1, kNx, &n, row.data());
    for (int c = 0; c < kNx; ++c) {
      float expected = pixel(r, c);
      expect(std::memcmp(&row[c], &expected, sizeof expected) == 0, "pixel", static_cast<long>(r) * kNx + c);
    }
  }
  SCFCLO(id);
}

void write_and_check_table(const std::string& name) {
  int tid = 0, cd = 0, ci = 0, nrow = 0, null = 0;
  TCTINI(name.c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "E18.8", "Angstroem", "lambda", &cd);
  TCCINI(tid, 4, 1, "I4", "order", "order", &ci);
  for (int r = 1; r <= kRows; ++r) {
    double w = 3500.0 + r / 8.0;
    int o = 200 - r % 50;
    TCEWRD(tid, r, cd, &w);
    TCEWRI(tid, r, ci, &o);
  }
  TCTCLO(tid);
  TCTOPN(name.c_str(), 0, &tid);
  TCIGET(tid, nullptr, &nrow, nullptr, nullptr, nullptr);
  expect(nrow == kRows, "row count", nrow);
  for (int r = 1; r <= nrow; ++r) {
    double w = 0;
    int o = 0;
    TCERDD(tid, r, cd, &w, &null);
    TCERDI(tid, r, ci, &o, &null);
    expect(w == 3500.0 + r / 8.0, "lambda", r);
    expect(o == 200 - r % 50, "order", r);
  }
  TCTCLO(tid);
}

// The same frame written and read with nothing but CFITSIO: the yardstick
// for the environment's own time.
void plain_cfitsio(const std::string& path) {
  fitsfile* f = nullptr;
  int status = 0, anynul = 0;
  long naxes[2] = {kNx, kNy};
  std::vector<float> row(kNx);
  float nulval = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, FLOAT_IMG, 2, naxes, &status);
  for (int r = 0; r < kNy; ++r) {
    for (int c = 0; c < kNx; ++c) row[c] = pixel(r, c);
    fits_write_img(f, TFLOAT, static_cast<long>(r) * kNx + 1, kNx, row.data(), &status);
  }
  fits_close_file(f, &status);
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  for (int r = 0; r < kNy; ++r)
    fits_read_img(f, TFLOAT, static_cast<long>(r) * kNx + 1, kNx, &nulval, row.data(), &anynul, &status);
  fits_close_file(f, &status);
  if (status != 0) {
    std::fprintf(stderr, "env_roundtrip: plain CFITSIO failed with status %d\n", status);
    ++failures;
  }
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/env-roundtrip-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror(pattern.c_str());
    return 1;
  }
  std::string dir = buf.data();
  SCSPRO("env_roundtrip");
  long base_kb = peak_kb();
  auto t0 = std::chrono::steady_clock::now();
  write_frame(dir + "/frame");
  check_frame(dir + "/frame");
  double env_seconds = seconds_since(t0);
  long growth_kb = peak_kb() - base_kb;
  write_and_check_table(dir + "/table");
  t0 = std::chrono::steady_clock::now();
  plain_cfitsio(dir + "/plain.fits");
  double plain_seconds = seconds_since(t0);
  SCSEPI();
  unlink((dir + "/frame.fits").c_str());
  unlink((dir + "/table.fits").c_str());
  unlink((dir + "/plain.fits").c_str());
  rmdir(dir.c_str());

  std::printf("frame %d x %d: environment %.3f s, plain CFITSIO %.3f s (ratio %.2f)\n", kNx, kNy, env_seconds,
              plain_seconds, plain_seconds > 0 ? env_seconds / plain_seconds : 0.0);
  std::printf("peak resident size grew by %ld kB while writing and reading the frame\n", growth_kb);
  if (growth_kb > kMemoryLimitKb) {
    std::fprintf(stderr, "env_roundtrip: the frame took %ld kB, more than %ld kB\n", growth_kb, kMemoryLimitKb);
    ++failures;
  }
  if (failures > 0) std::fprintf(stderr, "env_roundtrip: %d differences\n", failures);
  return failures > 0 ? 1 : 0;
}
