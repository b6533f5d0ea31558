// fluxgain end to end: responses of a small standard-star fixture against
// values computed here from the response formulas and a plain running
// median, its diagnostics and refusals, and a round trip through fluxapply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "testsupport/param_name.h"

namespace {

using kit::Frame;
using kit::Table;

const int kNpix1 = 64, kOrders = 3;
const double kStep = 0.25;
const double kWstart[kOrders] = {5092.0, 5110.0, 5125.0};
const int kNptot[kOrders] = {64, 57, 20};  // the last order is too short for the photon window
const float kAirmass = 1.25f, kGain = 1.5f, kArea = 5.0e5f, kExptime = 200.0f;
const int kWindow = 5;

// Both tables are linear in wavelength, which a natural spline reproduces.
double star_flux(double lambda) { return 300.0 - 0.02 * (lambda - 5000.0); }
double extinction_line(double lambda) { return 0.18 - 1.0e-5 * (lambda - 5000.0); }
float counts_at(int o, int j) { return 20000.0f + 150.0f * std::sin(0.7f * j + o) + 3.0f * j; }

struct Scenario {
  testsupport::TempDir dir;
  Frame star;
  Table flux, extinction;
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> env;  // of the program

  Scenario() {
    star.npix1 = kNpix1;
    star.npix2 = kOrders;
    star.step[0] = kStep;
    star.start[0] = kWstart[0];
    star.lhcuts = {1.0f, 2.0f, 3.0f, 4.0f};
    star.extra_double["EXPTIME"] = kExptime;
    for (int o = 0; o < kOrders; ++o) {
      star.wstart.push_back(kWstart[o]);
      star.nptot.push_back(kNptot[o]);
      for (int j = 0; j < kNpix1; ++j) star.pixels.push_back(counts_at(o, j));
    }
    std::vector<double> lambdas, f, k;
    for (double l = 5000.0; l <= 5200.0; l += 50.0) {
      lambdas.push_back(l);
      f.push_back(star_flux(l));
      k.push_back(extinction_line(l));
    }
    flux.add("lambda", lambdas).add("flux", f);
    // Labels match without regard to case or a leading ':'.
    extinction.add("LAMBDA", lambdas).add(":ext", k);
    keys = {{"IN_S", "star"},   {"IN_F", "stdflux"}, {"IN_E", "ext"},
            {"IN_COL", "EXT"},  {"OUT_F", "rflux"},  {"OUT_P", "rphot"},
            {"INPUTI", std::to_string(kWindow)},
            {"INPUTR", "1.25 1.5 5e5 200"},          {"DEBUG", "0"}};
  }

