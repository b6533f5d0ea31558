// merge as a program: orders of known values merged with the weights
// worked out by hand, the trimming of the order ends, the barycentric
// correction, the logarithmic grid, what the merged frame says of itself,
// and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "programs/common/tests/kit.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

const double kLightSpeed = 299792.458;  // km/s

// Orders of a calibrated frame: per order its first wavelength and bins,
// one row each, and the frame's header cards.
struct Orders {
  double step = 0.5;
  std::vector<double> wstart;
  std::vector<std::vector<float>> f, v;
  std::vector<std::string> cards = {"BUNIT   = 'erg cm-2 s-1 Angstrom-1'", "EXPTIME =               1200.0"};
  std::vector<int> order = {60, 61};
  int wstart_values = -1;  // -1: one per row
};

void write_orders(const std::string& path, const Orders& o, bool variance) {
  std::size_t width = 0;
  for (const auto& row : o.f) width = std::max(width, row.size());
  tembrix::FrameDescription fd;
  fd.npix = {static_cast<long long>(width), static_cast<long long>(o.f.size())};
  fd.start = {o.wstart[0], 1.0};
  fd.step = {o.step, 1.0};
  tembrix::FrameDescriptor ident, wstart, nptot, order;
  ident.name = "IDENT";
  ident.type = 'C';
  ident.text = variance ? "variance of object" : "object";
  wstart.name = "WSTART";
  nptot.name = "NPTOT";
  nptot.type = 'I';
  order.name = "ORDER";
  order.type = 'I';
  std::vector<float> pixels;
  for (std::size_t r = 0; r < o.f.size(); ++r) {
    if (o.wstart_values < 0 || static_cast<int>(r) < o.wstart_values) {
      wstart.numbers.push_back(o.wstart[r]);
      nptot.numbers.push_back(static_cast<double>(o.f[r].size()));
    }
    order.numbers.push_back(o.order[r]);
    std::vector<float> row = variance ? o.v[r] : o.f[r];
    row.resize(width, 0.0f);
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  fd.descriptors = {ident, wstart, nptot, order};
  fd.header_cards = o.cards;
  if (variance) fd.header_cards[0] = "BUNIT   = 'erg2 cm-4 s-2 Angstrom-2'";
  tembrix::write_frame(path, fd, pixels);
}

// Order 60 from 5000 A, order 61 from 5005 A, 20 bins of 0.5 A each:
// values 1 and 2, variances 1 and 4; they overlap over 10 bins.
Orders two_orders() {
  Orders o;
  o.wstart = {5000.0, 5005.0};
  o.f = {std::vector<float>(20, 1.0f), std::vector<float>(20, 2.0f)};
  o.v = {std::vector<float>(20, 1.0f), std::vector<float>(20, 4.0f)};
  return o;
}

struct MergeRun {
  testsupport::TempDir dir;
  std::map<std::string, std::string> keys = {
      {"IN_S", "object_cal"}, {"IN_V", "object_cal_var"}, {"OUT_S", "merged"}, {"OUT_V", "merged_var"}};

  kit::Result run(const Orders& o) {
    write_orders(dir.file("object_cal.fits"), o, false);
    write_orders(dir.file("object_cal_var.fits"), o, true);
    return kit::run_program(MERGE_PATH, dir.path(), {{}, {}, keys, {}});
  }
  std::string out(const std::string& name = "merged") const { return dir.file(name + ".fits"); }
  double start() const { return kit::read_double_descriptor(out(), "START")[0]; }
  double step() const { return kit::read_double_descriptor(out(), "STEP")[0]; }
};

TEST(Merge, OverlappingOrdersWeightedByTheirInverseVariance) {
  // On the orders' own grid (WSTEP by default STEP(1)), without trimming:
  // where both orders reach, (1 / 1 + 2 / 4) / (1 / 1 + 1 / 4) = 1.2 with
  // variance 1 / (1 + 1/4) = 0.8: the order of four times the variance
  // has a fifth of the weight.
  MergeRun m;
  m.keys["TRIM"] = "0 0";
  const kit::Result r = m.run(two_orders());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 orders of object_cal merged onto 30 bins of 0.5 A from 5000.0000 to 5014.5000, as "
                       "observed: 30 bins measured, 10 of them from two orders or more; 0 bins trimmed"),
            std::string::npos)
      << r.out;
  const kit::FrameContents v = kit::read_frame(m.out()), var = kit::read_frame(m.out("merged_var"));
  ASSERT_EQ(v.pixels.size(), 30u);
  for (int j = 0; j < 30; ++j) {
    EXPECT_EQ(v.pixels[j], j < 10 ? 1.0f : (j < 20 ? 1.2f : 2.0f)) << j;
    EXPECT_EQ(var.pixels[j], j < 10 ? 1.0f : (j < 20 ? 0.8f : 4.0f)) << j;
  }
  // A one-dimensional frame on its grid, saying what it holds; the
  // orders' own descriptors stay behind, their header cards travel.
  for (const char* name : {"merged", "merged_var"}) {
    const std::string file = m.out(name);
    EXPECT_EQ(kit::read_int_descriptor(file, "NAXIS"), std::vector<int>{1});
    EXPECT_EQ(kit::read_double_descriptor(file, "START"), std::vector<double>{5000.0});
    EXPECT_EQ(kit::read_double_descriptor(file, "STEP"), std::vector<double>{0.5});
    EXPECT_EQ(kit::header_value(file, "CTYPE1"), "WAVE");
    EXPECT_EQ(kit::header_value(file, "CUNIT1"), "Angstrom");
    EXPECT_EQ(kit::header_value(file, "SPECSYS"), "TOPOCENT");
    EXPECT_EQ(kit::header_value(file, "EXPTIME"), "1200.0");
    for (const tembrix::FrameDescriptor& d : tembrix::describe_frame(file).descriptors) {
      EXPECT_NE(d.name, "WSTART");
      EXPECT_NE(d.name, "NPTOT");
      EXPECT_NE(d.name, "ORDER");
    }
    EXPECT_EQ(kit::fitsverify_errors(file), "");
  }
  EXPECT_EQ(kit::header_value(m.out(), "BUNIT"), "erg cm-2 s-1 Angstrom-1");
  EXPECT_EQ(kit::header_value(m.out("merged_var"), "BUNIT"), "erg2 cm-4 s-2 Angstrom-2");
}

