// identify end to end: on the sample's lamp, with the order table that
// ordertrace makes from the sample's flat, from a prior off by a quarter
// per cent and six per cent, against the truth the lamp was drawn from and
// through arcsolve; and what it refuses and leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "programs/common/order_table.h"
#include "programs/common/tests/kit.h"
#include "programs/common/tests/refusals.h"
#include "testsupport/param_name.h"
#include "tools/sample/identify_sample.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

namespace {

using Keys = std::map<std::string, std::string>;

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The sample's lamp with its inputs, the flat and ordertrace's order table
// of it, made once in a folder that the tests copy from.
struct SampleFolder {
  testsupport::TempDir dir;
  SampleFolder() {
    const lamp::Sample& s = identify_sample::sample_lamp_exposure();
    lamp::write_inputs(s, dir.path());
    const raw_sample::Frame flat =
        raw_sample::make_frame(raw_sample::sample_lamp(), raw_sample::sample_sources(), raw_sample::Design(), 0);
    raw_sample::write_frame(s.design, flat, dir.file("flat.fits"));
    kit::Inputs in;
    in.keys = {{"IN_F", "flat"}, {"OUT_T", "orders"}, {"ORDER1", "85"}, {"ORDER_STEP", "1"}};
    const kit::Result r = kit::run_program(ORDERTRACE_PATH, dir.path(), in);
    if (r.status != 0) ADD_FAILURE() << "ordertrace on the sample's flat: " << r.err;
  }
};

const SampleFolder& sample_folder() {
  static const SampleFolder folder;
  return folder;
}

void copy_from_sample(const testsupport::TempDir& to, const std::vector<std::string>& files) {
  for (const std::string& f : files)
    testsupport::write_text(to.file(f), testsupport::read_text(sample_folder().dir.file(f)));
}

// identify's keywords for the sample's lamp with the true prior scaled.
Keys identify_keys(double mlambda_factor, double dispersion_factor) {
  const identify_sample::Prior p = identify_sample::true_prior(identify_sample::sample_lamp_exposure());
  return {{"IN_W", "lamp"},
          {"IN_O", "orders"},
          {"IN_C", "thar"},
          {"OUT_T", "identified"},
          {"MLAMBDA", number(p.mlambda * mlambda_factor)},
          {"DISPERSION", number(p.dispersion * dispersion_factor)},
          {"GAIN", "2"},
          {"RON", "4"}};
}

// A run of identify in a folder of its own, on the sample's lamp.
struct IdentifyRun {
  testsupport::TempDir dir;
  kit::Result result;
  explicit IdentifyRun(const Keys& keys, const std::vector<std::string>& files = {"lamp.fits", "thar.fits", "orders.fits"}) {
    copy_from_sample(dir, files);
    kit::Inputs in;
    in.keys = keys;
    result = kit::run_program(IDENTIFY_PATH, dir.path(), in);
  }
};

// A line of the table identify writes.
struct Row {
  int order;
  double lambda, x, ycc, peak, residual;
};

std::vector<Row> read_rows(const std::string& path) {
  const tembrix::TableContents t = tembrix::read_table(path);
  auto column = [&t](const std::string& label) -> const std::vector<double>& {
    for (const tembrix::TableColumn& c : t.columns)
      if (c.label == label) return c.numbers;
    throw std::runtime_error("no column " + label);
  };
  std::vector<Row> rows;
  for (long long r = 0; r < t.rows; ++r)
    rows.push_back(Row{static_cast<int>(column("order")[r]), column("lambda")[r], column("X")[r], column("YCC")[r],
                       column("PEAK")[r], column("RESIDUAL")[r]});
  return rows;
}

// ---- the targets -----------------------------------------------------------

struct PriorCase {
  const char* name;
  double mlambda, dispersion;  // factors on the true prior
};
const PriorCase kPerturbed[] = {
    {"both high", 1.0025, 1.06},
    {"both low", 0.9975, 0.94},
    {"high and low", 1.0025, 0.94},
    {"low and high", 0.9975, 1.06},
};

// Every order of the sample (85-120) has at least five lines in the
// table, each a selected catalogue line within half a pixel of the place
// the truth gives it, in blocks arcsolve reads: lambda and X rising, YCC
// on the trace.
void expect_every_order_identified(const std::string& table) {
  const lamp::Sample& s = identify_sample::sample_lamp_exposure();
  std::vector<double> selected;
  for (size_t k = 0; k < s.catalogue.size(); ++k)
    if (s.selected[k]) selected.push_back(s.catalogue[k]);
  const std::vector<Row> rows = read_rows(table);
  std::map<int, int> per_order;
  double worst = 0.0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    EXPECT_TRUE(r == 0 || rows[r - 1].order == row.order || per_order.count(row.order) == 0)
        << "order " << row.order << " in two blocks";
    ++per_order[row.order];
    EXPECT_TRUE(std::binary_search(selected.begin(), selected.end(), row.lambda)) << row.lambda;
    const double truth = lamp::true_x(s, row.lambda, row.order);
    worst = std::max(worst, std::fabs(row.x - truth));
    EXPECT_LT(std::fabs(row.x - truth), 0.5) << row.order << " " << row.lambda;
    // ordertrace's centre lies within 0.05 row of the true trace.
    EXPECT_NEAR(row.ycc, lamp::trace_y(s.design, row.x, row.order), 0.05) << row.order << " " << row.lambda;
    if (r > 0 && rows[r - 1].order == row.order) {
      EXPECT_GT(row.lambda, rows[r - 1].lambda);
      EXPECT_GT(row.x, rows[r - 1].x);
    }
  }
  EXPECT_EQ(per_order.size(), 36u);
  int fewest = 100;
  for (int m = 85; m <= 120; ++m) {
    EXPECT_GE(per_order[m], 5) << "order " << m;
    fewest = std::min(fewest, per_order[m]);
  }
  std::printf("%zu lines, at least %d per order, the farthest %.4f pixel from the truth\n", rows.size(), fewest, worst);
}

