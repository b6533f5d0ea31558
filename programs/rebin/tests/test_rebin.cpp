// rebin end to end: extracted frames rendered here from a density of
// counts through a known solution at each row's slit offset, the program
// run in a child process, its frames read back against the density's
// integrals over the bins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "env/inspect.h"
#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "programs/rebin/tests/rebin_fixtures.h"
#include "testsupport/param_name.h"

namespace {

using rebin_fixtures::Density;

const int kNpix = 200;
const double kWstep = 0.04;

// The line table: arcsolve's columns, the orders 10 to 12 and the
// solution of rebin_fixtures in coef_2D and coef_3D.
kit::Table line_table(bool with_3d) {
  std::vector<double> order, lambda, x, ycc, c2(36), c3(36);
  for (int r = 0; r < 36; ++r) {
    order.push_back(10 + r / 12);
    x.push_back(10.0 + 15.0 * (r % 12));
    lambda.push_back(rebin_fixtures::lambda(x.back(), order.back(), 0.0, false));
    ycc.push_back(20.0 * (r / 12 + 1));
  }
  const DispersionSolution d2 = rebin_fixtures::solution(false), d3 = rebin_fixtures::solution(true);
  for (int k = 0; k < 36; ++k) {
    c2[k] = k < 25 ? d2.coef[k + 1] : NAN;
    c3[k] = k < 35 ? d3.coef[k + 1] : NAN;
  }
  kit::Table t;
  t.add("order", order, 'I').add("lambda", lambda).add("X", x).add("YCC", ycc).add("coef_2D", c2);
  if (with_3d) t.add("coef_3D", c3);
  return t;
}

// The density of counts along order m: a sloping continuum with a line.
Density density_of(int m) {
  return {400.0 + 20.0 * m, 0.3, 5000.0, 150.0, rebin_fixtures::lambda(100.3, m, 0.0, false), 0.1};
}

// An extracted frame: one row per entry of rows (order, slit offset), each
// the density of its order integrated over its pixels at its offset.
struct Extracted {
  std::vector<int> order;
  std::vector<double> slitoff;
  double start = 1.0, step = 1.0;
  bool with_slitoff = true;
  int unmeasured = 0;  // pixels at the start of every row left at 0.0
  int order_values = -1;  // values of the ORDER descriptor written; -1: one per row
};

std::vector<float> render(const Extracted& e) {
  std::vector<float> pixels;
  for (std::size_t r = 0; r < e.order.size(); ++r) {
    const Density f = density_of(e.order[r]);
    for (int i = 1; i <= kNpix; ++i) {
      const double x = e.start + (i - 1) * e.step, h = 0.5 * std::fabs(e.step);
      const double a = rebin_fixtures::lambda(x - h, e.order[r], e.slitoff[r]),
                   b = rebin_fixtures::lambda(x + h, e.order[r], e.slitoff[r]);
      pixels.push_back(i <= e.unmeasured ? 0.0f : static_cast<float>(f.integral(a, b)));
    }
  }
  return pixels;
}

void write_extracted(const std::string& path, const Extracted& e, const std::vector<float>& pixels,
                     const std::string& ident) {
  tembrix::FrameDescription fd;
  fd.npix = {kNpix, static_cast<long long>(e.order.size())};
  fd.start = {e.start, 1.0};
  fd.step = {e.step, 1.0};
  tembrix::FrameDescriptor id, order, slitoff, fwhm;
  id.name = "IDENT";
  id.type = 'C';
  id.text = ident;
  order.name = "ORDER";
  order.type = 'I';
  slitoff.name = "SLITOFF";
  fwhm.name = "FWHM";
  for (std::size_t r = 0; r < e.order.size(); ++r) {
    if (e.order_values < 0 || static_cast<int>(r) < e.order_values) order.numbers.push_back(e.order[r]);
    slitoff.numbers.push_back(e.slitoff[r]);
    fwhm.numbers.push_back(2.6);
  }
  fd.descriptors = {id, order, fwhm};
  if (e.with_slitoff) fd.descriptors.push_back(slitoff);
  fd.header_cards = {"EXPTIME =                 1200 / exposure time (s)"};
  tembrix::write_frame(path, fd, pixels);
}

struct Scenario {
  testsupport::TempDir dir;
  kit::Table lines = line_table(true);
  Extracted frame;
  std::map<std::string, std::string> keys = {
      {"IN_S", "object_ext"}, {"IN_T", "lines"}, {"OUT_S", "object_rebin"}, {"WSTEP", "0.04"}};
  bool variance = false;
  int variance_rows = 0;  // rows of the variance frame; 0: as the frame's

