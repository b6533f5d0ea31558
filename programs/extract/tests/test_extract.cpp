// extract as a program: on the sample night's raw frames against their
// truth (the targets), on small frames whose every pixel is known, and its
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

namespace {

// ---- the sample night ------------------------------------------------------

// The flat, the standard star, the object and its faint copy of the
// sample, written once for the whole executable with the order table
// ordertrace makes of the flat.
struct Night {
  testsupport::TempDir dir;
  std::vector<raw_sample::Frame> frames;  // flat, star, object, faint: pixels dropped once written
  int traced = -1;                        // ordertrace's exit status
  std::string trace_err;
};

const Night& night() {
  static Night* n = [] {
    Night* n = new Night;
    const lamp::Sample& lamp = raw_sample::sample_lamp();
    for (int which = 0; which < raw_sample::kFrames; ++which) {
      raw_sample::Frame f = raw_sample::make_frame(lamp, raw_sample::sample_sources(), raw_sample::Design(), which);
      raw_sample::write_frame(lamp.design, f, n->dir.file(f.name + ".fits"));
      f.pixels.clear();
      f.pixels.shrink_to_fit();
      n->frames.push_back(f);
    }
    kit::write_keywords(n->dir.path(), {{"IN_F", "flat"}, {"OUT_T", "orders"}, {"ORDER1", "85"}, {"ORDER_STEP", "1"}});
    const testsupport::ChildResult r =
        testsupport::run_command({ORDERTRACE_PATH}, {{"TEMBRIX_KEYWORDS", n->dir.file("keywords.txt")}}, n->dir.path());
    n->traced = r.status;
    n->trace_err = r.err;
    return n;
  }();
  return *n;
}

// Runs extract in the night's folder on frame into OUT_S = out, OUT_V =
// out_var, with the sample's detector and the given further keywords.
testsupport::ChildResult extract_night(const std::string& frame, const std::string& out,
                                       std::map<std::string, std::string> more = {}) {
  const Night& n = night();
  std::map<std::string, std::string> keys = {{"IN_S", frame}, {"IN_O", "orders"}, {"OUT_S", out},
                                             {"OUT_V", out + "_var"}, {"GAIN", "2"},  {"RON", "4"}};
  for (const auto& kv : more) keys[kv.first] = kv.second;
  kit::write_keywords(n.dir.path(), keys);
  return testsupport::run_command({EXTRACT_PATH}, {{"TEMBRIX_KEYWORDS", n.dir.file("keywords.txt")}}, n.dir.path());
}

// An extraction against the truth, column by column.
struct Comparison {
  std::vector<double> ratio;      // extracted / true - 1
  std::vector<double> deviation;  // extracted - true
  std::vector<double> z;          // deviation / sqrt(variance)
  std::vector<bool> hit;          // a cosmic ray fell in the column's slit
  std::vector<double> slitoff;    // per order
};

Comparison compare(const std::string& out, const raw_sample::Frame& truth) {
  const Night& n = night();
  const lamp::Design& d = raw_sample::sample_lamp().design;
  const kit::FrameContents v = kit::read_frame(n.dir.file(out + ".fits"));
  const kit::FrameContents var = kit::read_frame(n.dir.file(out + "_var.fits"));
  Comparison c;
  EXPECT_EQ(v.npix1, d.npix1);
  EXPECT_EQ(v.npix2, d.norders);
  std::vector<bool> hit(v.pixels.size(), false);
  for (const raw_sample::Cosmic& h : truth.cosmics)
    for (int o = 0; o < d.norders; ++o)
      if (std::fabs(h.y - lamp::trace_y(d, h.x, d.first_order + o)) < 8.0)
        hit[static_cast<std::size_t>(o) * d.npix1 + h.x - 1] = true;
  for (std::size_t k = 0; k < v.pixels.size(); ++k) {
    const double t = truth.truth[k];
    c.ratio.push_back(v.pixels[k] / t - 1.0);
    c.deviation.push_back(v.pixels[k] - t);
    c.z.push_back((v.pixels[k] - t) / std::sqrt(var.pixels[k]));
    c.hit.push_back(hit[k]);
  }
  c.slitoff = kit::read_double_descriptor(n.dir.file(out + ".fits"), "SLITOFF");
  return c;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)];
}
std::vector<double> absolute(const std::vector<double>& v) {
  std::vector<double> a;
  for (double x : v) a.push_back(std::fabs(x));
  return a;
}
// The spread of values about their median, from the median absolute
// deviation: the standard deviation for normal deviates, blind to the few
// columns a cosmic ray or a sky line's residual spoils.
double robust_sigma(const std::vector<double>& v) {
  const double m = percentile(v, 0.5);
  std::vector<double> a;
  for (double x : v) a.push_back(std::fabs(x - m));
  return 1.4826 * percentile(a, 0.5);
}
std::vector<double> where(const std::vector<double>& v, const std::vector<bool>& keep, bool value) {
  std::vector<double> out;
  for (std::size_t k = 0; k < v.size(); ++k)
    if (keep[k] == value) out.push_back(v[k]);
  return out;
}