// arcsolve's two-dimensional solution, coef_2D of its line table, less the
// truth in pixels over every pixel of every order (as tools/qa reports
// it): the rms.
double solution_rms(const std::string& line_table) {
  const tembrix::TableContents t = tembrix::read_table(line_table);
  std::vector<double> c;
  for (const tembrix::TableColumn& col : t.columns)
    if (col.label == "coef_2D") c.assign(col.numbers.begin(), col.numbers.begin() + 25);
  if (c.size() != 25) return 1e9;
  const lamp::Sample& s = identify_sample::sample_lamp_exposure();
  double sum = 0.0;
  long count = 0;
  for (int m = 85; m <= 120; ++m)
    for (int x = 1; x <= s.design.npix1; ++x) {
      // m lambda = sum over j, i of c[5 j + i] x^j m^i, zero-based here.
      double total = 0.0;
      for (int j = 4; j >= 0; --j) {
        double inner = 0.0;
        for (int i = 4; i >= 0; --i) inner = inner * m + c[5 * j + i];
        total = total * x + inner;
      }
      const double per_pixel = lamp::true_lambda(s, x + 0.5, m) - lamp::true_lambda(s, x - 0.5, m);
      const double e = (total / m - lamp::true_lambda(s, x, m)) / per_pixel;
      sum += e * e;
      ++count;
    }
  return std::sqrt(sum / count);
}

// arcsolve on the sample's own keywords, with IN_T the table given.
double arcsolve_rms(const testsupport::TempDir& dir, const std::string& table) {
  Keys keys = kit::read_keywords(sample_folder().dir.file("arcsolve.keys"));
  keys["IN_T"] = table;
  keys["OUT_T"] = table + "_out";
  kit::Inputs in;
  in.keys = keys;
  const kit::Result r = kit::run_program(ARCSOLVE_PATH, dir.path(), in);
  EXPECT_EQ(r.status, 0) << r.err;
  return solution_rms(dir.file(table + ".fits"));
}