  Scenario() {
    frame.order = {10, 11, 12};
    frame.slitoff = {2.5, 2.4, 2.6};
  }

  kit::Result run() {
    const std::vector<float> pixels = render(frame);
    write_extracted(dir.file("object_ext.fits"), frame, pixels, "object");
    if (variance) {
      Extracted v = frame;
      if (variance_rows > 0) v.order.resize(variance_rows), v.slitoff.resize(variance_rows);
      write_extracted(dir.file("object_var.fits"), v, render(v), "variance of object");
    }
    return kit::run_program(REBIN_PATH, dir.path(), {{}, {{"lines", lines}}, keys, {}});
  }
  void add_variance() {
    variance = true;
    keys["IN_V"] = "object_var";
    keys["OUT_V"] = "object_rebin_var";
  }
  std::string out(const std::string& name = "object_rebin") const { return dir.file(name + ".fits"); }
};

// The grid of order m by hand: bins of kWstep centred on its multiples,
// inside the wavelengths of the row's outer edges at slit offset 0.
void expected_grid(int m, double *wstart, int *nptot) {
  const double lo = rebin_fixtures::lambda(0.5, m, 0.0, false), hi = rebin_fixtures::lambda(kNpix + 0.5, m, 0.0, false);
  const long first = std::lround(std::ceil(lo / kWstep + 0.5)), last = std::lround(std::floor(hi / kWstep - 0.5));
  *wstart = first * kWstep;
  *nptot = static_cast<int>(last - first + 1);
}

TEST(Rebin, EachBinHoldsTheCountsThatFallIntoIt) {
  Scenario s;
  s.frame.order = {10, 11, 12};
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3 orders of object_ext (1 row each) with coef_3D at slit offsets 2.400 to 2.600"),
            std::string::npos)
      << r.out;
  const std::string out = s.out();
  const auto wstart = kit::read_double_descriptor(out, "WSTART");
  const auto nptot = kit::read_int_descriptor(out, "NPTOT");
  const auto frame = kit::read_frame(out);
  ASSERT_EQ(wstart.size(), 3u);
  int widest = 0;
  for (int o = 0; o < 3; ++o) {
    double w;
    int n;
    expected_grid(10 + o, &w, &n);
    EXPECT_NEAR(wstart[o], w, 1e-9) << o;
    EXPECT_EQ(nptot[o], n) << o;
    widest = std::max(widest, n);
  }
  ASSERT_EQ(frame.npix1, widest);
  ASSERT_EQ(frame.npix2, 3);
  for (int o = 0; o < 3; ++o) {
    // Away from the line the density is linear, whose cumulative counts
    // the interpolation reproduces: float precision of a few pixels.
    // Across the line (sigma 2 pixels) the cubic splits the pixels shared
    // with neighbouring bins less exactly: 2 per cent of the line's depth
    // in a bin.
    // Bins that reach beyond the row's ends at its own offset hold no
    // measurement: 0.0.
    const Density f = density_of(10 + o);
    const double lo = rebin_fixtures::lambda(0.5, 10 + o, s.frame.slitoff[o]),
                 hi = rebin_fixtures::lambda(kNpix + 0.5, 10 + o, s.frame.slitoff[o]);
    int empty = 0;
    for (int j = 0; j < frame.npix1; ++j) {
      const float got = frame.pixels[o * frame.npix1 + j];
      const double w0 = (j - 0.5) * kWstep + wstart[o], expected = f.integral(w0, w0 + kWstep);
      if (j >= nptot[o] || w0 < lo || w0 + kWstep > hi) {
        EXPECT_EQ(got, 0.0f) << o << " " << j;
        empty += j < nptot[o];
        continue;
      }
      const bool near_line = std::fabs(w0 - f.centre) < 8.0 * f.sigma;
      const double tolerance = near_line ? 0.02 * f.depth * kWstep : 2e-6 * std::fabs(expected);
      EXPECT_NEAR(got, expected, tolerance) << "order " << 10 + o << " bin " << j;
    }
    EXPECT_LE(empty, 1) << "order " << 10 + o;  // the offset moves the row by a tenth of a pixel
  }
  EXPECT_EQ(kit::read_double_descriptor(out, "STEP"), (std::vector<double>{kWstep, 1.0}));
  EXPECT_EQ(kit::read_double_descriptor(out, "START")[0], wstart[0]);
  EXPECT_EQ(kit::read_int_descriptor(out, "ORDER"), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(kit::read_double_descriptor(out, "SLITOFF"), (std::vector<double>{2.5, 2.4, 2.6}));
  const tembrix::FrameDescription fd = tembrix::describe_frame(out);
  bool exptime = false;
  for (const std::string& c : fd.header_cards) exptime = exptime || c.rfind("EXPTIME", 0) == 0;
  EXPECT_TRUE(exptime);
  EXPECT_EQ(kit::fitsverify_errors(out), "");
}

// The centre of the absorption line in the rebinned row o: the first
// moment of the continuum less the bins, over 8 sigma either side.
double line_centre(const std::string& out, int o) {
  const auto wstart = kit::read_double_descriptor(out, "WSTART");
  const auto frame = kit::read_frame(out);
  const Density f = density_of(10 + o);
  double sum = 0.0, moment = 0.0;
  for (int j = 0; j < frame.npix1; ++j) {
    const double w = j * kWstep + wstart[o];
    if (std::fabs(w - f.centre) > 8.0 * f.sigma) continue;
    const double w0 = w - 0.5 * kWstep;
    const double continuum = f.level * kWstep + 0.5 * f.slope * (std::pow(w0 + kWstep - f.pivot, 2) - std::pow(w0 - f.pivot, 2));
    const double deficit = continuum - frame.pixels[o * frame.npix1 + j];
    sum += deficit;
    moment += deficit * w;
  }
  return moment / sum;
}

TEST(Rebin, TheSlitSolutionPutsAnOffObjectsLinesInPlace) {
  // At slit offset s the lines lie (kTilt + kTiltX x) s further in
  // wavelength by the 2D solution, about 0.1 pixel at s = 2.5: the 3D
  // solution takes that up, the 2D one shows it.  A hundredth of the
  // bias (0.001 pixel) holds the centroid's own error: float counts,
  // bins of 0.8 pixel on a line of 2, the line's wings beyond 8 sigma.
  for (const char* solution : {"3D", "2D"}) {
    Scenario s;
    s.keys["SOLUTION"] = solution;
    auto r = s.run();
    ASSERT_EQ(r.status, 0) << r.err;
    for (int o = 0; o < 3; ++o) {
      const Density f = density_of(10 + o);
      const double bias = -(rebin_fixtures::kTilt + rebin_fixtures::kTiltX * 100.3) * s.frame.slitoff[o];
      const double expected = f.centre + (solution[0] == '2' ? bias : 0.0);
      EXPECT_NEAR(line_centre(s.out(), o), expected, 1e-2 * std::fabs(bias)) << solution << " order " << 10 + o;
    }
  }
}

TEST(Rebin, OneGridWhateverTheSlitOffset) {
  // The standard star and the object sit at different offsets and go
  // through different solutions; their grids are one.
  Scenario star, object;
  star.frame.slitoff = {-1.5, -1.5, -1.5};
  object.keys["SOLUTION"] = "2D";
  ASSERT_EQ(star.run().status, 0);
  ASSERT_EQ(object.run().status, 0);
  for (const char* d : {"WSTART", "START", "STEP"})
    EXPECT_EQ(kit::read_double_descriptor(star.out(), d), kit::read_double_descriptor(object.out(), d)) << d;
  EXPECT_EQ(kit::read_int_descriptor(star.out(), "NPTOT"), kit::read_int_descriptor(object.out(), "NPTOT"));
  EXPECT_EQ(kit::read_int_descriptor(star.out(), "NPIX"), kit::read_int_descriptor(object.out(), "NPIX"));
}

TEST(Rebin, TheVarianceGoesAsTheCounts) {
  // The variance frame here holds the counts themselves: rebinned alike,
  // bit for bit.  Pixels outside the usable range (0 in both) empty the
  // bins that reach them, in both frames.
  Scenario s;
  s.frame.unmeasured = 12;
  s.add_variance();
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto counts = kit::read_frame(s.out()), variance = kit::read_frame(s.out("object_rebin_var"));
  EXPECT_EQ(counts.pixels, variance.pixels);
  const auto wstart = kit::read_double_descriptor(s.out(), "WSTART");
  for (int o = 0; o < 3; ++o) {
    const double edge = rebin_fixtures::lambda(12.5, 10 + o, s.frame.slitoff[o]);
    for (int j = 0; (j - 0.5) * kWstep + wstart[o] < edge; ++j)
      EXPECT_EQ(counts.pixels[o * counts.npix1 + j], 0.0f) << o << " " << j;
  }
  EXPECT_EQ(kit::read_double_descriptor(s.out("object_rebin_var"), "WSTART"), wstart);
  // Each frame says what it holds: counts per bin, or their variance, on
  // a wavelength axis in angstrom.
  for (const auto& unit : {std::make_pair("object_rebin", "count"), std::make_pair("object_rebin_var", "count2")}) {
    EXPECT_EQ(kit::header_value(s.out(unit.first), "BUNIT"), unit.second);
    EXPECT_EQ(kit::header_value(s.out(unit.first), "CTYPE1"), "WAVE");
    EXPECT_EQ(kit::header_value(s.out(unit.first), "CUNIT1"), "Angstrom");
  }
}

TEST(Rebin, AFallingXAxisGivesTheSameSpectrum) {
  // The frame read from its other end (START(1) = 200, STEP(1) = -1, the
  // pixels reversed) describes the same light: the same bins, bit for bit.
  Scenario rising, falling;
  falling.frame.start = kNpix;
  falling.frame.step = -1.0;
  ASSERT_EQ(rising.run().status, 0);
  auto r = falling.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kit::read_frame(rising.out()).pixels, kit::read_frame(falling.out()).pixels);
}

