// fluxapply_rows end to end: several rows per order, each calibrated with
// its order's wavelength grid, extinction and response row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "programs/common/tests/kit.h"

namespace {

using kit::Frame;
using kit::Table;

const int kNpix1 = 6;
const double kStep = 0.25;
const float kAirmass = 1.1f, kGain = 1.5f, kExptime = 120.0f;

double extinction_line(double lambda) { return 0.15 - 1.0e-5 * (lambda - 6000.0); }

// Rows q of one order share the response of that order; the counts differ
// per row, except rows 0 and 1 of every order, which are equal.
float counts_at(int row, int j) {
  int order_row = row % 3;
  return 500.0f + 7.0f * row + 3.0f * j + (order_row == 1 ? -7.0f : 0.0f);
}
float response_at(int order, int j) { return 1.5f + 0.5f * order + 0.125f * j; }

struct Scenario {
  testsupport::TempDir dir;
  Frame spectrum, response;
  Table extinction;
  std::map<std::string, std::string> keys;

  // rows input rows, orders response rows, one WSTART/NPTOT per order.
  Scenario(int rows, int orders) {
    spectrum.npix1 = response.npix1 = kNpix1;
    spectrum.npix2 = rows;
    response.npix2 = orders;
    spectrum.step[0] = response.step[0] = kStep;
    for (int o = 0; o < orders; ++o) {
      spectrum.wstart.push_back(6000.0 + 2.0 * o);
      spectrum.nptot.push_back(o == 1 ? 4 : kNpix1);
      for (int j = 0; j < kNpix1; ++j) response.pixels.push_back(response_at(o, j));
    }
    for (int row = 0; row < rows; ++row)
      for (int j = 0; j < kNpix1; ++j) spectrum.pixels.push_back(counts_at(row, j));
    std::vector<double> lambdas = {5990.0, 6000.0, 6010.0}, k;
    for (double l : lambdas) k.push_back(extinction_line(l));
    extinction.add("lambda", lambdas).add("ext", k);
    keys = {{"IN_S", "science"},  {"IN_F", "resp"},    {"IN_E", "ext"},   {"IN_COL", "ext"},
            {"OUT_S", "out"},  {"INPUTI", "1 3"},   {"INPUTR", "1.1 1.5 0 120"},
            {"INPUTD", "0"},   {"DEBUG", "0"}};
  }

  kit::Result run(const char* program = FLUXAPPLY_ROWS_PATH) {
    std::map<std::string, Frame> frames = {{"science", spectrum}, {"resp", response}};
    if (!variance.pixels.empty()) frames["var"] = variance;
    return kit::run_program(program, dir.path(), {frames, {{"ext", extinction}}, keys, {}});
  }
  Frame variance;
};

TEST(FluxapplyRows, TenRowsInOrdersOfThreeCalibrateNineAndLeaveTheLast) {
  Scenario s(10, 3);  // the response frame needs only the 3 orders' rows
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fluxapply_rows\n");
  auto out = kit::read_frame(s.dir.file("out.fits"));
  ASSERT_EQ(out.npix2, 10);
  for (int row = 0; row < 10; ++row) {
    const int o = row / 3;
    for (int j = 0; j < kNpix1; ++j) {
      float got = out.pixels[row * kNpix1 + j];
      if (row == 9 || j >= s.spectrum.nptot[o]) {
        EXPECT_EQ(got, 0.0f) << "row " << row << " pixel " << j;
        continue;
      }
      double lambda = j * kStep + s.spectrum.wstart[o];
      float want = kit::calibrated_value(counts_at(row, j), response_at(o, j),
                                              extinction_line(lambda), kAirmass, kGain, kStep,
                                              kExptime);
      // Two float ulps: the spline's line may differ from the formula's
      // by a few double ulps (see the fluxapply tests).
      EXPECT_LE(std::fabs(got - want), 2 * kit::float_ulp(want)) << "row " << row << " pixel " << j;
    }
  }
  // Rows 0 and 1 of every order hold the same counts: identical results.
  for (int o = 0; o < 3; ++o)
    for (int j = 0; j < kNpix1; ++j)
      EXPECT_EQ(out.pixels[(3 * o) * kNpix1 + j], out.pixels[(3 * o + 1) * kNpix1 + j]);
  EXPECT_EQ(kit::fitsverify_errors(s.dir.file("out.fits")), "");
}

TEST(FluxapplyRows, OneRowPerOrderIsFluxapply) {
  Scenario rows(4, 4);
  rows.keys["INPUTI"] = "5 5";
  ASSERT_EQ(rows.run().status, 0);
  Scenario single(4, 4);
  single.keys.erase("INPUTI");
  auto r = single.run(FLUXAPPLY_PATH);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kit::read_frame(rows.dir.file("out.fits")).pixels,
            kit::read_frame(single.dir.file("out.fits")).pixels);
}

TEST(FluxapplyRows, RefusesRowsPerOrderItCannotUse) {
  struct Case {
    const char* inputi;
    const char* named;
  } cases[] = {{"3 2", "INPUTI"},
               {"1 11", "science"},
               // The difference of the two overflows an int.
               {"-2147483648 2147483647", "INPUTI"},
               {"2147483647 -2147483648", "INPUTI"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputi);
    Scenario s(10, 3);
    s.keys["INPUTI"] = c.inputi;
    kit::expect_refused(s.run(), c.named);
  }
}

// Each row's variance goes with its own order's factor, as its counts do:
// with the variance equal to the counts, var_out = F^2 / counts.
TEST(FluxapplyRows, VarianceRowsFollowTheirOrder) {
  Scenario s(10, 3);
  s.variance = s.spectrum;
  s.keys["IN_V"] = "var";
  s.keys["OUT_V"] = "outvar";
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = kit::read_frame(s.dir.file("out.fits"));
  auto var = kit::read_frame(s.dir.file("outvar.fits"));
  ASSERT_EQ(var.npix2, 10);
  for (int row = 0; row < 10; ++row)
    for (int j = 0; j < kNpix1; ++j) {
      const float got = var.pixels[row * kNpix1 + j], value = out.pixels[row * kNpix1 + j];
      if (value == 0.0f) {
        EXPECT_EQ(got, 0.0f) << "row " << row << " pixel " << j;
        continue;
      }
      // Two roundings of F and one of the variance: a few float ulps.
      const double want = static_cast<double>(value) * value / counts_at(row, j);
      EXPECT_LE(std::fabs(got - want), 6 * kit::float_ulp(static_cast<float>(want))) << "row " << row << " pixel " << j;
    }
}

}  // namespace