// From a prior off by a quarter per cent in MLAMBDA and six per cent in
// DISPERSION, either way, every order is identified; and arcsolve reaches
// the same accuracy from identify's table as from the sample's own,
// hand-picked one: 0.0085 pixel rms over the frame (0.008 as the quality
// report rounds it).
TEST(SampleLamp, EveryOrderIsIdentifiedAndArcsolveIsAsAccurateAsFromTheSamplesOwnTable) {
  for (const PriorCase& c : kPerturbed) {
    SCOPED_TRACE(c.name);
    IdentifyRun run(identify_keys(c.mlambda, c.dispersion), {"lamp.fits", "thar.fits", "orders.fits", "lines.fits"});
    ASSERT_EQ(run.result.status, 0) << run.result.err << run.result.out;
    EXPECT_EQ(run.result.err, "");
    expect_every_order_identified(run.dir.file("identified.fits"));
    if (&c != &kPerturbed[0]) continue;
    const double own = arcsolve_rms(run.dir, "lines"), identified = arcsolve_rms(run.dir, "identified");
    std::printf("coef_2D against the truth: rms %.5f pixel from identify's table, %.5f from the sample's own\n",
                identified, own);
    EXPECT_LT(identified, 0.0085);
    // The same lines measured, but for those the tables' ranges admit: a
    // hair either way.
    EXPECT_LT(identified, own * 1.02);
  }
}

// ---- what identify says ----------------------------------------------------