TEST(Rebin, SeveralRowsPerOrderForFluxapplyRows) {
  // Three slit positions per order, each on its own offset, one grid per
  // order: fluxapply_rows calibrates the frame as it stands.
  Scenario s;
  s.frame.order = {10, 10, 10, 11, 11, 11};
  s.frame.slitoff = {-2.0, 0.0, 2.0, -2.0, 0.0, 2.0};
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 orders of object_ext (3 rows each)"), std::string::npos) << r.out;
  EXPECT_EQ(kit::read_double_descriptor(s.out(), "WSTART").size(), 2u);
  EXPECT_EQ(kit::read_int_descriptor(s.out(), "NPTOT").size(), 2u);
  EXPECT_EQ(kit::read_int_descriptor(s.out(), "ORDER").size(), 6u);

  kit::Frame response;
  const auto out = kit::read_frame(s.out());
  response.npix1 = out.npix1;
  response.npix2 = 2;
  response.pixels.assign(2 * out.npix1, 1.0f);
  response.start[0] = kit::read_double_descriptor(s.out(), "START")[0];
  response.step[0] = kWstep;
  response.wstart = kit::read_double_descriptor(s.out(), "WSTART");
  response.nptot = kit::read_int_descriptor(s.out(), "NPTOT");
  kit::Table extinction;
  extinction.add("lambda", {4000.0, 7000.0}).add("EXT", {0.0, 0.0});
  auto f = kit::run_program(FLUXAPPLY_ROWS_PATH, s.dir.path(),
                            {{{"resp", response}},
                             {{"ext", extinction}},
                             {{"IN_S", "object_rebin"}, {"IN_F", "resp"}, {"IN_E", "ext"}, {"IN_COL", "EXT"},
                              {"OUT_S", "object_flux"}, {"INPUTI", "1 3"}, {"INPUTR", "0 1 0 1"}},
                             {}});
  ASSERT_EQ(f.status, 0) << f.err;
  // With a response of 1, gain 1 and one second the calibrated value is
  // the counts per unit wavelength.
  const auto flux = kit::read_frame(s.dir.file("object_flux.fits"));
  const float step = static_cast<float>(kWstep);
  EXPECT_EQ(flux.pixels[4 * out.npix1 + 100], static_cast<float>(out.pixels[4 * out.npix1 + 100] / step));
}

