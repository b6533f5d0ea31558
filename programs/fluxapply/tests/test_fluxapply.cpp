// fluxapply end to end: small frames and tables written through the
// environment, the program run in a child process, its output frame read
// back and compared with values computed here from the calibration formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "testsupport/param_name.h"

namespace {

using kit::Frame;
using kit::Table;

const int kNpix1 = 8, kOrders = 3;
const double kStep = 0.5;
const double kWstart[kOrders] = {5000.0, 5004.0, 5018.0};  // the last order runs past the table
const int kNptot[kOrders] = {8, 5, 8};
const float kAirmass = 1.3f, kGain = 2.0f, kExptime = 300.0f;

// The extinction table is linear in wavelength, which a natural spline
// reproduces, so the expected extinction is the line itself.
double extinction_line(double lambda) { return 0.21 - 2.0e-5 * (lambda - 5000.0); }

float counts_at(int order, int j) { return 1000.0f + 37.0f * order + 11.0f * j; }
float response_at(int order, int j) {
  if (order == 0 && j == 3) return 0.0f;
  if (order == 2 && j == 6) return std::numeric_limits<float>::quiet_NaN();
  return 2.0f + 0.25f * j - 0.125f * order;
}

struct Scenario {
  testsupport::TempDir dir;
  Frame spectrum, response;
  Table extinction;
  std::map<std::string, std::string> keys;

  Scenario() {
    spectrum.npix1 = response.npix1 = kNpix1;
    spectrum.npix2 = response.npix2 = kOrders;
    spectrum.step[0] = response.step[0] = kStep;
    spectrum.start[0] = response.start[0] = kWstart[0];
    for (int o = 0; o < kOrders; ++o) {
      spectrum.wstart.push_back(kWstart[o]);
      spectrum.nptot.push_back(kNptot[o]);
      for (int j = 0; j < kNpix1; ++j) {
        spectrum.pixels.push_back(counts_at(o, j));
        response.pixels.push_back(response_at(o, j));
      }
    }
    response.wstart = spectrum.wstart;
    response.nptot = spectrum.nptot;
    spectrum.lhcuts = {10.0f, 2000.0f, 5.0f, 6.0f};
    spectrum.ident = "HD 12345 standard";
    spectrum.cunit = "FLUX ANGSTROM ORDER";
    spectrum.extra_double["AIRMASS_OBS"] = 1.3;
    set_extinction({4990.0, 5000.0, 5010.0, 5020.0});
    keys = {{"IN_S", "science"},       {"IN_E", "ext.fits"},
            {"IN_COL", "EXT"},      {"IN_F", "resp"},
            {"OUT_S", "out"},       {"INPUTI", "0 0 0 0 0 0 0 0"},
            {"INPUTR", "1.3, 2.0, 0, 300"}, {"INPUTD", "0"},
            {"DEBUG", "0"}};
  }

  // The extinction table on the line, at the given wavelengths.
  void set_extinction(const std::vector<double>& lambdas) {
    std::vector<double> k;
    for (double l : lambdas) k.push_back(extinction_line(l));
    extinction = Table();
    extinction.add("lambda", lambdas).add("EXT", k);
  }

  // With a variance frame: 4 counts per pixel (the counts' variance for
  // a gain of 0.25), and the keywords that name it and its result.
  void add_variance() {
    variance = spectrum;
    for (float& v : variance.pixels) v *= 4.0f;
    keys["IN_V"] = "var";
    keys["OUT_V"] = "outvar";
  }

