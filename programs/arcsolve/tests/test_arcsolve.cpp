// arcsolve end to end on generated lamp frames: the solutions against the
// truth the frame was drawn from, the terminal lines and the log, the
// radius passes, the output tables and their names, the coefficient
// columns, and a slit pass that cannot fit its slit terms.  The input it
// refuses is in test_inputs.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "env/tembrix.h"
#include "programs/arcsolve/arcsolve.h"
#include "programs/arcsolve/driver.h"
#include "programs/arcsolve/tests/lamp_run.h"
#include "programs/common/tests/kit.h"
#include "testsupport/param_name.h"
#include "tools/sample/lamp.h"

using namespace arctest;

namespace {

// How far a solution lies from the truth, in pixels, over a grid of
// positions in every order (at slit offset s for the slit solution).
struct Deviation {
  double largest = 0.0, rms = 0.0;
};

Deviation deviation_in_pixels(const lamp::Sample& sample, const std::vector<double>& coef, double s,
                              bool slit) {
  const lamp::Design& d = sample.design;
  Deviation dev;
  double sum = 0.0;
  int count = 0;
  for (int k = 0; k < d.norders; ++k) {
    const double m = d.first_order + k;
    for (double x = 40.0; x <= d.npix1 - 40.0; x += 8.0) {
      const double truth = lamp::true_lambda(sample, x, m, s);
      const double got = slit ? slit_lambda(x, m, s, coef.data() - 1, 35)
                              : echelle_lambda(x, m, coef.data() - 1, 25);
      const double per_pixel =
          lamp::true_lambda(sample, x + 0.5, m, s) - lamp::true_lambda(sample, x - 0.5, m, s);
      const double e = (got - truth) / per_pixel;
      dev.largest = std::max(dev.largest, std::fabs(e));
      sum += e * e;
      ++count;
    }
  }
  dev.rms = std::sqrt(sum / count);
  return dev;
}

TEST(Arcsolve, SolutionsReproduceTheTrueWavelengths) {
  LampRun run;
  auto r = run.run();
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<double> coef2d = run.column("lines.fits", "coef_2D", 25);
  std::vector<double> coef3d = run.column("lines.fits", "coef_3D", 35);
  ASSERT_EQ(coef2d.size(), 25u);
  ASSERT_EQ(coef3d.size(), 35u);
  const Deviation d2 = deviation_in_pixels(run.sample, coef2d, 0.0, false);
  std::printf("coef_2D against the truth: rms %.4f px, largest %.4f px\n", d2.rms, d2.largest);
  // Over eight seeds the rms ran 0.019-0.037 px and the largest deviation
  // (at the ends of the orders, beyond the last lines) 0.07-0.18 px: the
  // lines are measured to a few hundredths of a pixel, and a blend now and
  // then passes the tolerance of two pixels.
  EXPECT_LT(d2.rms, 0.06);
  EXPECT_LT(d2.largest, 0.3);
  for (int s = -4; s <= 4; s += 2) {
    const Deviation d3 = deviation_in_pixels(run.sample, coef3d, s, true);
    std::printf("coef_3D at offset %+d: rms %.4f px, largest %.4f px\n", s, d3.rms, d3.largest);
    // The slit terms add the tilt; the same seeds gave up to 0.3 px at the
    // order ends.
    EXPECT_LT(d3.rms, 0.08) << "offset " << s;
    EXPECT_LT(d3.largest, 0.45) << "offset " << s;
  }
  // The held terms are 0 in both solutions.
  for (int k : {13, 14, 15, 18, 19, 20, 22, 23, 24, 25}) {
    EXPECT_EQ(coef2d[k - 1], 0.0) << k;
    EXPECT_EQ(coef3d[k - 1], 0.0) << k;
  }
}

const char kGuess[] = R"(\.\.\. guess: radius  7, stdev of \d+ lines after cleaning = \d+\.\d{6})";
const char kFinal[] = R"(\.\.\. final: radius  (\d), stdev of \d+ lines after cleaning = \d+\.\d{6})";
const char kSlit[] = R"(\.\.\.  slit: radius  5, stdev of \d+ lines    no cleaning = \d+\.\d{6})";

// The terminal lines: the banner, the guess line, at DEBUG 1 a line per
// radius pass (the sample's keywords: radii 7, 6, 5), a blank line and the
// slit line, on standard output as lasting lines; the log holds the same
// lines, and standard error nothing.
TEST(Arcsolve, PassSummariesReachStandardOutputAndTheLog) {
  for (const char* debug : {"0", "1"}) {
    SCOPED_TRACE(debug);
    LampRun run;
    run.keys["DEBUG"] = debug;
    auto r = run.run({{"TEMBRIX_LOG", run.dir.file("run.log")}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto out = lines_of(r.out);
    const size_t finals = debug[0] == '1' ? 3 : 0;
    ASSERT_EQ(out.size(), 4u + finals) << r.out;
    EXPECT_EQ(out[0], "arcsolve");
    EXPECT_TRUE(std::regex_match(out[1], std::regex(kGuess))) << out[1];
    for (size_t f = 0; f < finals; ++f) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(out[2 + f], m, std::regex(kFinal))) << out[2 + f];
      EXPECT_EQ(std::stoi(m[1]), 7 - static_cast<int>(f));
    }
    EXPECT_EQ(out[2 + finals], "");  // the blank line after the radius passes
    EXPECT_TRUE(std::regex_match(out[3 + finals], std::regex(kSlit))) << out[3 + finals];
    EXPECT_EQ(testsupport::read_text(run.dir.file("run.log")), r.out);
  }
}

// INPUTI(6) of 0 or below runs no radius pass; the slit pass measures with
// INPUTI(7) - INPUTI(6) + 1.
TEST(Arcsolve, WithoutRadiusPassesTheSlitPassMeasuresWithTheFormula) {
  const struct {
    const char* passes;
    int slit_radius;
  } cases[] = {{"0", 8}, {"-2", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passes);
    LampRun run;
    run.keys["INPUTI"] = std::string("1, 2, -4, 4, 0, ") + c.passes + ", 7, 0";
    auto r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_TRUE(std::regex_match(out[1], std::regex(kGuess))) << out[1];
    EXPECT_EQ(out[2], "");
    const std::string slit = R"(\.\.\.  slit: radius +)" + std::to_string(c.slit_radius) + ", .*";
    EXPECT_TRUE(std::regex_match(out[3], std::regex(slit))) << out[3];
  }
}

// Column k of a table holds the label of position k.
void expect_nine_columns(LampRun& run, const std::string& table) {
  const char* labels[] = {"order", "lambda", "X", "Y", "XC", "WAVE", "WAVEC", "RESIDUAL", "REJECT"};
  int tid;
  TCTOPN(run.dir.file(table).c_str(), 0, &tid);
  for (int k = 0; k < 9; ++k) {
    int column;
    TCCSER(tid, labels[k], &column);
    EXPECT_EQ(column, k + 1) << table << " " << labels[k];
  }
  TCTCLO(tid);
}

// The slit pass's table: OUT_T with "_3D" before the extension, or at the
// end of a name without one (which then means NAME_3D.fits).
TEST(Arcsolve, SlitTableNameFollowsTheOutputName) {
  const struct {
    const char *out_t, *written, *slit;
  } cases[] = {{"result.fits", "result.fits", "result_3D.fits"},
               {"result", "result.fits", "result_3D.fits"},
               {"night.1.tbl", "night.1.tbl", "night.1_3D.tbl"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_t);
    LampRun run;
    run.keys["OUT_T"] = c.out_t;
    auto r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.files.count(c.written), 1u);
    EXPECT_EQ(r.files.count(c.slit), 1u);
    EXPECT_EQ(r.files.size(), r.before.size() + 2);  // nothing else
  }
}