TEST(Rebin, WithoutCoef3DTheDefaultIsTheTwoDimensionalSolution) {
  Scenario s;
  s.lines = line_table(false);
  s.frame.with_slitoff = false;
  auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("with coef_2D"), std::string::npos) << r.out;
  Scenario explicit_2d;
  explicit_2d.keys["SOLUTION"] = "2D";
  ASSERT_EQ(explicit_2d.run().status, 0);
  EXPECT_EQ(kit::read_frame(s.out()).pixels, kit::read_frame(explicit_2d.out()).pixels);
}

// ---- refusals ------------------------------------------------------------

using RebinRefuses = kit::Refuses<Scenario>;
TEST_P(RebinRefuses, WithAMessageAndNoOutput) { expect_refusal(); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, RebinRefuses,
    ::testing::Values(
        kit::Refusal<Scenario>{"no_coef_2d",
                               [](Scenario& s) {
                                 kit::Table t;
                                 for (const kit::Column& c : s.lines.columns)
                                   if (c.label != "coef_2D") t.columns.push_back(c);
                                 s.lines = t;
                               },
                               "no column coef_2D"},
        kit::Refusal<Scenario>{"solution_3d_without_coef_3d",
                               [](Scenario& s) {
                                 s.lines = line_table(false);
                                 s.keys["SOLUTION"] = "3D";
                               },
                               "SOLUTION: 3D, but lines holds no coef_3D"},
        kit::Refusal<Scenario>{"null_coefficient",
                               [](Scenario& s) { s.lines.column("coef_3D").values[30] = NAN; },
                               "coef_3D, row 31"},
        kit::Refusal<Scenario>{"order_above_the_fit",
                               [](Scenario& s) { s.frame.order = {10, 11, 13}; },
                               "row 3: order 13 lies outside the orders 10 to 12"},
        kit::Refusal<Scenario>{"order_below_the_fit",
                               [](Scenario& s) { s.frame.order = {9, 10, 11}; },
                               "row 1: order 9 lies outside"},
        kit::Refusal<Scenario>{"not_monotonic",
                               [](Scenario& s) {
                                 // m lambda = 55000 + 0.55 x - 0.0049 x^2 peaks at x = 56.1
                                 s.lines.column("coef_2D").values[10] = -0.0049;
                               },
                               "coef_2D is not monotonic over order 10: it turns between x = 56.5 and 57.5"},
        kit::Refusal<Scenario>{"not_monotonic_at_the_offset",
                               [](Scenario& s) {
                                 // A slit term in x^2 s that turns the solution at s = 2.5 only.
                                 s.lines.column("coef_3D").values[31] = -1e-4;
                               },
                               "coef_3D is not monotonic over order 10 at slit offset 2.5"},
        kit::Refusal<Scenario>{"falling_at_the_offset",
                               [](Scenario& s) {
                                 // A slit term in x s steeper than the dispersion: falling at s = 2.5.
                                 s.lines.column("coef_3D").values[30] = -0.03;
                               },
                               "coef_3D runs against coef_2D over order 10 at slit offset 2.5"},
        kit::Refusal<Scenario>{"variance_of_another_size",
                               [](Scenario& s) {
                                 s.add_variance();
                                 s.variance_rows = 2;
                               },
                               "object_var: 200 x 2 pixels, object_ext has 200 x 3"},
        kit::Refusal<Scenario>{"wstep_zero", [](Scenario& s) { s.keys["WSTEP"] = "0"; }, "WSTEP: 0 is not"},
        kit::Refusal<Scenario>{"wstep_negative", [](Scenario& s) { s.keys["WSTEP"] = "-0.04"; }, "WSTEP: -0.04"},
        kit::Refusal<Scenario>{"wstep_wider_than_an_order", [](Scenario& s) { s.keys["WSTEP"] = "50"; },
                               "WSTEP: 50 is wider than order 10"},
        kit::Refusal<Scenario>{"wstep_too_fine", [](Scenario& s) { s.keys["WSTEP"] = "1e-12"; },
                               "into more than 1e9 bins"},
        kit::Refusal<Scenario>{"solution_word", [](Scenario& s) { s.keys["SOLUTION"] = "4D"; },
                               "SOLUTION: \"4D\" is neither 3D nor 2D"},
        kit::Refusal<Scenario>{"order_for_too_few_rows", [](Scenario& s) { s.frame.order_values = 2; },
                               "object_ext: ORDER has 2 values for 3 rows"},
        kit::Refusal<Scenario>{"no_slit_offsets_for_3d", [](Scenario& s) { s.frame.with_slitoff = false; },
                               "object_ext: no SLITOFF"},
        kit::Refusal<Scenario>{"order_split",
                               [](Scenario& s) {
                                 s.frame.order = {10, 11, 10};
                               },
                               "row 3: order 10 again"},
        kit::Refusal<Scenario>{"rows_per_order_differ",
                               [](Scenario& s) {
                                 s.frame.order = {10, 10, 11, 12, 12};
                                 s.frame.slitoff = {0, 0, 0, 0, 0};
                               },
                               "order 10 has 2 rows, order 11 has 1"},
        kit::Refusal<Scenario>{"variance_without_output",
                               [](Scenario& s) {
                                 s.add_variance();
                                 s.keys.erase("OUT_V");
                               },
                               "OUT_V"},
        kit::Refusal<Scenario>{"output_over_the_input", [](Scenario& s) { s.keys["OUT_S"] = "object_ext"; },
                               "OUT_S"}),
    testsupport::ParamName());

}  // namespace