  kit::Result run(const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, Frame> frames = {{"science", spectrum}, {"resp", response}};
    if (!variance.pixels.empty()) frames["var"] = variance;
    return kit::run_program(FLUXAPPLY_PATH, dir.path(), {frames, {{"ext.fits", extinction}}, keys, env});
  }
  Frame variance;
};

float expected_value(float counts, float response, double extinction, float airmass) {
  return kit::calibrated_value(counts, response, extinction, airmass, kGain, kStep, kExptime);
}

TEST(Fluxapply, CalibratesEveryValidPixelAndZeroesTheRest) {
  Scenario s;
  auto r = s.run();
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fluxapply\n");

  auto out = kit::read_frame(s.dir.file("out.fits"));
  ASSERT_EQ(out.npix1, kNpix1);
  ASSERT_EQ(out.npix2, kOrders);
  double worst_ulps = 0.0;
  for (int o = 0; o < kOrders; ++o) {
    for (int j = 0; j < kNpix1; ++j) {
      float got = out.pixels[o * kNpix1 + j];
      if (j >= kNptot[o]) {
        EXPECT_EQ(got, 0.0f) << "order " << o << " pixel " << j;
        continue;
      }
      double lambda = j * kStep + kWstart[o];
      float want = expected_value(counts_at(o, j), response_at(o, j), extinction_line(lambda), kAirmass);
      if (want == 0.0f) {
        EXPECT_EQ(got, 0.0f) << "order " << o << " pixel " << j;
        continue;
      }
      // The spline reproduces the line to a few double ulps, which can move
      // the float extinction factor by one ulp: two float ulps of the result.
      double ulps = std::fabs(got - want) / kit::float_ulp(want);
      worst_ulps = std::max(worst_ulps, ulps);
      EXPECT_LE(ulps, 2.0) << "order " << o << " pixel " << j << ": " << got << " vs " << want;
    }
  }
  std::printf("largest deviation from the formula: %.1f float ulps\n", worst_ulps);
  EXPECT_EQ(kit::fitsverify_errors(s.dir.file("out.fits")), "");
  // The table is opened for writing but only read: it is not rewritten.
  EXPECT_TRUE(r.files.at("ext.fits") == r.before.at("ext.fits"));
}

TEST(Fluxapply, WithoutAirmassTheResultIsExactlyTheUncorrectedRatio) {
  Scenario s;
  s.keys["INPUTR"] = "0 2 0 300";
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = kit::read_frame(s.dir.file("out.fits"));
  for (int o = 0; o < kOrders; ++o)
    for (int j = 0; j < kNptot[o]; ++j)
      EXPECT_EQ(out.pixels[o * kNpix1 + j], expected_value(counts_at(o, j), response_at(o, j), 0.0, 0.0f))
          << "order " << o << " pixel " << j;
}

TEST(Fluxapply, UnselectedRowsChangeNothing) {
  Scenario plain;
  ASSERT_EQ(plain.run().status, 0);
  Scenario with_junk;
  // Rows that would bend the curve (and break its order) if they were used.
  with_junk.set_extinction({4990.0, 4995.0, 5000.0, 5010.0, 5005.0, 5020.0});
  with_junk.extinction.column("EXT").values[1] = 9.0;
  with_junk.extinction.column("EXT").values[4] = -4.0;
  with_junk.extinction.selected = {true, false, true, true, false, true};
  auto r = with_junk.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kit::read_frame(with_junk.dir.file("out.fits")).pixels,
            kit::read_frame(plain.dir.file("out.fits")).pixels);
}

TEST(Fluxapply, OutputCarriesTheInputDescriptorsWithCutsReset) {
  Scenario s;
  ASSERT_EQ(s.run().status, 0);
  const std::string out = s.dir.file("out.fits");
  EXPECT_EQ(kit::read_double_descriptor(out, "WSTART"),
            std::vector<double>(kWstart, kWstart + kOrders));
  EXPECT_EQ(kit::read_int_descriptor(out, "NPTOT"), std::vector<int>(kNptot, kNptot + kOrders));
  EXPECT_EQ(kit::read_double_descriptor(out, "STEP"), (std::vector<double>{kStep, 1.0}));
  EXPECT_EQ(kit::read_double_descriptor(out, "START"), (std::vector<double>{kWstart[0], 1.0}));
  EXPECT_EQ(kit::read_float_descriptor(out, "LHCUTS"), (std::vector<float>{0.0f, 0.0f, 5.0f, 6.0f}));
  EXPECT_EQ(kit::read_double_descriptor(out, "AIRMASS_OBS"), std::vector<double>{1.3});
}