  kit::Result run() {
    return kit::run_program(FLUXGAIN_PATH, dir.path(),
                            {{{"star", star}}, {{"stdflux", flux}, {"ext", extinction}}, keys, env});
  }
};

// The unsmoothed responses, from the formulas in their order and precision.
float extinction_factor(double lambda) {
  return static_cast<float>(std::pow(10.0, static_cast<double>(kAirmass) * extinction_line(lambda) / 2.5));
}
float flux_ratio(float counts, double lambda) {
  double e = extinction_factor(lambda);
  double st = static_cast<double>(static_cast<float>(kStep)) * kExptime;
  return static_cast<float>(e * counts * kGain / st / (1e-16 * star_flux(lambda)));
}
float photon_ratio(float counts, double lambda) {
  const double hc = static_cast<double>(6.62e-27f) * static_cast<double>(3e10f);
  float photons = static_cast<float>(star_flux(lambda) * lambda * 1e-24 / hc);
  double e = extinction_factor(lambda);
  double tas = static_cast<double>(kExptime) * kArea * static_cast<double>(static_cast<float>(kStep));
  return static_cast<float>(e * counts * kGain / tas / photons);
}

// A running median written from its definition with std::nth_element.
std::vector<float> plain_running_median(const std::vector<float>& in, int w) {
  const int n = static_cast<int>(in.size()), h = w / 2;
  std::vector<float> out(n, 0.0f);
  if (n < 2 * h + 1) return out;
  for (int i = h; i <= n - h - 1; ++i) {
    std::vector<float> win(in.begin() + (i - h), in.begin() + (i - h + w));
    std::nth_element(win.begin(), win.begin() + (w - 1) / 2, win.end());
    out[i] = win[(w - 1) / 2];
  }
  for (int i = 0; i < h; ++i) out[i] = out[h];
  for (int i = n - h; i < n; ++i) out[i] = out[n - h - 1];
  return out;
}

std::vector<float> expected_row(int o, float (*ratio)(float, double), int w) {
  std::vector<float> raw;
  for (int j = 0; j < kNptot[o]; ++j) raw.push_back(ratio(counts_at(o, j), j * kStep + kWstart[o]));
  auto row = plain_running_median(raw, w);
  row.resize(kNpix1, 0.0f);
  return row;
}

// The spline reproduces the tables' lines to a few double ulps; that can
// move a float ratio by one ulp, and with it the median chosen by one ulp.
void expect_rows_near(const std::vector<float>& got, int o, const std::vector<float>& want,
                      const char* what) {
  for (int j = 0; j < kNpix1; ++j) {
    float g = got[o * kNpix1 + j];
    EXPECT_LE(std::fabs(g - want[j]), 2 * kit::float_ulp(want[j]))
        << what << " order " << o << " pixel " << j << ": " << g << " vs " << want[j];
  }
}

TEST(Fluxgain, WritesBothSmoothedResponses) {
  Scenario s;
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto rflux = kit::read_frame(s.dir.file("rflux.fits"));
  auto rphot = kit::read_frame(s.dir.file("rphot.fits"));
  ASSERT_EQ(rflux.npix1, kNpix1);
  ASSERT_EQ(rphot.npix2, kOrders);
  for (int o = 0; o < kOrders; ++o) {
    expect_rows_near(rflux.pixels, o, expected_row(o, flux_ratio, kWindow), "flux response");
    // The last order has 20 pixels, not more than half the photon window:
    // its photon row is 0.0.
    expect_rows_near(rphot.pixels, o, o == 2 ? std::vector<float>(kNpix1, 0.0f)
                                             : expected_row(o, photon_ratio, 50),
                     "photon response");
  }
  EXPECT_EQ(r.out,
            "fluxgain\nwarning: order 3 has 20 pixels, too few for a running median of 50: "
            "its row of rphot is 0.0\n");
  for (const char* out : {"rflux.fits", "rphot.fits"}) {
    EXPECT_EQ(kit::read_float_descriptor(s.dir.file(out), "LHCUTS"),
              (std::vector<float>{0.0f, 0.0f, 3.0f, 4.0f}))
        << out;
    EXPECT_EQ(kit::read_int_descriptor(s.dir.file(out), "NPTOT"),
              std::vector<int>(kNptot, kNptot + kOrders));
    EXPECT_EQ(kit::fitsverify_errors(s.dir.file(out)), "") << out;
  }
}

TEST(Fluxgain, WindowOfOneLeavesTheFluxResponseUnsmoothed) {
  Scenario s;
  s.keys["INPUTI"] = "1";
  ASSERT_EQ(s.run().status, 0);
  auto rflux = kit::read_frame(s.dir.file("rflux.fits"));
  for (int o = 0; o < kOrders; ++o) expect_rows_near(rflux.pixels, o, expected_row(o, flux_ratio, 1), "R");
}

TEST(Fluxgain, UnselectedRowsChangeNothing) {
  Scenario plain;
  ASSERT_EQ(plain.run().status, 0);
  Scenario junk;
  std::vector<double>& lambdas = junk.flux.column("lambda").values;
  std::vector<double>& f = junk.flux.column("flux").values;
  lambdas.insert(lambdas.begin() + 2, 5090.0);
  f.insert(f.begin() + 2, -50.0);
  junk.flux.selected = {true, true, false, true, true, true};
  ASSERT_EQ(junk.run().status, 0);
  for (const char* out : {"rflux.fits", "rphot.fits"})
    EXPECT_EQ(kit::read_frame(junk.dir.file(out)).pixels,
              kit::read_frame(plain.dir.file(out)).pixels)
        << out;
}

TEST(Fluxgain, DebugThreeListsOnlyPixelsStrictlyBetween5100And5100Point5) {
  Scenario s;
  s.keys["DEBUG"] = "3";
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  // Order 1 runs 5092.00 .. 5107.75 in steps of 0.25: 5100.0 (j = 32) and
  // 5100.5 (j = 34) lie on the grid and are left out; only j = 33 is listed.
  auto rflux = kit::read_frame(s.dir.file("rflux.fits"));
  auto rphot = kit::read_frame(s.dir.file("rphot.fits"));
  char line[200];
  std::snprintf(line, sizeof line, "%f9.3 %f7.1 %e %f7.1 \n", 5100.25,
                static_cast<double>(counts_at(0, 33)), static_cast<double>(rflux.pixels[33]),
                static_cast<double>(rphot.pixels[33]));
  EXPECT_EQ(r.out, std::string("fluxgain\nopen input frame star\nnumber of orders: 3\n"
                               "read input frame star\n") +
                       line +
                       "warning: order 3 has 20 pixels, too few for a running median of 50: "
                       "its row of rphot is 0.0\n");
}

using Refusal = kit::Refusal<Scenario>;
using FluxgainRefuses = kit::Refuses<Scenario>;

TEST_P(FluxgainRefuses, WithAMessageAndNoOutput) { expect_refusal(); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, FluxgainRefuses,
    ::testing::Values(
        Refusal{"window_zero", [](Scenario& s) { s.keys["INPUTI"] = "0"; }, "INPUTI(1)"},
        Refusal{"nptot_beyond_row", [](Scenario& s) { s.star.nptot[0] = kNpix1 + 1; }, "NPTOT(1)"},
        Refusal{"one_selected_row",
                [](Scenario& s) { s.flux.selected = {false, false, true, false, false}; }, "stdflux"},
        Refusal{"missing_flux_column", [](Scenario& s) { s.flux.column("flux").label = "FLUXES"; },
                "flux"},
        Refusal{"zero_exposure", [](Scenario& s) { s.keys["INPUTR"] = "1.25 1.5 5e5 0"; }, "INPUTR(4)"},
        Refusal{"zero_step", [](Scenario& s) { s.star.step[0] = 0.0; }, "STEP(1)"},
        Refusal{"null_star_flux", [](Scenario& s) { s.flux.column("flux").values[2] = std::nan(""); },
                "stdflux: column flux, row 3: the element is null"},
        Refusal{"nan_area", [](Scenario& s) { s.keys["INPUTR"] = "1.25 1.5 nan 200"; },
                "keyword INPUTR: \"nan\" is not a real number"},
        Refusal{"outputs_one_file", [](Scenario& s) { s.keys["OUT_P"] = "rflux.fits"; },
                "OUT_P: names the same file as OUT_F"},
        Refusal{"output_over_the_flux_table", [](Scenario& s) { s.keys["OUT_P"] = "./stdflux"; },
                "OUT_P: names the same file as IN_F"},
        Refusal{"no_order_long_enough", [](Scenario& s) { s.keys["INPUTI"] = "200"; },
                "star: no order has the 201 pixels a running median of 200 needs"},
        // Each would make every response negative, infinite or zero.
        Refusal{"negative_exposure", [](Scenario& s) { s.keys["INPUTR"] = "1.25 1.5 5e5 -200"; },
                "INPUTR(4): the exposure time -200 is below 0"},
        Refusal{"negative_gain", [](Scenario& s) { s.keys["INPUTR"] = "1.25 -1.5 5e5 200"; },
                "INPUTR(2): the gain -1.5 is not above 0"},
        Refusal{"negative_step", [](Scenario& s) { s.star.step[0] = -s.star.step[0]; }, "star: STEP(1) = -"}),
    testsupport::ParamName());

// Every order too short for its window keeps a row of 0.0 and is named in
// a warning: with a window of 60 (30 each side) the order of 57 pixels is
// as short as the one of 20; for the photon window of 50 only the order of
// 20 pixels is.
TEST(Fluxgain, EveryOrderTooShortForItsWindowIsZeroAndNamed) {
  Scenario s;
  s.keys["INPUTI"] = "60";
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "fluxgain\n"
            "warning: order 2 has 57 pixels, too few for a running median of 60: its row of rflux is 0.0\n"
            "warning: order 3 has 20 pixels, too few for a running median of 60: its row of rflux is 0.0\n"
            "warning: order 3 has 20 pixels, too few for a running median of 50: its row of rphot is 0.0\n");
  auto rflux = kit::read_frame(s.dir.file("rflux.fits"));
  expect_rows_near(rflux.pixels, 0, expected_row(0, flux_ratio, 60), "flux response");
  for (int o = 1; o < kOrders; ++o)
    expect_rows_near(rflux.pixels, o, std::vector<float>(kNpix1, 0.0f), "flux response");
}

