// ordertrace on the sample's flat field, whose traces are known, and its
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "programs/common/order_table.h"
#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "testsupport/param_name.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

namespace {

// The sample's flat (orders 85-120 on curved traces, the frame's edges
// cutting order 84 below and 121 above), made once.
const raw_sample::Frame& sample_flat() {
  static const raw_sample::Frame flat =
      raw_sample::make_frame(raw_sample::sample_lamp(), raw_sample::sample_sources(), raw_sample::Design(), 0);
  return flat;
}

// The flat's first rows rows as a frame for the kit.
kit::Frame flat_rows(int rows) {
  const lamp::Design& d = raw_sample::sample_lamp().design;
  kit::Frame f;
  f.npix1 = d.npix1;
  f.npix2 = rows;
  f.pixels.assign(sample_flat().pixels.begin(), sample_flat().pixels.begin() + static_cast<long>(d.npix1) * rows);
  return f;
}

std::map<std::string, std::string> sample_keys() {
  return {{"IN_F", "flat"}, {"OUT_T", "orders"}, {"ORDER1", "85"}, {"ORDER_STEP", "1"}};
}

OrderTable read_orders(const std::string& dir) {
  OrderTable t;
  read_order_table((dir + "/orders.fits").c_str(), &t);
  return t;
}

// The rms, over every column of the usable range, of the traced centre
// about the true one, in pixels.
double centre_rms(const OrderTable& t, int o) {
  const lamp::Design& d = raw_sample::sample_lamp().design;
  double sum = 0.0;
  int n = 0;
  for (int c = 1; c <= d.npix1; ++c) {
    const double x = order_table_x(&t, c);
    if (x < t.xmin[o] || x > t.xmax[o]) continue;
    const double row = order_table_row(&t, trace_centre(&t, o, x));
    const double truth = lamp::trace_y(d, c, t.order[o]);
    sum += (row - truth) * (row - truth);
    ++n;
  }
  return std::sqrt(sum / n);
}

// World coordinates given to ordertrace carry into the table; the traces
// are the same in pixels.
struct WorldCase {
  const char* name;
  double start[2], step[2];
};
const WorldCase kWorlds[] = {{"pixels", {1.0, 1.0}, {1.0, 1.0}}, {"shifted_and_scaled", {101.0, 11.0}, {2.0, 0.5}}};

class SampleFlat : public ::testing::TestWithParam<WorldCase> {};

// Every order on the flat is found, though the faintest is more than ten
// times fainter than the brightest (the sample's own tests show it), and
// its centre lies within 0.05 pixel rms of the truth; the slit's edges lie
// where the slit's light falls to half, 6.5 rows from the centre.  The two
// orders the frame's edges cut are left out with a warning.
TEST_P(SampleFlat, EveryOrderIsTracedWithinAFractionOfAPixel) {
  const WorldCase& w = GetParam();
  testsupport::TempDir dir;
  kit::Inputs in;
  in.frames["flat"] = flat_rows(2048);
  in.keys = sample_keys();
  char text[64];
  std::snprintf(text, sizeof text, "%g %g", w.start[0], w.start[1]);
  in.keys["START"] = text;
  std::snprintf(text, sizeof text, "%g %g", w.step[0], w.step[1]);
  in.keys["STEP"] = text;
  const kit::Result r = kit::run_program(ORDERTRACE_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("cut by the frame's lower edge at the middle column (up to y = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("order 84 by its place) is left out"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("order 121 by its place) is left out"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(order 84 by its place): cut by the frame's edge, left out"), std::string::npos) << r.out;

  OrderTable t = read_orders(dir.path());
  ASSERT_EQ(t.norders, 36);
  EXPECT_EQ(t.npix[0], 2048);
  EXPECT_EQ(t.npix[1], 2048);
  double worst = 0.0;
  for (int o = 1; o <= t.norders; ++o) {
    EXPECT_EQ(t.order[o], 84 + o);
    EXPECT_EQ(t.xmin[o], w.start[0]);
    EXPECT_EQ(t.xmax[o], w.start[0] + 2047 * w.step[0]);
    // The edges: medians of 2048 centroids each good to a few
    // hundredths of a row.
    EXPECT_NEAR(t.edge_lo[o] / w.step[1], -6.5, 0.01) << t.order[o];
    EXPECT_NEAR(t.edge_hi[o] / w.step[1], 6.5, 0.01) << t.order[o];
    worst = std::max(worst, centre_rms(t, o));
  }
  EXPECT_LT(worst, 0.05);
  std::printf("largest rms of a traced centre about the truth: %.4f pixel\n", worst);
  free_order_table(&t);
}

INSTANTIATE_TEST_SUITE_P(Worlds, SampleFlat, ::testing::ValuesIn(kWorlds), testsupport::ParamName());