TEST(Arcsolve, OutputTablesHoldTheLinesOfTheLastPassAndOfTheSlitPass) {
  LampRun run;
  run.keys["OUT_T"] = "result.fits";  // "_3D" goes before the extension
  auto r = run.run();
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.files.count("result.fits"), 1u);
  ASSERT_EQ(r.files.count("result_3D.fits"), 1u);
  expect_nine_columns(run, "result.fits");
  expect_nine_columns(run, "result_3D.fits");
  EXPECT_EQ(kit::fitsverify_errors(run.dir.file("result.fits")), "");
  EXPECT_EQ(kit::fitsverify_errors(run.dir.file("result_3D.fits")), "");

  const int n = run.rows("result.fits");
  auto lambda = run.column("result.fits", "lambda", n), wave = run.column("result.fits", "WAVE", n),
       wavec = run.column("result.fits", "WAVEC", n), xc = run.column("result.fits", "XC", n),
       residual = run.column("result.fits", "RESIDUAL", n), reject = run.column("result.fits", "REJECT", n);
  int accepted = 0, unmeasured = 0;
  for (int r = 0; r < n; ++r) {
    EXPECT_EQ(wave[r], lambda[r]) << r;
    if (std::isnan(xc[r])) {
      // No centre, no wavelength, and no rejection either.
      ++unmeasured;
      EXPECT_TRUE(std::isnan(wavec[r])) << r;
      EXPECT_TRUE(std::isnan(residual[r])) << r;
      EXPECT_EQ(reject[r], -1.0) << r;
      continue;
    }
    EXPECT_EQ(residual[r], lambda[r] - wavec[r]) << r;
    EXPECT_TRUE(reject[r] == 1.0 || reject[r] == 0.0 || reject[r] == -1.0) << r;
    if (reject[r] == 1.0) ++accepted;
  }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(unmeasured, 0);

  // The slit pass: the accepted lines at the offsets -4, -2, 0, 2, 4,
  // offsets outer, lines inner.
  const int m = run.rows("result_3D.fits");
  EXPECT_EQ(m, 5 * accepted);
  auto y3 = run.column("result_3D.fits", "Y", m), lambda3 = run.column("result_3D.fits", "lambda", m),
       reject3 = run.column("result_3D.fits", "REJECT", m), y = run.column("result.fits", "Y", n);
  std::vector<double> accepted_y, accepted_lambda;
  for (int r = 0; r < n; ++r)
    if (reject[r] == 1.0) {
      accepted_y.push_back(y[r]);
      accepted_lambda.push_back(lambda[r]);
    }
  for (int e = 0; e < m; ++e) {
    const int offset = -4 + 2 * (e / accepted), line = e % accepted;
    EXPECT_EQ(lambda3[e], accepted_lambda[line]) << e;
    EXPECT_EQ(y3[e], accepted_y[line] + offset) << e;
    EXPECT_TRUE(reject3[e] == 1.0 || reject3[e] == -1.0) << e;
  }
}