TEST(Merge, TheOrdersEndsAreTrimmedByDefault) {
  // TRIM = 4 0.5: four bins go at either end of each order (their S/N
  // is even): order 60 keeps 5002 to 5007.5, order 61 5007 to 5012.5; the
  // overlap shrinks to 5007 .. 5007.5.
  MergeRun m;
  const kit::Result r = m.run(two_orders());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("22 bins measured, 2 of them from two orders or more; 16 bins trimmed"), std::string::npos)
      << r.out;
  EXPECT_EQ(m.start(), 5002.0);
  const kit::FrameContents v = kit::read_frame(m.out());
  ASSERT_EQ(v.pixels.size(), 22u);
  for (int j = 0; j < 22; ++j) EXPECT_EQ(v.pixels[j], j < 10 ? 1.0f : (j < 12 ? 1.2f : 2.0f)) << j;
}

// One order of 0.04 A from 5000 A with a Gaussian absorption line at
// 5010 A on a flat continuum; header card BARYCORR when velocity is
// given.
Orders line_order(const char* barycorr) {
  Orders o;
  o.step = 0.04;
  o.wstart = {5000.0};
  o.order = {60};
  std::vector<float> f, v;
  for (int j = 0; j < 500; ++j) {
    const double l = 5000.0 + j * 0.04, a = l - 0.02, b = l + 0.02;
    // The bin's mean of 10 - 5 exp(-(l - 5010)^2 / (2 0.1^2)).
    const double line = 5.0 * 0.1 * std::sqrt(M_PI / 2.0) *
                        (std::erf((b - 5010.0) / (std::sqrt(2.0) * 0.1)) - std::erf((a - 5010.0) / (std::sqrt(2.0) * 0.1)));
    f.push_back(static_cast<float>(10.0 - line / 0.04));
    v.push_back(0.01f);
  }
  o.f = {f};
  o.v = {v};
  if (barycorr != nullptr) o.cards.push_back(std::string("BARYCORR=    ") + barycorr + " / km/s");
  return o;
}