// The targets of extraction on the sample night, each printed for the
// record:
// - the object, extracted optimally, within 0.6% (median) and 2.5% (99th
//   percentile) of its true counts summed over the slit, cosmic rays
//   included; the columns that cosmic rays hit on their own as well;
// - SLITOFF within 0.1 pixel of the truth in every order, for the object,
//   the star and the faint copy;
// - on the faint copy, the optimal extraction's scatter at most 0.85 of
//   the plain sum's;
// - honest variances: the deviations from the truth over the reported
//   sigma spread by 1 within 10%, for each frame and method.
TEST(SampleNight, ExtractionMeetsItsTargetsAgainstTheTruth) {
  const Night& n = night();
  ASSERT_EQ(n.traced, 0) << n.trace_err;
  const raw_sample::Frame &star = n.frames[1], &object = n.frames[2], &faint = n.frames[3];
  struct Run {
    const raw_sample::Frame* truth;
    const char* out;
    const char* method;
  } const runs[] = {{&object, "object_opt", "optimal"}, {&object, "object_sum", "sum"},
                    {&star, "star_opt", "optimal"},     {&faint, "faint_opt", "optimal"},
                    {&faint, "faint_sum", "sum"}};
  std::map<std::string, Comparison> result;
  for (const Run& run : runs) {
    const testsupport::ChildResult r = extract_night(run.truth->name, run.out, {{"METHOD", run.method}});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    result[run.out] = compare(run.out, *run.truth);
  }

  const Comparison& opt = result["object_opt"];
  const std::vector<double> all = absolute(opt.ratio), hit = where(all, opt.hit, true);
  std::printf("object, optimal: |extracted/true - 1| median %.4f, 99th percentile %.4f over %zu columns\n",
              percentile(all, 0.5), percentile(all, 0.99), all.size());
  std::printf("  the %zu columns a cosmic ray hit: median %.4f, 99th percentile %.4f\n", hit.size(),
              percentile(hit, 0.5), percentile(hit, 0.99));
  EXPECT_LE(percentile(all, 0.5), 0.006);
  EXPECT_LE(percentile(all, 0.99), 0.025);
  ASSERT_GT(hit.size(), 500u);
  EXPECT_LE(percentile(hit, 0.5), 0.006);
  EXPECT_LE(percentile(hit, 0.99), 0.05);

  // The plain sum has no defence against cosmic rays: judged on the
  // columns they missed.
  const std::vector<double> sum_clean = absolute(where(result["object_sum"].ratio, result["object_sum"].hit, false));
  std::printf("object, sum, columns no cosmic ray hit: median %.4f, 99th percentile %.4f\n", percentile(sum_clean, 0.5),
              percentile(sum_clean, 0.99));
  EXPECT_LE(percentile(sum_clean, 0.5), 0.006);
  EXPECT_LE(percentile(sum_clean, 0.99), 0.025);

  for (const auto& kv : std::map<std::string, double>{
           {"object_opt", object.offset}, {"star_opt", star.offset}, {"faint_opt", faint.offset}}) {
    const std::vector<double>& s = result[kv.first].slitoff;
    ASSERT_EQ(s.size(), 36u) << kv.first;
    double worst = 0.0;
    for (double v : s) worst = std::max(worst, std::fabs(v - kv.second));
    std::printf("%s: SLITOFF within %.4f pixel of the true %+.2f\n", kv.first.c_str(), worst, kv.second);
    EXPECT_LT(worst, 0.1) << kv.first;
  }

  const double optimal_scatter = robust_sigma(result["faint_opt"].deviation),
               sum_scatter = robust_sigma(result["faint_sum"].deviation);
  std::printf("faint copy: scatter about the truth %.3f (optimal) and %.3f (sum) counts, ratio %.3f\n", optimal_scatter,
              sum_scatter, optimal_scatter / sum_scatter);
  EXPECT_LE(optimal_scatter, 0.85 * sum_scatter);

  for (const char* out : {"object_opt", "object_sum", "star_opt", "faint_opt", "faint_sum"}) {
    const Comparison& c = result[out];
    const double spread = robust_sigma(std::string(out) == "object_sum" ? where(c.z, c.hit, false) : c.z);
    std::printf("%s: (extracted - true) / sigma spreads by %.3f\n", out, spread);
    EXPECT_NEAR(spread, 1.0, 0.1) << out;
  }
}