TEST(Fluxapply, DiagnosticLevelsChooseBetweenProgressAndDiagnostics) {
  struct Case {
    const char* debug;
    const char* stdout_text;
    bool progress_in_log;
  } cases[] = {
      {"0", "fluxapply\n", true},
      {"1", "fluxapply\n", true},
      {"2", "fluxapply\nopen input frame science\nnumber of orders: 3\nread input frame science\n", false},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.keys["DEBUG"] = c.debug;
    auto r = s.run({{"TEMBRIX_LOG", s.dir.file("run.log")}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.stdout_text) << "DEBUG " << c.debug;
    EXPECT_EQ(r.err, "") << "DEBUG " << c.debug;  // standard error is not a terminal here
    std::string log = testsupport::read_text(s.dir.file("run.log"));
    bool has_progress = log.find("calculate response: order 3 - 8 pixels") != std::string::npos;
    EXPECT_EQ(has_progress, c.progress_in_log) << "DEBUG " << c.debug << "\n" << log;
  }
}

// OUT_S may name IN_S: the calibrated frame replaces the input.
TEST(Fluxapply, OutputMayReplaceTheInputSpectrum) {
  Scenario plain;
  ASSERT_EQ(plain.run().status, 0);
  Scenario s;
  s.keys["OUT_S"] = "science.fits";
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kit::read_frame(s.dir.file("science.fits")).pixels,
            kit::read_frame(plain.dir.file("out.fits")).pixels);
}

// The variance of a calibrated value is the counts' variance times the
// square of the factor that turned counts into flux: here, where the
// variance is 4 counts, 4 F^2 / counts.  Without a variance frame the
// calibrated frame is the same.
TEST(Fluxapply, VarianceIsCarriedWithTheSquareOfTheFactor) {
  Scenario s;
  s.add_variance();
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  Scenario plain;
  ASSERT_EQ(plain.run().status, 0);
  EXPECT_EQ(kit::read_frame(s.dir.file("out.fits")).pixels, kit::read_frame(plain.dir.file("out.fits")).pixels);
  auto var = kit::read_frame(s.dir.file("outvar.fits"));
  ASSERT_EQ(var.npix1, kNpix1);
  ASSERT_EQ(var.npix2, kOrders);
  double worst = 0.0;
  for (int o = 0; o < kOrders; ++o)
    for (int j = 0; j < kNpix1; ++j) {
      const float got = var.pixels[o * kNpix1 + j];
      const double lambda = j * kStep + kWstart[o];
      const float counts = counts_at(o, j);
      const float value = expected_value(counts, response_at(o, j), extinction_line(lambda), kAirmass);
      if (j >= kNptot[o] || value == 0.0f) {
        EXPECT_EQ(got, 0.0f) << "order " << o << " pixel " << j;
        continue;
      }
      // F is rounded to float once, and the variance once more: with the
      // extinction factor's ulp (see above), a few float ulps.
      const double want = 4.0 * static_cast<double>(value) * value / counts;
      const double ulps = std::fabs(got - want) / kit::float_ulp(static_cast<float>(want));
      worst = std::max(worst, ulps);
      EXPECT_LE(ulps, 6.0) << "order " << o << " pixel " << j << ": " << got << " vs " << want;
    }
  std::printf("largest deviation of the variance: %.1f float ulps\n", worst);
  EXPECT_EQ(kit::read_double_descriptor(s.dir.file("outvar.fits"), "WSTART"),
            std::vector<double>(kWstart, kWstart + kOrders));
}