// Cropped to 2010 rows, the frame cuts order 120 where its trace rises
// toward the frame's sides: the order is kept over the columns where its
// slit image and the rows the edges are measured on (six beyond each
// edge) lie on the frame, and traced as well as the others there.
TEST(CutFlat, AnOrderTheFramesEdgeCutsIsKeptOverItsUsableRange) {
  testsupport::TempDir dir;
  kit::Inputs in;
  in.frames["flat"] = flat_rows(2010);
  in.keys = sample_keys();
  const kit::Result r = kit::run_program(ORDERTRACE_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  OrderTable t = read_orders(dir.path());
  ASSERT_EQ(t.norders, 36);
  const int o = t.norders;
  EXPECT_EQ(t.order[o], 120);
  // Usable while trace + 6.5 + 6 rows stays within row 2010: the trace
  // rises 12 u^2 from 1992.6 at the middle, so |u| <= 0.64.
  const lamp::Design& d = raw_sample::sample_lamp().design;
  const double xc = 0.5 * (d.npix1 + 1), reach = std::sqrt((2010.0 - 12.5 - lamp::trace_y(d, xc, 120)) / 12.0);
  EXPECT_NEAR(t.xmin[o], xc * (1.0 - reach), 3.0);
  EXPECT_NEAR(t.xmax[o], xc * (1.0 + reach), 3.0);
  EXPECT_LT(centre_rms(t, o), 0.05);
  EXPECT_EQ(t.xmin[o - 1], 1.0);
  free_order_table(&t);
}

// Refusals, before anything is written.
const kit::KeywordRefusal kRefusals[] = {
    {"step_of_two", "ORDER_STEP", "2", "ORDER_STEP: 2 is neither +1 nor -1"},
    {"order_zero", "ORDER1", "0", "ORDER1: 0 is not an order number"},
    {"negative_step", "STEP", "1 -1", "STEP: STEP(2) = -1"},
    {"degree_zero", "DEGREE", "0", "DEGREE: 0 is outside 1 to 15"},
    {"threshold_zero", "THRESHOLD", "0", "THRESHOLD: 0 is not above 0"},
    {"reject_negative", "REJECT", "-3", "REJECT: -3 is not above 0"},
    {"output_on_input", "OUT_T", "flat", "OUT_T: names the same file as IN_F"},
    {"numbers_below_one", "ORDER_STEP", "-1", "ORDER1: 2 slit images from order 1 downward would reach order 0"},
};

class Refused : public ::testing::TestWithParam<kit::KeywordRefusal> {};

// A frame of two slit images, 64 x 64.
kit::Frame two_slits() {
  kit::Frame f;
  f.npix1 = f.npix2 = 64;
  f.pixels.assign(64 * 64, 10.0f);
  for (int r : {15, 16, 17, 18, 19, 40, 41, 42, 43, 44})
    for (int c = 0; c < 64; ++c) f.pixels[(r - 1) * 64 + c] = 1000.0f + 3.0f * ((c * 7 + r) % 5);
  return f;
}

TEST_P(Refused, NamesTheKeywordAndWritesNothing) {
  const kit::KeywordRefusal& c = GetParam();
  testsupport::TempDir dir;
  kit::Inputs in;
  in.frames["flat"] = two_slits();
  in.keys = sample_keys();
  if (std::string(c.name) == "numbers_below_one") in.keys["ORDER1"] = "1";
  kit::spoil_keyword(c, in.keys);
  kit::expect_refused(kit::run_program(ORDERTRACE_PATH, dir.path(), in), c.named);
}

INSTANTIATE_TEST_SUITE_P(Keywords, Refused, ::testing::ValuesIn(kRefusals), testsupport::ParamName());

TEST(RefusedFrame, AFrameWithoutSlitImagesOrTooSmallIsRefused) {
  testsupport::TempDir dir;
  kit::Inputs in;
  in.frames["flat"] = two_slits();
  in.frames["flat"].pixels.assign(64 * 64, 10.0f);
  in.keys = sample_keys();
  kit::expect_refused(kit::run_program(ORDERTRACE_PATH, dir.path(), in), "flat: no slit image found across columns");
  testsupport::TempDir small;
  in.frames["flat"].npix2 = 8;
  in.frames["flat"].pixels.resize(64 * 8);
  kit::expect_refused(kit::run_program(ORDERTRACE_PATH, small.path(), in), "flat: 64 x 8 pixels: too small");
}

// Two clean slit images on a small frame: both traced, numbered downward
// with ORDER_STEP = -1, each straight across the frame.
TEST(SmallFrame, TwoSlitImagesAreNumberedDownward) {
  testsupport::TempDir dir;
  kit::Inputs in;
  in.frames["flat"] = two_slits();
  in.keys = sample_keys();
  in.keys["ORDER1"] = "40";
  in.keys["ORDER_STEP"] = "-1";
  in.keys["DEGREE"] = "1";
  const kit::Result r = kit::run_program(ORDERTRACE_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  OrderTable t = read_orders(dir.path());
  ASSERT_EQ(t.norders, 2);
  EXPECT_EQ(t.order[1], 40);
  EXPECT_EQ(t.order[2], 39);
  // The slit images fill rows 15-19 and 40-44: centres 17 and 42, edges
  // 2.5 rows away, exactly (the rows' small ripple is the same above and
  // below).
  EXPECT_NEAR(trace_centre(&t, 1, 32.0), 17.0, 0.02);
  EXPECT_NEAR(trace_centre(&t, 2, 32.0), 42.0, 0.02);
  EXPECT_NEAR(t.edge_hi[1] - t.edge_lo[1], 5.0, 0.02);
  free_order_table(&t);
}

}  // namespace