// The line's centre in the merged frame: the first moment of the
// continuum less the values within 1 A of 5010.25 A.
double line_centre(const MergeRun& m) {
  const kit::FrameContents v = kit::read_frame(m.out());
  const double start = m.start(), step = m.step();
  double continuum = v.pixels[0], sum = 0.0, moment = 0.0;
  for (std::size_t j = 0; j < v.pixels.size(); ++j) {
    const double l = start + j * step;
    if (std::fabs(l - 5010.25) > 1.0) continue;
    sum += continuum - v.pixels[j];
    moment += (continuum - v.pixels[j]) * l;
  }
  return moment / sum;
}

TEST(Merge, TheBarycentricCorrectionMovesEveryWavelengthByItsFactor) {
  // BARYCORR = 30 km/s: lambda (1 + 30 / c), the line at 5010 moves by
  // 0.5014 A; without BARY it stays.  The centroid of bins of 0.04 A
  // resampled by Steffen's cubic holds the centre to 1e-4 A (6 m/s).  The
  // flux in each bin is kept, so the continuum per barycentric angstrom
  // is 10 / (1 + v/c).
  const double expected = 5010.0 * (1.0 + 30.0 / kLightSpeed);
  MergeRun plain, bary;
  plain.keys["TRIM"] = bary.keys["TRIM"] = "0 0";
  bary.keys["BARY"] = "yes";
  ASSERT_EQ(plain.run(line_order("30.0")).status, 0);
  const kit::Result r = bary.run(line_order("30.0"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("barycentric (BARYCORR +30.000000 km/s)"), std::string::npos) << r.out;
  EXPECT_NEAR(line_centre(plain), 5010.0, 1e-4);
  EXPECT_NEAR(line_centre(bary), expected, 1e-4);
  EXPECT_EQ(kit::header_value(bary.out(), "SPECSYS"), "BARYCENT");
  EXPECT_EQ(kit::header_value(plain.out(), "SPECSYS"), "TOPOCENT");
  EXPECT_NEAR(kit::read_frame(bary.out()).pixels[3], 10.0 / (1.0 + 30.0 / kLightSpeed), 2e-6);
}

TEST(Merge, ALogarithmicGridIsAWaveLogAxis) {
  // LOGSTEP = 2 km/s: bins centred on whole multiples of 2 / c in ln
  // lambda, pixel p at START exp((p - 1) STEP / START) as FITS's WAVE-LOG
  // axis has it; a flat spectrum stays flat.
  MergeRun m;
  m.keys["LOGSTEP"] = "2";
  m.keys["TRIM"] = "0 0";
  Orders o = two_orders();
  o.f[1].assign(20, 1.0f);
  const kit::Result r = m.run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  const double du = 2.0 / kLightSpeed, start = m.start(), step = m.step();
  EXPECT_EQ(kit::header_value(m.out(), "CTYPE1"), "WAVE-LOG");
  EXPECT_NEAR(step, start * du, 1e-12 * start);
  const double k0 = std::log(start) / du;
  EXPECT_NEAR(k0, std::round(k0), 1e-6);
  // The first bin lies wholly inside 4999.75 .. 5014.75, the first whole
  // bin from there.
  EXPECT_GE(start * std::exp(-0.5 * du), 4999.75);
  EXPECT_LT(start * std::exp(-1.5 * du), 4999.75);
  const kit::FrameContents v = kit::read_frame(m.out());
  const double last = start * std::exp((v.pixels.size() - 1) * step / start);
  EXPECT_LE(last * std::exp(0.5 * du), 5014.75);
  EXPECT_GT(last * std::exp(1.5 * du), 5014.75);
  for (float p : v.pixels) EXPECT_NEAR(p, 1.0f, 1e-6);
}

// ---- refusals --------------------------------------------------------------

struct Refusal {
  const char* name;
  std::map<std::string, std::string> keys;  // "" removes the keyword
  const char* named;
  int change;  // 0 none; 1 variance of another size; 2 BUNIT count; 3 no WSTART; 4 one WSTART for two rows;
               // 5 BARYCORR in m/s
};

const Refusal kRefusals[] = {
    {"no_variance", {{"IN_V", ""}}, "keyword IN_V: missing", 0},
    {"variance_of_another_shape", {}, "object_cal_var: 20 x 1 pixels, object_cal has 20 x 2: frames of different shapes", 1},
    {"both_steps", {{"WSTEP", "0.5"}, {"LOGSTEP", "2"}}, "LOGSTEP: WSTEP is given too", 0},
    {"wstep_zero", {{"WSTEP", "0"}}, "WSTEP: 0 is not a wavelength step above 0", 0},
    {"wstep_negative", {{"WSTEP", "-0.04"}}, "WSTEP: -0.04 is not a wavelength step above 0", 0},
    {"logstep_zero", {{"LOGSTEP", "0"}}, "LOGSTEP: 0 is not a velocity step above 0 (km/s)", 0},
    {"bary_without_barycorr", {{"BARY", "yes"}}, "object_cal: no BARYCORR: BARY = yes needs the barycentric correction", 0},
    {"bary_word", {{"BARY", "maybe"}}, "BARY: \"maybe\" is neither yes nor no", 0},
    {"barycorr_in_metres", {{"BARY", "yes"}}, "object_cal: BARYCORR = 30000: not a barycentric correction in km/s", 5},
    {"trim_bins", {{"TRIM", "1.5 0.5"}}, "TRIM: TRIM(1) = 1.5 is not a number of bins", 0},
    {"trim_fraction", {{"TRIM", "4 1"}}, "TRIM: TRIM(2) = 1 is outside 0 to 1", 0},
    {"counts", {}, "object_cal: BUNIT = 'count': counts per bin differ from order to order by the blaze", 2},
    {"not_an_order_frame", {}, "object_cal: no descriptor WSTART: not an echelle order frame", 3},
    {"rows_per_order", {}, "object_cal: WSTART has 1 values for 2 rows: merge takes one row per order", 4},
    {"wider_than_the_orders", {{"WSTEP", "50"}}, "WSTEP: 50 is wider than the spectrum", 0},
    {"output_over_the_input", {{"OUT_S", "object_cal"}}, "OUT_S: names the same file as IN_S (object_cal)", 0},
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, NamesTheInputAndWritesNothing) {
  const Refusal& c = GetParam();
  MergeRun m;
  for (const auto& kv : c.keys)
    if (kv.second.empty())
      m.keys.erase(kv.first);
    else
      m.keys[kv.first] = kv.second;
  Orders o = two_orders();
  if (c.change == 2) o.cards[0] = "BUNIT   = 'count'";
  if (c.change == 4) o.wstart_values = 1;
  if (c.change == 5) o.cards.push_back("BARYCORR=              30000.0");
  write_orders(m.dir.file("object_cal.fits"), o, false);
  Orders v = o;
  if (c.change == 1) v.f.resize(1), v.v.resize(1), v.wstart.resize(1);
  write_orders(m.dir.file("object_cal_var.fits"), v, true);
  if (c.change == 3) {
    tembrix::FrameDescription fd = tembrix::describe_frame(m.dir.file("object_cal.fits"));
    std::vector<tembrix::FrameDescriptor> kept;
    for (const tembrix::FrameDescriptor& d : fd.descriptors)
      if (d.name != "WSTART") kept.push_back(d);
    fd.descriptors = kept;
    tembrix::write_frame(m.dir.file("object_cal.fits"), fd, tembrix::read_pixels(m.dir.file("object_cal.fits")));
  }
  kit::expect_refused(kit::run_program(MERGE_PATH, m.dir.path(), {{}, {}, m.keys, {}}), c.named);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refused, ::testing::ValuesIn(kRefusals), testsupport::ParamName());

}  // namespace