// The summary line: orders, lines, the prior found, the fit's rms; with
// DEBUG 1 the vote and the rounds, with DEBUG 2 a line per order and per
// line of the table, the same as the table.
void check_summary_and_debug_lines() {
  Keys keys = identify_keys(1.0025, 1.06);
  keys["DEBUG"] = "2";
  IdentifyRun run(keys);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const std::string& out = run.result.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n36 orders identified on lamp, (\d+) lines in identified; prior )"
                                                   R"(found: MLAMBDA (\S+) \(given \S+\), DISPERSION (\S+) \(given \S+\); )"
                                                   R"(preliminary fit rms (\S+) pixel over (\d+) lines\n)")))
      << out;
  const std::vector<Row> rows = read_rows(run.dir.file("identified.fits"));
  EXPECT_EQ(std::stoul(m[1]), rows.size());
  const identify_sample::Prior truth = identify_sample::true_prior(identify_sample::sample_lamp_exposure());
  // Found by the fit of some 1600 lines, each measured to 0.02 pixel.
  EXPECT_NEAR(std::stod(m[2]), truth.mlambda, 0.05 * truth.dispersion);
  EXPECT_NEAR(std::stod(m[3]), truth.dispersion, 1e-4 * truth.dispersion);
  EXPECT_LT(std::stod(m[4]), 0.05);
  EXPECT_GT(std::stoi(m[5]), 1000);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nvote: \d+ x \d+ cells .* significance \d+\.\d\n)"))) << out;
  for (int round = 1; round <= 6; ++round)
    EXPECT_NE(out.find("\nround " + std::to_string(round) + ": within "), std::string::npos) << round;
  for (int order = 85; order <= 120; ++order)
    EXPECT_TRUE(std::regex_search(out, std::regex("\norder " + std::to_string(order) +
                                                  R"(: \d+ lines found, \d+ paired with the catalogue, \d+ chosen\n)")))
        << order;
  for (const Row& row : rows) {
    char line[128];
    std::snprintf(line, sizeof line, "\norder %d: %.4f at x = %.2f, peak ", row.order, row.lambda, row.x);
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// The generator's identify.keys, with the true prior, identifies the lamp
// as it stands.
void check_the_samples_keyword_file() {
  testsupport::TempDir dir;
  copy_from_sample(dir, {"lamp.fits", "thar.fits", "orders.fits"});
  identify_sample::write_keywords(identify_sample::sample_lamp_exposure(), dir.path());
  const testsupport::ChildResult r =
      testsupport::run_command({IDENTIFY_PATH}, {{"TEMBRIX_KEYWORDS", dir.file("identify.keys")}}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("36 orders identified on lamp"), std::string::npos) << r.out;
  EXPECT_TRUE(testsupport::file_exists(dir.file("identified.fits")));
  EXPECT_EQ(kit::fitsverify_errors(dir.file("identified.fits")), "");
}

// ---- what it refuses and leaves out ----------------------------------------

// A prior 2% off in MLAMBDA lies outside its tolerance: no vote stands out
// and nothing is written, rather than a wrong table.
void check_a_prior_two_per_cent_off() {
  for (double factor : {1.02, 0.98}) {
    IdentifyRun run(identify_keys(factor, 1.0));
    kit::expect_refused(run.result, "identify: lamp: no vote stands out");
    EXPECT_NE(run.result.err.find("check the prior (MLAMBDA, DISPERSION and PRIOR_TOL), the catalogue thar (its unit "
                                  "and selection) and the order numbers in orders"),
              std::string::npos)
        << run.result.err;
  }
}

// Order numbers one too high (ORDER1 = 86 given to ordertrace) break the
// grating equation's one function: refused too.
void check_order_numbers_one_off() {
  testsupport::TempDir dir;
  copy_from_sample(dir, {"lamp.fits", "thar.fits"});
  OrderTable t;
  read_order_table(sample_folder().dir.file("orders.fits").c_str(), &t);
  for (int o = 1; o <= t.norders; ++o) ++t.order[o];
  ASSERT_EQ(write_order_table(dir.file("orders.fits").c_str(), &t), 0);
  free_order_table(&t);
  kit::Inputs in;
  in.keys = identify_keys(1.0, 1.0);
  kit::expect_refused(kit::run_program(IDENTIFY_PATH, dir.path(), in), "identify: lamp: no vote stands out");
}

// An order whose lines are gone (its slit image flat at the background) is
// left out with a warning naming it; its neighbours still get their lines.
void check_an_order_without_lines() {
  testsupport::TempDir dir;
  copy_from_sample(dir, {"thar.fits", "orders.fits"});
  const lamp::Sample& s = identify_sample::sample_lamp_exposure();
  tembrix::FrameDescription fd;
  fd.npix = {s.design.npix1, s.design.npix2};
  fd.start = {1.0, 1.0};
  fd.step = {1.0, 1.0};
  std::vector<float> pixels = s.pixels;
  for (int c = 1; c <= s.design.npix1; ++c) {
    const double y = lamp::trace_y(s.design, c, 100);
    for (int j = static_cast<int>(y) - 10; j <= static_cast<int>(y) + 10; ++j)
      pixels[static_cast<size_t>(j - 1) * s.design.npix1 + (c - 1)] = static_cast<float>(s.design.background);
  }
  tembrix::write_frame(dir.file("lamp.fits"), fd, pixels);
  kit::Inputs in;
  in.keys = identify_keys(1.0025, 1.06);
  const kit::Result r = kit::run_program(IDENTIFY_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nwarning: order 100: 0 lines identified, MIN_LINES is 4: left out of the line table\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n35 orders identified on lamp"), std::string::npos) << r.out;
  std::map<int, int> per_order;
  for (const Row& row : read_rows(dir.file("identified.fits"))) {
    ++per_order[row.order];
    EXPECT_LT(std::fabs(row.x - lamp::true_x(s, row.lambda, row.order)), 0.5) << row.order << " " << row.lambda;
  }
  EXPECT_EQ(per_order.count(100), 0u);
  EXPECT_GE(per_order[99], 5);
  EXPECT_GE(per_order[101], 5);
}

// The sample's lamp, once made, for what identify says, refuses and
// leaves out.
TEST(SampleLamp, WhatItSaysRefusesAndLeavesOut) {
  const struct {
    const char* name;
    void (*check)();
  } checks[] = {
      {"summary and DEBUG 2", check_summary_and_debug_lines},
      {"the sample's identify.keys", check_the_samples_keyword_file},
      {"a prior 2% off", check_a_prior_two_per_cent_off},
      {"order numbers one off", check_order_numbers_one_off},
      {"an order without lines", check_an_order_without_lines},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// ---- refusals before any work ----------------------------------------------

// A small lamp of eight orders (100-107, 400 rows) with a catalogue drawn
// at random and the order table of its true traces.
struct SmallLamp {
  testsupport::TempDir dir;
  lamp::Sample sample;
  SmallLamp() : sample(lamp::make(design())) {
    lamp::write_inputs(sample, dir.path());
    identify_sample::write_true_orders(sample.design, dir.file("orders.fits"));
  }
  static lamp::Design design() {
    lamp::Design d;
    d.npix2 = 400;
    d.norders = 8;
    d.first_order = 100;
    return d;
  }
  Keys keys() const {
    const identify_sample::Prior p = identify_sample::true_prior(sample);
    return {{"IN_W", "lamp"},      {"IN_O", "orders"}, {"IN_C", "thar"},
            {"OUT_T", "found"},    {"MLAMBDA", number(p.mlambda)},
            {"DISPERSION", number(p.dispersion)}, {"GAIN", "2"}, {"RON", "4"}};
  }
};

const SmallLamp& small_lamp() {
  static const SmallLamp lamp;
  return lamp;
}

// A folder with the small lamp's files.
void copy_small(const testsupport::TempDir& to) {
  for (const char* f : {"lamp.fits", "thar.fits", "orders.fits"})
    testsupport::write_text(to.file(f), testsupport::read_text(small_lamp().dir.file(f)));
}

// The order table of the true traces (the benchmark's, having no flat)
// puts every order's centre on lamp::trace_y.
TEST(DrawnCatalogue, TheTrueOrderTableFollowsTheTraces) {
  OrderTable t;
  read_order_table(small_lamp().dir.file("orders.fits").c_str(), &t);
  const lamp::Design& d = small_lamp().sample.design;
  ASSERT_EQ(t.norders, d.norders);
  for (int o = 1; o <= t.norders; ++o) {
    EXPECT_EQ(t.order[o], d.first_order + o - 1);
    for (double x : {1.0, 300.5, 1024.5, 1777.0, 2048.0})
      EXPECT_NEAR(trace_centre(&t, o, x), lamp::trace_y(d, x, t.order[o]), 1e-9) << o << " " << x;
  }
  free_order_table(&t);
}

// On the small lamp, with its randomly drawn catalogue, every order is
// identified too.
TEST(DrawnCatalogue, EveryOrderOfTheSmallLampIsIdentified) {
  testsupport::TempDir dir;
  copy_small(dir);
  kit::Inputs in;
  in.keys = small_lamp().keys();
  const kit::Result r = kit::run_program(IDENTIFY_PATH, dir.path(), in);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<int, int> per_order;
  for (const Row& row : read_rows(dir.file("found.fits"))) {
    ++per_order[row.order];
    EXPECT_LT(std::fabs(row.x - lamp::true_x(small_lamp().sample, row.lambda, row.order)), 0.5) << row.order;
  }
  EXPECT_EQ(per_order.size(), 8u);
  for (const auto& o : per_order) EXPECT_GE(o.second, 5) << o.first;
}

const kit::KeywordRefusal kRefusals[] = {
    {"mlambda_zero", "MLAMBDA", "0", "identify: MLAMBDA: 0 is not above 0"},
    {"dispersion_zero", "DISPERSION", "0", "identify: DISPERSION: 0 is not a dispersion"},
    {"dispersion_negative", "DISPERSION", "-3.5", "identify: DISPERSION: -3.5: wavelengths that fall along x"},
    {"mlambda_tolerance_wide", "PRIOR_TOL", "0.03 0.15", "identify: PRIOR_TOL: PRIOR_TOL(1) = 0.03 is outside (0, 0.02]"},
    {"dispersion_tolerance_zero", "PRIOR_TOL", "0.005 0", "identify: PRIOR_TOL: PRIOR_TOL(2) = 0 is outside (0, 0.3]"},
    {"gain_zero", "GAIN", "0", "identify: GAIN: 0 is not above 0"},
    {"ron_negative", "RON", "-1", "identify: RON: -1 is below 0"},
    {"lines_one", "LINES", "1", "identify: LINES: 1 is outside 2 to 100"},
    {"min_lines_above_lines", "MIN_LINES", "11", "identify: MIN_LINES: 11 is outside 2 to LINES (10)"},
    {"threshold_zero", "THRESHOLD", "0", "identify: THRESHOLD: 0 is not above 0"},
    {"isolation_negative", "ISOLATION", "-1", "identify: ISOLATION: -1 is below 0"},
    {"match_tol_zero", "MATCH_TOL", "0", "identify: MATCH_TOL: 0 is not above 0"},
    {"degree_seven", "DEGREE", "7 1", "identify: DEGREE: DEGREE(1) = 7 is outside 1 to 6"},
    {"degree_in_m_four", "DEGREE", "4 4", "identify: DEGREE: DEGREE(2) = 4 is outside 0 to 3"},
    {"significance_zero", "SIGNIFICANCE", "0", "identify: SIGNIFICANCE: 0 is not above 0"},
    {"output_on_the_lamp", "OUT_T", "lamp", "identify: OUT_T: names the same file as IN_W"},
    {"output_on_the_orders", "OUT_T", "orders", "identify: OUT_T: names the same file as IN_O"},
};

class Refusals : public ::testing::TestWithParam<kit::KeywordRefusal> {};

TEST_P(Refusals, NameTheKeywordAndWriteNothing) {
  const kit::KeywordRefusal& c = GetParam();
  testsupport::TempDir dir;
  copy_small(dir);
  kit::Inputs in;
  in.keys = small_lamp().keys();
  kit::spoil_keyword(c, in.keys);
  kit::expect_refused(kit::run_program(IDENTIFY_PATH, dir.path(), in), c.named);
}

INSTANTIATE_TEST_SUITE_P(Keywords, Refusals, ::testing::ValuesIn(kRefusals), testsupport::ParamName());

// Inputs that cannot be used: a catalogue without :WAVE or out of order, a
// lamp of another size than the traced frame.
TEST(RefusedInputs, ACatalogueOrLampThatCannotBeUsed) {
  {
    testsupport::TempDir dir;
    copy_small(dir);
    kit::Inputs in;
    in.keys = small_lamp().keys();
    in.tables["thar"].add("LAMBDA", {5000.0, 5001.0});
    kit::expect_refused(kit::run_program(IDENTIFY_PATH, dir.path(), in), "identify: thar: no column labelled \":WAVE\"");
  }
  {
    testsupport::TempDir dir;
    copy_small(dir);
    kit::Inputs in;
    in.keys = small_lamp().keys();
    in.tables["thar"].add(":WAVE", {5000.0, 5002.0, 5001.0});
    kit::expect_refused(kit::run_program(IDENTIFY_PATH, dir.path(), in),
                        "identify: thar: column :WAVE is not ascending at row 3 (5001 after 5002)");
  }
  {
    testsupport::TempDir dir;
    copy_small(dir);
    kit::Inputs in;
    in.keys = small_lamp().keys();
    kit::Frame f;
    f.npix1 = 2048;
    f.npix2 = 300;
    f.start[0] = 1.0;
    f.pixels.assign(2048 * 300, 20.0f);
    in.frames["lamp"] = f;
    kit::expect_refused(kit::run_program(IDENTIFY_PATH, dir.path(), in),
                        "identify: lamp: 2048 x 300 pixels, but the order table orders was traced on 2048 x 400");
  }
}

}  // namespace