TEST(Arcsolve, LineTableKeepsItsRowsAndGainsTheCoefficientColumns) {
  LampRun run;
  const int rows = run.rows("lines.fits");
  auto before = run.column("lines.fits", "lambda", rows);
  auto x_before = run.column("lines.fits", "X", rows);
  auto r = run.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run.rows("lines.fits"), rows);  // more than 35 rows: none added
  EXPECT_EQ(run.column("lines.fits", "lambda", rows), before);
  EXPECT_EQ(run.column("lines.fits", "X", rows), x_before);
  auto coef2d = run.column("lines.fits", "coef_2D", rows), coef3d = run.column("lines.fits", "coef_3D", rows);
  for (int k = 25; k < rows; ++k) EXPECT_TRUE(std::isnan(coef2d[k])) << k;
  for (int k = 35; k < rows; ++k) EXPECT_TRUE(std::isnan(coef3d[k])) << k;
  // The slit solution carries the two-dimensional one in its first 25.
  for (int k = 0; k < 25; ++k) EXPECT_EQ(coef3d[k], coef2d[k]) << k + 1;
  EXPECT_EQ(kit::fitsverify_errors(run.dir.file("lines.fits")), "");
}

TEST(Arcsolve, DebugThreeNumbersTheSlitEntriesFromZero) {
  LampRun run;
  run.keys["DEBUG"] = "3";
  auto r = run.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_TRUE(std::regex_match(out.back(), std::regex(kSlit))) << out.back();
  const int m = run.rows("lines_out_3D.fits");
  ASSERT_GT(static_cast<int>(out.size()), m);
  // The m lines before the statistics line: "e order xc s lambda wavec
  // lambda-wavec " for e = 0..m-1.
  const std::regex entry(R"((\d+)( -?\d+\.\d{6}| -?nan| -?inf){6} )");
  for (int e = 0; e < m; ++e) {
    const std::string& line = out[out.size() - 1 - m + e];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
    EXPECT_EQ(std::stoi(match[1]), e);
  }
}