// Input that the program refuses: a clear message naming the input, exit
// status 2, and the folder left as it was.
using Refusal = kit::Refusal<Scenario>;
using FluxapplyRefuses = kit::Refuses<Scenario>;

TEST_P(FluxapplyRefuses, WithAMessageAndNoOutput) { expect_refusal(); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, FluxapplyRefuses,
    ::testing::Values(
        Refusal{"nptot_beyond_row", [](Scenario& s) { s.spectrum.nptot[1] = kNpix1 + 1; }, "NPTOT(2)"},
        Refusal{"response_too_few_rows",
                [](Scenario& s) {
                  s.response.npix2 = 2;
                  s.response.pixels.resize(2 * kNpix1);
                },
                "resp"},
        Refusal{"response_other_row_length",
                [](Scenario& s) {
                  s.response.npix1 = 12;
                  s.response.npix2 = 2;
                },
                "resp"},
        Refusal{"one_selected_row",
                [](Scenario& s) { s.extinction.selected = {false, true, false, false}; }, "ext.fits"},
        Refusal{"missing_column", [](Scenario& s) { s.keys["IN_COL"] = "EXTINCTION"; }, "EXTINCTION"},
        Refusal{"equal_wavelengths",
                [](Scenario& s) { s.extinction.column("lambda").values[2] = 5000.0; }, "ext.fits"},
        Refusal{"zero_exposure", [](Scenario& s) { s.keys["INPUTR"] = "1.3 2 0 0"; }, "INPUTR(4)"},
        Refusal{"zero_step",
                [](Scenario& s) { s.spectrum.step[0] = 0.0; }, "STEP(1)"},
        Refusal{"infinite_step", [](Scenario& s) { s.spectrum.step[0] = 1e300; }, "STEP(1)"},
        Refusal{"null_extinction",
                [](Scenario& s) { s.extinction.column("EXT").values[1] = std::nan(""); },
                "ext.fits: column EXT, row 2: the element is null"},
        // FITS readers take IEEE infinities for nulls too.
        Refusal{"infinite_wavelength",
                [](Scenario& s) { s.extinction.column("lambda").values[3] = HUGE_VAL; },
                "ext.fits: column lambda, row 4:"},
        Refusal{"nan_airmass", [](Scenario& s) { s.keys["INPUTR"] = "nan 2 0 300"; },
                "keyword INPUTR: \"nan\" is not a real number"},
        Refusal{"infinite_gain", [](Scenario& s) { s.keys["INPUTR"] = "1.3 inf 0 300"; },
                "keyword INPUTR: \"inf\" is not a real number"},
        Refusal{"infinite_exposure", [](Scenario& s) { s.keys["INPUTR"] = "1.3 2 0 -inf"; },
                "keyword INPUTR: \"-inf\" is not a real number"},
        Refusal{"nan_wstart", [](Scenario& s) { s.spectrum.wstart[1] = std::nan(""); }, "WSTART(2)"},
        Refusal{"wstart_beyond_any_wavelength", [](Scenario& s) { s.spectrum.wstart[2] = 1e300; },
                "order 3"},
        Refusal{"three_axes", [](Scenario& s) { s.spectrum.npix3 = 2; }, "science: a frame of 3 axes"},
        Refusal{"output_over_the_table", [](Scenario& s) { s.keys["OUT_S"] = "ext"; },
                "OUT_S: names the same file as IN_E"},
        Refusal{"output_over_the_response", [](Scenario& s) { s.keys["OUT_S"] = "./resp.fits"; },
                "OUT_S: names the same file as IN_F"},
        // Each would turn every flux negative, infinite or zero.
        Refusal{"negative_exposure", [](Scenario& s) { s.keys["INPUTR"] = "1.3 2 0 -300"; },
                "INPUTR(4): the exposure time -300 is below 0"},
        Refusal{"negative_gain", [](Scenario& s) { s.keys["INPUTR"] = "1.3 -2 0 300"; },
                "INPUTR(2): the gain -2 is not above 0"},
        Refusal{"zero_gain", [](Scenario& s) { s.keys["INPUTR"] = "1.3 0 0 300"; },
                "INPUTR(2): the gain 0 is not above 0"},
        Refusal{"negative_step", [](Scenario& s) { s.spectrum.step[0] = -0.5; },
                "science: STEP(1) = -0.5: wavelengths fall along a row"},
        // A response of another wavelength grid would shift or stretch
        // every order.
        Refusal{"response_of_another_step", [](Scenario& s) { s.response.step[0] = 0.25; },
                "resp: STEP(1) = 0.25, the spectrum's is 0.5"},
        Refusal{"response_order_shifted", [](Scenario& s) { s.response.wstart[1] += 0.5; },
                "resp: order 2 starts at 5004.5, the spectrum's at 5004"},
        Refusal{"response_order_shorter", [](Scenario& s) { s.response.nptot[2] = 7; },
                "resp: order 3 has NPTOT 7, the spectrum's 8"},
        Refusal{"response_descriptors_short", [](Scenario& s) { s.response.wstart.resize(2); },
                "resp: WSTART and NPTOT hold 2 and 3 values for 3 orders"},
        // The variance and its result come as a pair, each on its own file.
        Refusal{"variance_without_its_output",
                [](Scenario& s) {
                  s.add_variance();
                  s.keys.erase("OUT_V");
                },
                "OUT_V: not given"},
        Refusal{"variance_output_without_input",
                [](Scenario& s) {
                  s.add_variance();
                  s.keys.erase("IN_V");
                },
                "IN_V: not given"},
        Refusal{"variance_of_another_size",
                [](Scenario& s) {
                  s.add_variance();
                  s.variance.npix2 = 2;
                  s.variance.pixels.resize(2 * kNpix1);
                },
                "var: 8 x 2 pixels, the spectrum has 8 x 3: not its variance"},
        Refusal{"variance_over_the_spectrum",
                [](Scenario& s) {
                  s.add_variance();
                  s.keys["OUT_V"] = "science";
                },
                "OUT_V: names the same file as IN_S"},
        Refusal{"spectrum_over_the_variance",
                [](Scenario& s) {
                  s.add_variance();
                  s.keys["OUT_S"] = "var";
                },
                "OUT_S: names the same file as IN_V"},
        Refusal{"both_results_one_file",
                [](Scenario& s) {
                  s.add_variance();
                  s.keys["OUT_V"] = "out";
                },
                "OUT_V: names the same file as OUT_S"}),
    testsupport::ParamName());