// Orders all too short for the photon window leave the photon response
// unwritten, as a collecting area of 0 does.
TEST(Fluxgain, OrdersAllTooShortForThePhotonWindowLeaveItUnwritten) {
  Scenario s;
  s.star.nptot = {50, 50, 20};
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "fluxgain\nwarning: no order has the 51 pixels a running median of 50 needs: the photon "
            "response rphot is not written\n");
  EXPECT_EQ(r.files.count("rphot.fits"), 0u);
  EXPECT_EQ(r.files.count("rflux.fits"), 1u);
}

// A collecting area of 0 spoils only the photon response: the flux
// response is written as ever, the photon response not at all, and a
// warning names the keyword.
TEST(Fluxgain, ZeroCollectingAreaWritesTheFluxResponseOnly) {
  Scenario with_area;
  ASSERT_EQ(with_area.run().status, 0);
  Scenario s;
  s.keys["INPUTR"] = "1.25 1.5 0 200";
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "fluxgain\nwarning: INPUTR(3), the collecting area, is 0: the photon response rphot is not "
            "written\n");
  EXPECT_EQ(r.files.count("rphot.fits"), 0u);
  EXPECT_EQ(kit::read_frame(s.dir.file("rflux.fits")).pixels,
            kit::read_frame(with_area.dir.file("rflux.fits")).pixels);
}