// A slit pass that cannot fit its slit terms: too few entries measured
// (one offset, 30 rows off every order), or too few offsets to separate
// them (one offset, the keywords' default; two offsets).  No
// three-dimensional fit, a warning, slit terms of 0, status 0 and every
// output written; entries without a centre have no wavelength.
TEST(Arcsolve, SlitPassWithoutSlitTermsKeepsTheTwoDimensionalSolution) {
  const struct {
    const char *name, *offsets, *warning;
    bool measured;
  } cases[] = {
      {"no_line_measured", "2, 30, 30",
       "warning: 0 entries of the slit list could be used, 36 are needed: the slit terms of coef_3D are 0", false},
      {"one_offset", "2, 0, 0",
       "warning: nonzero slit offsets among the slit list's usable entries: 0, 3 are needed to separate the slit "
       "terms: the slit terms of coef_3D are 0",
       true},
      {"two_offsets", "8, -4, 4",
       "warning: nonzero slit offsets among the slit list's usable entries: 2, 3 are needed to separate the slit "
       "terms: the slit terms of coef_3D are 0",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LampRun run;
    run.keys["INPUTI"] = std::string("1, ") + c.offsets + ", 0, 3, 7, 0";
    run.keys["DEBUG"] = "0";
    auto r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[3], c.warning);
    if (!c.measured) {
      EXPECT_EQ(out[4], "...  slit: radius  5, stdev of 0 lines    no cleaning = nan");
    }
    EXPECT_EQ(r.files.count("lines_out.fits"), 1u);
    EXPECT_EQ(r.files.count("lines_out_3D.fits"), 1u);
    auto coef2d = run.column("lines.fits", "coef_2D", 25), coef3d = run.column("lines.fits", "coef_3D", 35);
    for (int k = 0; k < 25; ++k) EXPECT_EQ(coef3d[k], coef2d[k]) << k + 1;
    for (int k = 25; k < 35; ++k) EXPECT_EQ(coef3d[k], 0.0) << k + 1;
    const int m = run.rows("lines_out_3D.fits");
    auto xc = run.column("lines_out_3D.fits", "XC", m), wavec = run.column("lines_out_3D.fits", "WAVEC", m);
    auto reject = run.column("lines_out_3D.fits", "REJECT", m);
    int with_centre = 0;
    for (int e = 0; e < m; ++e) {
      EXPECT_EQ(std::isnan(wavec[e]), std::isnan(xc[e])) << e;
      EXPECT_EQ(reject[e], std::isnan(xc[e]) ? -1.0 : 1.0) << e;
      with_centre += !std::isnan(xc[e]);
    }
    EXPECT_EQ(with_centre > 0, c.measured);
  }
}

// An output table whose folder is missing is refused before any work:
// the line table does not get its coefficient columns either.
TEST(Arcsolve, OutputTableThatCannotBeCreatedIsRefusedFirst) {
  LampRun run;
  run.keys["OUT_T"] = "no/such/folder/out";
  auto r = run.run();
  kit::expect_refused(r, "arcsolve: OUT_T: no/such/folder/out cannot be written: the folder no/such/folder does not exist");
}

TEST(Arcsolve, CatalogueWithoutWaveEndsWithStatusNine) {
  LampRun run;
  kit::Table catalogue;
  catalogue.add("lambda", {5000.0, 5001.0});
  kit::write_table(run.dir.file("thar.fits"), catalogue);
  auto r = run.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "arcsolve\nError: missing input column in table thar\n\n");
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "Exiting...\n");
  EXPECT_EQ(r.files.size(), r.before.size());
  EXPECT_TRUE(r.files == r.before);
}

}  // namespace