// The median of v.
double median_of(const std::vector<double>& v) { return percentile(v, 0.5); }

// out over base, column by column, less 1, where base is not 0.
std::vector<double> relative(const std::string& out, const std::string& base) {
  const Night& n = night();
  const kit::FrameContents a = kit::read_frame(n.dir.file(out + ".fits")), b = kit::read_frame(n.dir.file(base + ".fits"));
  std::vector<double> r;
  for (std::size_t k = 0; k < a.pixels.size(); ++k)
    if (b.pixels[k] != 0.0f) r.push_back(a.pixels[k] / b.pixels[k] - 1.0);
  return r;
}

// A detector with a bias level of 300 counts and a pixel-to-pixel
// sensitivity of 1% rms: the object drawn again through it, with the same
// noise deviates, three biases and three flats (seven times the sample's
// flat level) combined into masters by combine; eight neighbouring orders
// of the order table extracted (97 to 104, the others deselected), which
// the detector's frames hold whole.  Extracted with the
// master bias and flat, the object is the object of the plain detector
// but for the masters' own noise: the pattern's effect on the columns
// (each column's rows weighted by the object's true profile, about 0.5%)
// falls to below a third, and with neither scattered light nor sky
// removed, which would take any level away, the bias is gone.
TEST(SampleNight, TheMasterBiasAndFlatRemoveTheBiasAndThePattern) {
  const Night& n = night();
  ASSERT_EQ(n.traced, 0) << n.trace_err;
  const lamp::Sample& lamp = raw_sample::sample_lamp();
  const lamp::Design& d = lamp.design;
  raw_sample::Design design;
  design.bias_level = 300.0;
  design.sensitivity = 0.01;
  design.flat_level *= 7.0;
  raw_sample::write_frame(d, raw_sample::make_frame(lamp, raw_sample::sample_sources(), design, 2),
                          n.dir.file("object_det.fits"));
  raw_sample::write_calibrations(lamp, raw_sample::sample_sources(), design, n.dir.path(), 3, 3);
  for (const char* kind : {"bias", "flat"}) {
    const std::string list = std::string(kind) + (kind[0] == 'b' ? "es.list" : "s.list");
    kit::write_keywords(n.dir.path(), {{"IN_LIST", list},
                                       {"OUT_S", std::string("master_") + kind},
                                       {"OUT_N", std::string(kind) + "_count"},
                                       {"METHOD", "mean"}});
    const testsupport::ChildResult r =
        testsupport::run_command({COMBINE_PATH}, {{"TEMBRIX_KEYWORDS", n.dir.file("keywords.txt")}}, n.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const int first = 97, last = 104;
  tembrix::TableContents orders = tembrix::read_table(n.dir.file("orders.fits"));
  orders.selected.clear();
  for (double m : orders.columns[0].numbers) orders.selected.push_back(m >= first && m <= last);
  ASSERT_EQ(orders.columns[0].label, "ORDER");
  tembrix::write_table(n.dir.file("orders_few.fits"), orders);
  const std::map<std::string, std::string> masters = {{"IN_O", "orders_few"}, {"IN_BIAS", "master_bias"},
                                                      {"IN_FLAT", "master_flat"}},
                                           none = {{"IN_O", "orders_few"}, {"BACKGROUND", "none"}, {"SKY", "-1"}};
  std::map<std::string, std::string> masters_none = masters;
  masters_none.insert(none.begin(), none.end());
  struct {
    const char *frame, *out;
    std::map<std::string, std::string> keys;
  } const runs[] = {{"object_raw", "plain", {{"IN_O", "orders_few"}}},
                    {"object_det", "corrected", masters},
                    {"object_det", "bias_only", {{"IN_O", "orders_few"}, {"IN_BIAS", "master_bias"}}},
                    {"object_raw", "plain_none", none},
                    {"object_det", "corrected_none", masters_none},
                    {"object_det", "raw_none", none}};
  for (const auto& run : runs) {
    const testsupport::ChildResult r = extract_night(run.frame, run.out, run.keys);
    ASSERT_EQ(r.status, 0) << run.out << ": " << r.err << r.out;
    if (run.keys.count("IN_FLAT")) {
      EXPECT_NE(r.out.find("flat field master_flat: sensitivities of"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("bias master_bias subtracted (3 frames combined)"), std::string::npos) << r.out;
    }
  }

  // The pattern's effect by hand: each column's sensitivities weighted by
  // the object's true share of light in each row.
  const std::vector<float> pattern = raw_sample::sensitivity_pattern(d, design);
  const raw_sample::Frame& object = n.frames[2];
  std::vector<double> effect;
  for (int o = first - d.first_order; o <= last - d.first_order; ++o)
    for (int c = 1; c <= d.npix1; ++c) {
      const double yc = lamp::trace_y(d, c, d.first_order + o);
      double weighted = 0.0, total = 0.0;
      for (int r = static_cast<int>(yc) - 8; r <= static_cast<int>(yc) + 9; ++r) {
        if (r < 1 || r > d.npix2) continue;
        const auto cdf = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
        const double s = r - yc, share = cdf((s + 0.5 - object.offset) / object.sigma) -
                                         cdf((s - 0.5 - object.offset) / object.sigma);
        weighted += share * pattern[static_cast<std::size_t>(r - 1) * d.npix1 + (c - 1)];
        total += share;
      }
      if (total > 0.5) effect.push_back(weighted / total - 1.0);
    }
  const double expected = robust_sigma(effect), left = robust_sigma(relative("bias_only", "plain")),
               corrected = robust_sigma(relative("corrected", "plain"));
  std::printf("the pattern's effect on the object's columns: %.4f expected, %.4f without the flat, %.4f with it\n",
              expected, left, corrected);
  EXPECT_NEAR(left / expected, 1.0, 0.2);
  EXPECT_LT(corrected, left / 3.0);

  // Against the truth, the corrected object is as close as the plain
  // detector's; without the flat it is not.
  EXPECT_EQ(kit::read_int_descriptor(n.dir.file("corrected.fits"), "ORDER"),
            (std::vector<int>{97, 98, 99, 100, 101, 102, 103, 104}));
  const auto truth_median = [&](const char* out) {
    const kit::FrameContents v = kit::read_frame(n.dir.file(std::string(out) + ".fits"));
    std::vector<double> r;
    for (int row = 0; row < v.npix2; ++row)
      for (int c = 0; c < v.npix1; ++c)
        r.push_back(std::fabs(v.pixels[row * v.npix1 + c] /
                                  object.truth[static_cast<std::size_t>(first - d.first_order + row) * d.npix1 + c] -
                              1.0));
    return percentile(r, 0.5);
  };
  const double plain_truth = truth_median("plain"), corrected_truth = truth_median("corrected"),
               left_truth = truth_median("bias_only");
  std::printf("|extracted/true - 1| median: plain detector %.4f, with bias and flat %.4f, bias alone %.4f\n",
              plain_truth, corrected_truth, left_truth);
  EXPECT_LT(corrected_truth, plain_truth + 2e-4);
  EXPECT_GT(left_truth, plain_truth + 5e-4);

  // The bias: with BACKGROUND = none and SKY = -1 nothing else takes a
  // level away.
  const double bias_left = median_of(relative("corrected_none", "plain_none")),
               bias_kept = median_of(relative("raw_none", "plain_none"));
  std::printf("without scattered light and sky removed: the bias subtracted leaves %+.5f, the bias kept adds %+.4f\n",
              bias_left, bias_kept);
  EXPECT_LT(std::fabs(bias_left), 1e-3);
  EXPECT_GT(bias_kept, 0.02);
  // The variances: the master bias's own read noise (a third of a frame's
  // variance) adds little to the object's photon noise.
  EXPECT_NEAR(median_of(relative("corrected_var", "plain_var")), 0.0, 0.01);
}

// ---- small frames whose every pixel is known --------------------------------

// Three orders along straight traces of a 256 x 100 frame, the slit 13
// rows high with sharp edges; in each a Gaussian source of sigma 1.2 rows
// at +1 row from the centre, whose counts per column follow a ripple;
// sky filling the slit; scattered light on a plane.  No noise.
const int kColumns = 256, kRows = 100;
const double kCentres[3] = {20.0, 50.0, 80.0}, kHalf = 6.5, kOffset = 1.0, kSigma = 1.2, kSky = 40.0;

double source_counts(int c, int o) { return 2000.0 * (1.0 + 0.3 * std::sin(c / 17.0 + o)); }
double row_share(double s, double offset = kOffset) {
  const auto cdf = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
  const double lo = std::max(s - 0.5, -kHalf), hi = std::min(s + 0.5, kHalf);
  return hi <= lo ? 0.0 : (cdf((hi - offset) / kSigma) - cdf((lo - offset) / kSigma)) /
                              (cdf((kHalf - offset) / kSigma) - cdf((-kHalf - offset) / kSigma));
}
double sky_share(double s) { return std::max(0.0, std::min(s + 0.5, kHalf) - std::max(s - 0.5, -kHalf)); }

// dead: orders whose source and sky are left out; offset: the sources'
// place along the slit.
kit::Frame known_frame(std::vector<int> dead = {}, double offset = kOffset) {
  kit::Frame f;
  f.npix1 = kColumns;
  f.npix2 = kRows;
  f.ident = "three known orders";
  f.pixels.assign(kColumns * kRows, 0.0f);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      double v = 15.0 + 0.02 * c + 0.05 * r;  // the scattered light
      for (int o = 0; o < 3; ++o) {
        if (std::find(dead.begin(), dead.end(), o) != dead.end()) continue;
        const double s = r - kCentres[o];
        v += source_counts(c, o) * row_share(s, offset) + kSky * sky_share(s);
      }
      f.pixels[(r - 1) * kColumns + (c - 1)] = static_cast<float>(v);
    }
  return f;
}

// The order table of the known frame in world coordinates x = 4000.5 +
// 0.5 (column - 1), y = 2 (row - 1).
kit::Table known_orders() {
  kit::Table t;
  std::vector<double> centre;
  for (double c : kCentres) centre.push_back(2.0 * (c - 1.0));
  t.add("ORDER", {60, 61, 62}, 'I')
      .add("XMIN", std::vector<double>(3, 4000.5))
      .add("XMAX", std::vector<double>(3, 4000.5 + 0.5 * (kColumns - 1)))
      .add("EDGE_LO", std::vector<double>(3, -2.0 * kHalf))
      .add("EDGE_HI", std::vector<double>(3, 2.0 * kHalf))
      .add("EDGE_WIDTH", std::vector<double>(3, 0.0))
      .add("COEF_0", centre)
      .add("COEF_1", std::vector<double>(3, 0.0))
      .add("NPIX1", std::vector<double>(3, kColumns), 'I')
      .add("NPIX2", std::vector<double>(3, kRows), 'I')
      .add("START1", std::vector<double>(3, 4000.5))
      .add("START2", std::vector<double>(3, 0.0))
      .add("STEP1", std::vector<double>(3, 0.5))
      .add("STEP2", std::vector<double>(3, 2.0));
  return t;
}

kit::Inputs known_inputs() {
  kit::Inputs in;
  in.frames["raw"] = known_frame();
  in.tables["orders"] = known_orders();
  in.keys = {{"IN_S", "raw"}, {"IN_O", "orders"}, {"OUT_S", "spectra"}, {"OUT_V", "variance"},
             {"GAIN", "2"},   {"RON", "4"}};
  return in;
}

class KnownFrame : public ::testing::TestWithParam<const char*> {};

// Both methods recover every column's counts once the scattered light (a
// plane, which the gaps' lines remove exactly) and the sky are removed:
// within 0.1%, what a Gaussian holds beyond 1.5 FWHM of its centre
// (0.04%) and the profile's fit leave.  The outputs carry the orders'
// numbers, the source's offset in world y (2 rows), its width, the x of
// the order table and the raw frame's identity.
TEST_P(KnownFrame, BothMethodsRecoverTheCountsAndDescribeTheOrders) {
  testsupport::TempDir dir;
  kit::Inputs in = known_inputs();
  in.keys["METHOD"] = GetParam();
  const kit::Result r = kit::run_program(EXTRACT_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  const kit::FrameContents v = kit::read_frame(dir.file("spectra.fits"));
  ASSERT_EQ(v.npix1, kColumns);
  ASSERT_EQ(v.npix2, 3);
  double worst = 0.0;
  for (int o = 0; o < 3; ++o)
    for (int c = 1; c <= kColumns; ++c)
      worst = std::max(worst, std::fabs(v.pixels[o * kColumns + c - 1] / source_counts(c, o) - 1.0));
  EXPECT_LT(worst, 1e-3) << GetParam();
  EXPECT_EQ(kit::read_int_descriptor(dir.file("spectra.fits"), "ORDER"), (std::vector<int>{60, 61, 62}));
  for (double s : kit::read_double_descriptor(dir.file("spectra.fits"), "SLITOFF")) EXPECT_NEAR(s, 2.0 * kOffset, 0.01);
  // The profile's width as the pixels sample it (sigma^2 + 1/12 row^2),
  // found on the summed profile in quarter rows: a straight trace samples
  // it only at whole rows, between which it is taken as straight, which
  // widens it by a few per cent.
  for (double w : kit::read_double_descriptor(dir.file("spectra.fits"), "FWHM"))
    EXPECT_NEAR(w / (2.0 * 2.3548 * std::sqrt(kSigma * kSigma + 1.0 / 12.0)), 1.0, 0.1);
  for (const char* out : {"spectra.fits", "variance.fits"}) {
    EXPECT_EQ(kit::read_double_descriptor(dir.file(out), "START"), (std::vector<double>{4000.5, 1.0}));
    EXPECT_EQ(kit::read_double_descriptor(dir.file(out), "STEP"), (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(kit::fitsverify_errors(dir.file(out)), "");
  }
  // Each output says what it holds: counts, and their variance.
  EXPECT_EQ(kit::header_value(dir.file("spectra.fits"), "BUNIT"), "count");
  EXPECT_EQ(kit::header_value(dir.file("variance.fits"), "BUNIT"), "count2");
  const tembrix::FrameDescription variance = tembrix::describe_frame(dir.file("variance.fits"));
  for (const tembrix::FrameDescriptor& d : variance.descriptors)
    if (d.name == "IDENT") {
      EXPECT_EQ(d.text, "variance of three known orders");
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, KnownFrame, ::testing::Values("optimal", "sum"), testsupport::ParamName());

// The sum's variance is that of the counts summed: every pixel's read
// noise and the photon noise of their total, with the sky's fit's share.
// Without read noise and sky, worked here from the frame: the counts over
// the gain.
TEST(KnownOrders, TheSumsVarianceIsThatOfTheCountsSummed) {
  testsupport::TempDir dir;
  kit::Inputs in = known_inputs();
  in.keys["METHOD"] = "sum";
  in.keys["RON"] = "0";
  in.keys["SKY"] = "-1";
  in.keys["BACKGROUND"] = "none";
  const kit::Result r = kit::run_program(EXTRACT_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const kit::FrameContents v = kit::read_frame(dir.file("spectra.fits"));
  const kit::FrameContents var = kit::read_frame(dir.file("variance.fits"));
  for (int o = 0; o < 3; ++o)
    for (int c = 1; c <= kColumns; c += 51)
      // Without sky or scattered light removed the sum is the raw counts
      // of the source's rows: its variance their sum over the gain (2).
      EXPECT_NEAR(var.pixels[o * kColumns + c - 1], v.pixels[o * kColumns + c - 1] / 2.0, 1e-3 * v.pixels[o * kColumns + c - 1])
          << "order " << o << " column " << c;
}

// The model of a noise-free frame is the frame itself in the orders'
// windows (the scattered light, the sky and the profile times each
// column's value), to the profile's fit: within 0.5% of the source's
// peak; outside the windows it is 0.
TEST(KnownOrders, TheModelIsTheFrameInTheOrdersWindows) {
  testsupport::TempDir dir;
  kit::Inputs in = known_inputs();
  in.keys["OUT_M"] = "model";
  const kit::Result r = kit::run_program(EXTRACT_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const kit::FrameContents model = kit::read_frame(dir.file("model.fits"));
  ASSERT_EQ(model.npix1, kColumns);
  ASSERT_EQ(model.npix2, kRows);
  const kit::Frame& raw = in.frames["raw"];
  double worst = 0.0, peak = 0.0;
  int inside = 0;
  for (int row = 1; row <= kRows; ++row)
    for (int c = 1; c <= kColumns; ++c) {
      const float m = model.pixels[(row - 1) * kColumns + c - 1], d = raw.pixels[(row - 1) * kColumns + c - 1];
      bool window = false;
      for (double centre : kCentres) window = window || std::fabs(row - centre) <= kHalf + 1.5;
      if (!window) {
        EXPECT_EQ(m, 0.0f) << row << " " << c;
        continue;
      }
      ++inside;
      worst = std::max(worst, static_cast<double>(std::fabs(d - m)));
      peak = std::max(peak, static_cast<double>(d));
    }
  EXPECT_EQ(inside, 3 * 17 * kColumns);
  EXPECT_LT(worst, 0.005 * peak);
  EXPECT_EQ(kit::header_value(dir.file("model.fits"), "BUNIT"), "count");
}

// An order without light gives a row of zeros and a warning, and so does
// every order of a frame of zeros; the run succeeds.
// A cosmic-ray hit down the sky rows on one side of the source (every sky
// row there, of uneven brightness, as a grazing track leaves)
// takes no light from the source: the hit's pixels are left out of the
// sky's fit, which they would otherwise pull under the source.  The
// columns beside the hit are untouched.
TEST(KnownOrders, AHitAlongTheSkyRowsLeavesTheSourceAlone) {
  testsupport::TempDir dir;
  kit::Inputs in = known_inputs();
  // The sources 2.5 rows up leave five sky rows below them (-6 .. -2) and
  // none above; the hit covers four.
  in.frames["raw"] = known_frame({}, 2.5);
  kit::Frame& f = in.frames["raw"];
  const int column = 100, order = 1;
  const double hit[] = {18000.0, 17000.0, 4000.0, 9000.0};  // rows -6 .. -3
  for (int k = 0; k < 4; ++k) {
    const int row = static_cast<int>(kCentres[order]) - 6 + k;
    f.pixels[(row - 1) * kColumns + (column - 1)] += static_cast<float>(hit[k]);
  }
  for (const char* method : {"optimal", "sum"}) {
    in.keys["METHOD"] = method;
    const kit::Result r = kit::run_program(EXTRACT_PATH, dir.path(), in);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const kit::FrameContents v = kit::read_frame(dir.file("spectra.fits"));
    for (int c = column - 1; c <= column + 1; ++c)
      EXPECT_NEAR(v.pixels[order * kColumns + c - 1] / source_counts(c, order), 1.0, 1e-3)
          << method << ", column " << c;
  }
}

TEST(KnownOrders, OrdersWithoutSignalAreZeroWithAWarning) {
  {
    testsupport::TempDir dir;
    kit::Inputs in = known_inputs();
    in.frames["raw"] = known_frame({1});
    const kit::Result r = kit::run_program(EXTRACT_PATH, dir.path(), in);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("warning: order 61: no signal"), std::string::npos) << r.out;
    const kit::FrameContents v = kit::read_frame(dir.file("spectra.fits"));
    const kit::FrameContents var = kit::read_frame(dir.file("variance.fits"));
    for (int c = 0; c < kColumns; ++c) {
      EXPECT_EQ(v.pixels[kColumns + c], 0.0f);
      EXPECT_EQ(var.pixels[kColumns + c], 0.0f);
      EXPECT_NEAR(v.pixels[c] / source_counts(c + 1, 0), 1.0, 1e-3);
    }
  }
  testsupport::TempDir dir;
  kit::Inputs in = known_inputs();
  std::fill(in.frames["raw"].pixels.begin(), in.frames["raw"].pixels.end(), 0.0f);
  const kit::Result r = kit::run_program(EXTRACT_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (int m : {60, 61, 62})
    EXPECT_NE(r.out.find("warning: order " + std::to_string(m) + ": no signal"), std::string::npos) << r.out;
  for (float p : kit::read_frame(dir.file("spectra.fits")).pixels) EXPECT_EQ(p, 0.0f);
}

// ---- refusals --------------------------------------------------------------

const kit::KeywordRefusal kRefusals[] = {
    {"method", "METHOD", "best", "METHOD: \"best\" is neither optimal nor sum"},
    {"gain_zero", "GAIN", "0", "GAIN: 0 is not above 0"},
    {"gain_missing", "GAIN", nullptr, "keyword GAIN: missing"},
    {"ron_negative", "RON", "-1", "RON: -1 is below 0"},
    {"reject_zero", "REJECT", "0", "REJECT: 0 is not above 0"},
    {"sky_three", "SKY", "3", "SKY: 3 is outside -1 to 2"},
    {"aperture_zero", "APERTURE", "0", "APERTURE: 0 is not above 0"},
    {"background", "BACKGROUND", "model", "BACKGROUND: \"model\" is neither fit nor none"},
    {"profile_eight", "PROFILE", "8", "PROFILE: 8 is outside 0 to 7"},
    {"output_on_input", "OUT_S", "raw", "OUT_S: names the same file as IN_S (raw)"},
    {"outputs_alike", "OUT_V", "spectra", "OUT_V: names the same file as OUT_S (spectra)"},
    {"not_an_order_table", "IN_O", "lines", "lines: not an order table: no column \"XMIN\""},
    {"other_size", "IN_O", "taller", "raw: 256 x 100 pixels, the order table was traced on 256 x 101"},
    {"bias_of_another_size", "IN_BIAS", "small", "IN_BIAS: small: 256 x 99 pixels, the order table was traced on 256 x 100"},
    {"flat_of_another_size", "IN_FLAT", "small", "IN_FLAT: small: 256 x 99 pixels, the order table was traced on 256 x 100"},
    {"flat_without_light", "IN_FLAT", "dark", "IN_FLAT: dark: no pixel has light to measure a sensitivity on"},
    {"output_over_the_bias", "IN_BIAS", "spectra", "OUT_S: names the same file as IN_BIAS (spectra)"},
};

class Refused : public ::testing::TestWithParam<kit::KeywordRefusal> {};

TEST_P(Refused, NamesTheInputAndWritesNothing) {
  const kit::KeywordRefusal& c = GetParam();
  testsupport::TempDir dir;
  kit::Inputs in = known_inputs();
  kit::Table lines;
  lines.add("order", {90, 90}, 'I').add("lambda", {5000.0, 5001.0}).add("X", {10.0, 20.0}).add("YCC", {5.0, 5.0});
  in.tables["lines"] = lines;
  kit::Table taller = known_orders();
  taller.column("NPIX2").values.assign(3, kRows + 1);
  in.tables["taller"] = taller;
  kit::Frame small = known_frame(), dark = known_frame();
  small.npix2 = kRows - 1;
  small.pixels.resize(kColumns * (kRows - 1));
  std::fill(dark.pixels.begin(), dark.pixels.end(), 0.0f);
  in.frames["small"] = small;
  in.frames["dark"] = dark;
  in.frames["spectra"] = dark;
  kit::spoil_keyword(c, in.keys);
  kit::expect_refused(kit::run_program(EXTRACT_PATH, dir.path(), in), c.named);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refused, ::testing::ValuesIn(kRefusals), testsupport::ParamName());

}  // namespace
