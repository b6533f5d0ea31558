// All-or-nothing outputs: inside a registered run, closed frames and
// tables wait for SCSEPI; every other end of the run leaves none of them
// and the inputs as they were.
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "numkit/core/arrays.h"
#include "testsupport/child.h"

namespace {

using testsupport::TempDir;

// A 4 x 2 frame whose every pixel is value, with its shape.
void write_flat_frame(const std::string& name, float value) {
  int id = 0, unit = 0, npix[2] = {4, 2};
  std::vector<float> pixels(8, value);
  SCFCRE(name.c_str(), 10, 1, 1, 8, &id);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCFPUT(id, 1, 8, pixels.data());
  SCFCLO(id);
}

void write_one_column_table(const std::string& name, double value) {
  int tid = 0, col = 0;
  TCTINI(name.c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "E18.8", "", "x", &col);
  TCEWRD(tid, 1, col, &value);
  TCTCLO(tid);
}

// Names in dir that are not hidden: temporaries start with a dot.
std::vector<std::string> visible_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : testsupport::list_dir(dir))
    if (n[0] != '.') names.push_back(n);
  return names;
}

float first_pixel(const std::string& name) {
  int id = 0, n = 0;
  float v = 0;
  SCFOPN(name.c_str(), 10, 0, 1, &id);
  SCFGET(id, 1, 1, &n, &v);
  SCFCLO(id);
  return v;
}

// ---- a run that ends badly after its outputs were closed -------------------

enum class End {
  ToolkitError,
  Eter,
  EnvironmentError,
  SecondOutputRefused,
  ReturnWithoutSCSEPI,
  Terminated,
  TerminatedInASecondThread
};

struct EndCase {
  const char* title;
  End end;
};

const EndCase kEnds[] = {
    {"toolkit_error", End::ToolkitError},
    {"SCETER", End::Eter},
    {"fatal environment error", End::EnvironmentError},
    {"second output refused at SCSEPI", End::SecondOutputRefused},
    {"return without SCSEPI", End::ReturnWithoutSCSEPI},
    {"SIGTERM", End::Terminated},
    {"SIGTERM in a second thread", End::TerminatedInASecondThread},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.title; }

class RunEndingBadly : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEndingBadly, LeavesNoneOfItsOutputsAndTheInputAsItWas) {
  TempDir dir;
  envtest::outside_a_run();
  write_flat_frame(dir.file("in"), 1.0f);
  std::string input_before = testsupport::read_text(dir.file("in.fits"));
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    // Two finished outputs, one of them replacing the input.
    write_one_column_table(dir.file("lines"), 2.5);
    write_flat_frame(dir.file("in"), 3.0f);
    int open_frame = 0, unit = 0, wrong[2] = {3, 3};
    switch (GetParam().end) {
      case End::ToolkitError: toolkit_error("given up");
      case End::Eter: SCETER(9, "Exiting...");
      case End::EnvironmentError: first_pixel(dir.file("absent")); break;
      case End::SecondOutputRefused:
        // Left open: SCSEPI closes it and finds its shape wrong.
        SCFCRE(dir.file("third").c_str(), 10, 1, 1, 8, &open_frame);
        SCDWRI(open_frame, "NPIX", wrong, 1, 2, &unit);
        SCSEPI();
        break;
      case End::ReturnWithoutSCSEPI: break;
      case End::Terminated: raise(SIGTERM); break;
      case End::TerminatedInASecondThread:
        // A library may start threads: the signal may arrive in any of them.
        std::thread([] { pthread_kill(pthread_self(), SIGTERM); }).join();
    }
  });
  if (GetParam().end == End::Terminated || GetParam().end == End::TerminatedInASecondThread)
    EXPECT_EQ(r.signal, SIGTERM);
  else
    EXPECT_TRUE(r.exited);
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"in.fits"}) << r.err;
  EXPECT_EQ(testsupport::read_text(dir.file("in.fits")), input_before);
  if (GetParam().end == End::ReturnWithoutSCSEPI) {
    // Its outputs are lost: no success.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
              "envtest: the run ended without SCSEPI: its outputs were not written\n");
  }
}

