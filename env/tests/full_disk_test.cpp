// A disk that fills while an output is written: every writer of the layer
// ends the run with one line naming the file and the system's reason,
// exit status 2, and leaves the folder as it found it -- no output, no
// truncated file under an output's name, no temporary.
//
// The full disk is a file-size limit (RLIMIT_FSIZE), which needs no
// privilege: with SIGXFSZ ignored, a write past the limit fails with EFBIG
// ("File too large") exactly where a full disk fails with ENOSPC.  With
// SIGXFSZ at its default the process is killed by it instead, and must
// still leave no temporary behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

// A namespace of its own: the sources of env_tests compile as one unit.
namespace full_disk {
namespace {

using testsupport::TempDir;

const int kRows = 2000;  // a table of many blocks, so that its last block is its own

void write_frame(const std::string& name, float value) {
  int id = 0, unit = 0, npix[2] = {100, 100};
  std::vector<float> pixels(10000, value);
  SCFCRE(name.c_str(), 10, 1, 1, 10000, &id);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCFPUT(id, 1, 10000, pixels.data());
  SCFCLO(id);
}

void write_new_table(const std::string& name) {
  int tid = 0, col = 0;
  TCTINI(name.c_str(), 1, 1, 10, kRows, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
  for (int r = 1; r <= kRows; ++r) {
    double v = r * 0.5;
    TCEWRD(tid, r, col, &v);
  }
  TCTCLO(tid);
}

void add_a_column(const std::string& name) {
  int tid = 0, col = 0;
  TCTOPN(name.c_str(), 2, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", "y", &col);
  for (int r = 1; r <= kRows; ++r) {
    double v = r * 0.25;
    TCEWRD(tid, r, col, &v);
  }
  TCTCLO(tid);
}

tembrix::TableContents star_table() {
  tembrix::TableContents t;
  t.rows = kRows;
  std::vector<double> lambda, flux;
  for (int r = 0; r < kRows; ++r) {
    lambda.push_back(3000.0 + r);
    flux.push_back(1.0 + r * 1e-3);
  }
  t.columns.push_back(tembrix::number_column("lambda", tembrix::ColumnType::Double, lambda, "Angstroem", "F10.3"));
  t.columns.push_back(tembrix::number_column("flux", tembrix::ColumnType::Double, flux));
  return t;
}

struct Writer {
  const char* name;
  // Writes into dir what the case writes; the fixture it changes is made
  // by prepare (may be null).
  void (*write)(const std::string& dir);
  void (*prepare)(const std::string& dir);
  const char* largest;  // the output the limit cuts short
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

const Writer kWriters[] = {
    {"new frame at SCSEPI",
     [](const std::string& d) {
       SCSPRO("envtest");
       write_frame(d + "/flux", 2.0f);
       SCSEPI();
     },
     nullptr, "flux.fits"},
    {"new table at SCSEPI",
     [](const std::string& d) {
       SCSPRO("envtest");
       write_new_table(d + "/lines");
       SCSEPI();
     },
     nullptr, "lines.fits"},
    {"table given a column at SCSEPI",
     [](const std::string& d) {
       SCSPRO("envtest");
       add_a_column(d + "/lines");
       SCSEPI();
     },
     [](const std::string& d) { write_new_table(d + "/lines"); }, "lines.fits"},
    {"second of two outputs",
     [](const std::string& d) {
       SCSPRO("envtest");
       int tid = 0, col = 0;
       double v = 1.0;
       TCTINI((d + "/small").c_str(), 1, 1, 10, 1, &tid);
       TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
       TCEWRD(tid, 1, col, &v);
       TCTCLO(tid);
       write_frame(d + "/flux", 2.0f);
       SCSEPI();
     },
     nullptr, "flux.fits"},
    // The writer of tembrix stdstar, table import and multispec import.
    {"write_table outside a run", [](const std::string& d) { tembrix::write_table(d + "/star", star_table()); },
     nullptr, "star.fits"},
    {"write_frame outside a run",
     [](const std::string& d) {
       tembrix::FrameDescription f;
       f.npix = {100, 100};
       f.start = {1.0, 1.0};
       f.step = {1.0, 1.0};
       tembrix::write_frame(d + "/flux", f, std::vector<float>(10000, 3.0f));
     },
     nullptr, "flux.fits"},
};

class FullDisk : public ::testing::TestWithParam<Writer> {};

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& n : testsupport::list_dir(dir)) files[n] = testsupport::read_text(dir + "/" + n);
  return files;
}

long long size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A folder with the case's fixture.
void prepare(const Writer& w, const TempDir& dir) {
  if (w.prepare == nullptr) return;
  testsupport::ChildResult r = testsupport::run_in_child([&] { w.prepare(dir.path()); });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Runs the case with files limited to limit bytes.
testsupport::ChildResult run_limited(const Writer& w, const std::string& dir, long long limit, bool ignore_xfsz) {
  return testsupport::run_in_child([&] {
    struct rlimit no_core = {0, 0}, files = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_CORE, &no_core);
    if (ignore_xfsz) signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &files);
    w.write(dir);
  });
}

TEST_P(FullDisk, EndsTheRunWithItsReasonAndLeavesTheFolderAsItWas) {
  envtest::outside_a_run();  // children inherit no run of an earlier test
  const Writer& w = GetParam();
  // The size the output has when the disk has room for it.
  TempDir roomy;
  prepare(w, roomy);
  testsupport::ChildResult whole = testsupport::run_in_child([&] { w.write(roomy.path()); });
  ASSERT_EQ(whole.status, 0) << whole.err;
  const long long size = size_of(roomy.file(w.largest));
  ASSERT_GT(size, 2880 * 3);

  struct Limit {
    const char* what;
    long long bytes;
  } const limits[] = {{"the last byte", size - 1}, {"the last block", size - 2880}, {"half the file", size / 2}};
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.what);
    TempDir dir;
    prepare(w, dir);
    const auto before = snapshot(dir.path());
    testsupport::ChildResult r = run_limited(w, dir.path(), l.bytes, true);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    // "PROGRAM: FILE: doing: error writing to FITS file (File too large)"
    const std::string named = ": " + dir.file(w.largest) + ": ";
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": error writing to FITS file (File too large)\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);

    // With SIGXFSZ at its default the process dies of it: still nothing left.
    TempDir killed;
    prepare(w, killed);
    const auto killed_before = snapshot(killed.path());
    testsupport::ChildResult k = run_limited(w, killed.path(), l.bytes, false);
    EXPECT_EQ(k.signal, SIGXFSZ) << k.err;
    EXPECT_EQ(snapshot(killed.path()), killed_before);
  }

  // Room for every byte: the same files as without a limit.
  TempDir enough;
  prepare(w, enough);
  testsupport::ChildResult r = run_limited(w, enough.path(), size, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(enough.path()), snapshot(roomy.path()));
}

INSTANTIATE_TEST_SUITE_P(Writers, FullDisk, ::testing::ValuesIn(kWriters), testsupport::ParamName());

}  // namespace
}  // namespace full_disk