// A response without grid descriptors (from another tool) is taken on
// trust; one whose orders start within a thousandth of a pixel of the
// spectrum's (float rounding of one grid) fits.
TEST(Fluxapply, ResponseOnTheSameGridOrWithoutOneIsTaken) {
  for (int way = 0; way < 2; ++way) {
    Scenario s;
    if (way == 0) {
      s.response.wstart.clear();
      s.response.nptot.clear();
    } else {
      s.response.wstart[1] += 1e-4 * kStep;
    }
    auto r = s.run();
    EXPECT_EQ(r.status, 0) << way << ": " << r.err;
  }
}

// A frame that records its own exposure time, different from INPUTR(4),
// calibrates with the keyword and says so in one line.
TEST(Fluxapply, WarnsWhenTheFramesExposureTimeDiffers) {
  struct {
    const char* name;
    double recorded;  // 0: none recorded
    const char* warning;
  } const cases[] = {
      {"differs", 600.0, "warning: science: its EXPTIME is 600 s, INPUTR(4) gives 300 s: the calibration uses "
                         "INPUTR(4)\n"},
      {"agrees", 300.0, ""},
      {"none", 0.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    if (c.recorded > 0) s.spectrum.extra_double["EXPTIME"] = c.recorded;
    auto r = s.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("fluxapply\n") + c.warning);
  }
}

}  // namespace