TEST(Outputs, RunWithoutOutputsMayEndWithoutSCSEPI) {
  // Nothing waits, nothing is lost: the status stays the program's own.
  testsupport::ChildResult r = testsupport::run_in_child([] { SCSPRO("envtest"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, RunEndingBadly, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           std::string n = info.param.title;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---- the orderly end -----------------------------------------------------------

TEST(Outputs, AppearTogetherAtSCSEPI) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    write_one_column_table(dir.file("lines"), 2.5);
    write_flat_frame(dir.file("flux"), 3.0f);
    std::printf("before SCSEPI: %zu files\n", visible_files(dir.path()).size());
    SCSEPI();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "before SCSEPI: 0 files\n");
  EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"flux.fits", "lines.fits"}));
  EXPECT_EQ(first_pixel(dir.file("flux")), 3.0f);
}

TEST(Outputs, OutputNamedLikeItsInputReplacesItOnlyAtTheEnd) {
  TempDir dir;
  envtest::outside_a_run();
  write_flat_frame(dir.file("star"), 1.0f);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    int in = 0, out = 0, n = 0;
    float row[8];
    SCFOPN(dir.file("star").c_str(), 10, 0, 1, &in);
    SCFCRE(dir.file("star").c_str(), 10, 1, 1, 8, &out);
    SCFGET(in, 1, 8, &n, row);
    for (float& v : row) v *= 5.0f;
    SCFPUT(out, 1, 8, row);
    SCDCOP(in, out, 4, "NPIX");
    SCFCLO(out);
    // Closed, and still the input is what the file holds.
    float v = 0;
    SCFGET(in, 1, 1, &n, &v);
    std::printf("input still %g\n", v);
    SCFCLO(in);
    SCSEPI();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "input still 1\n");
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"star.fits"});
  EXPECT_EQ(first_pixel(dir.file("star")), 5.0f);
}

TEST(Outputs, RunSeesItsWaitingOutputs) {
  TempDir dir;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    write_one_column_table(dir.file("lines"), 2.5);
    // As the coefficient writer does: open the table again to add a column.
    int tid = 0, col = 0, null = 0;
    double y = 7.25, x = 0;
    TCTOPN(dir.file("lines").c_str(), 2, &tid);
    TCCINI(tid, 18, 1, "E18.8", "", "y", &col);
    TCEWRD(tid, 1, col, &y);
    TCTCLO(tid);
    write_flat_frame(dir.file("flux"), 3.0f);
    write_flat_frame(dir.file("flux"), 4.0f);  // the later version wins
    std::printf("frame %g\n", first_pixel(dir.file("flux")));
    TCTOPN(dir.file("lines").c_str(), 0, &tid);
    TCERDD(tid, 1, 1, &x, &null);
    TCERDD(tid, 1, 2, &y, &null);
    std::printf("table %g %g\n", x, y);
    TCTCLO(tid);
    SCSEPI();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "frame 4\ntable 2.5 7.25\n");
  EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"flux.fits", "lines.fits"}));
  EXPECT_EQ(first_pixel(dir.file("flux")), 4.0f);
}

TEST(Outputs, AForkedChildLeavesItsParentsOutputsAlone) {
  TempDir dir;
  testsupport::ChildResult parent = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    write_one_column_table(dir.file("lines"), 2.5);
    // Children see the waiting table, and end in every way: none of them
    // may remove or rename what the parent wrote.
    for (bool registers : {false, true}) {
      testsupport::ChildResult child = testsupport::run_in_child([&] {
        if (registers) SCSPRO("child");
        int tid = 0, null = 0;
        double x = 0;
        TCTOPN(dir.file("lines").c_str(), 0, &tid);
        TCERDD(tid, 1, 1, &x, &null);
        std::printf("%g\n", x);
        if (registers) SCSEPI();
        std::fflush(stdout);
        raise(SIGTERM);
      });
      std::printf("child read %s", child.out.c_str());
    }
    std::printf("before SCSEPI: %zu files\n", visible_files(dir.path()).size());
    SCSEPI();
  });
  EXPECT_EQ(parent.status, 0) << parent.err;
  EXPECT_EQ(parent.out, "child read 2.5\nchild read 2.5\nbefore SCSEPI: 0 files\n");
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"lines.fits"});
}

TEST(Outputs, OutsideARunACloseMovesAtOnce) {
  TempDir dir;
  envtest::outside_a_run();
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    write_flat_frame(dir.file("fixture"), 2.0f);
    std::printf("%s\n", testsupport::file_exists(dir.file("fixture.fits")) ? "there" : "missing");
    // SCSEPI ends a run: closes after it move at once again.
    SCSPRO("envtest");
    SCSEPI();
    write_one_column_table(dir.file("after"), 1.0);
    std::printf("%s\n", testsupport::file_exists(dir.file("after.fits")) ? "there" : "missing");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "there\nthere\n");
}

}  // namespace