// A star spectrum made from a known response and the tabulated flux: the
// response fluxgain derives, handed to fluxapply, gives back the star's flux.
TEST(Fluxgain, RoundTripThroughFluxapplyRecoversTheStarFlux) {
  Scenario s;
  s.star.nptot = {kNpix1, kNpix1, kNpix1};
  s.star.pixels.clear();
  // A response that rises steadily along each order: the running median of
  // a monotonic row is the row itself, away from the h values at each end.
  auto response = [](int o, int j) { return 4.0e15 * (1.0 + 0.002 * j + 0.05 * o); };
  for (int o = 0; o < kOrders; ++o)
    for (int j = 0; j < kNpix1; ++j) {
      double lambda = j * kStep + kWstart[o];
      double e = std::pow(10.0, kAirmass * extinction_line(lambda) / 2.5);
      s.star.pixels.push_back(static_cast<float>(
          response(o, j) * (kStep * kExptime) * (1e-16 * star_flux(lambda)) / (e * kGain)));
    }
  ASSERT_EQ(s.run().status, 0);
  std::map<std::string, std::string> apply = {
      {"IN_S", "star"}, {"IN_E", "ext"}, {"IN_COL", "ext"}, {"IN_F", "rflux"},
      {"OUT_S", "calibrated"}, {"INPUTR", "1.25 1.5 0 200"}};
  auto r = kit::run_program(FLUXAPPLY_PATH, s.dir.path(), {{}, {}, apply, {}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calibrated = kit::read_frame(s.dir.file("calibrated.fits"));
  const int h = kWindow / 2;
  double worst_inside = 0.0;
  for (int o = 0; o < kOrders; ++o)
    for (int j = 0; j < kNpix1; ++j) {
      double truth = 1e-16 * star_flux(j * kStep + kWstart[o]);
      double deviation = std::fabs(calibrated.pixels[o * kNpix1 + j] / truth - 1.0);
      if (j >= h && j < kNpix1 - h) {
        worst_inside = std::max(worst_inside, deviation);
      } else {
        // The ends take the nearest median: off by at most h steps of the
        // response's slope of 0.2 % per pixel.
        EXPECT_LE(deviation, h * 0.002 * 1.01) << "order " << o << " pixel " << j;
      }
    }
  std::printf("largest relative deviation away from the ends: %.2e\n", worst_inside);
  // Float pixels, a float response and float factors: a few float ulps.
  EXPECT_LE(worst_inside, 5e-7);
}

}  // namespace
