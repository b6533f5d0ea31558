// arcsolve end to end on generated lamp frames: the solutions against the
// truth the frame was drawn from, the terminal lines, the output tables
// and the coefficient columns, and the input it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "env/tembrix.h"
#include "programs/arcsolve/arcsolve.h"
#include "programs/arcsolve/driver.h"
#include "programs/common/tests/kit.h"
#include "testsupport/param_name.h"
#include "tools/sample/lamp.h"

namespace {

// A small lamp frame: eight orders of 2048 pixels, 400 rows.
lamp::Design small_design() {
  lamp::Design d;
  d.npix1 = 2048;
  d.npix2 = 400;
  d.norders = 8;
  d.first_order = 100;
  d.lines_per_order = 36;
  d.identified_per_order = 6;
  return d;
}

struct LampRun {
  testsupport::TempDir dir;
  lamp::Sample sample;
  std::map<std::string, std::string> keys;

  explicit LampRun(const lamp::Design& d = small_design()) : sample(lamp::make(d)) {
    lamp::write_inputs(sample, dir.path());
    keys = parse_keys(testsupport::read_text(dir.file("arcsolve.keys")));
  }

  static std::map<std::string, std::string> parse_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      line = line.substr(0, line.find('#'));
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
      };
      keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return keys;
  }

  // Writes the inputs again, after a change to the sample.
  void rewrite() { lamp::write_inputs(sample, dir.path()); }

  kit::Result run(const std::map<std::string, std::string>& env = {}) {
    return kit::run_program(ARCSOLVE_PATH, dir.path(), {{}, {}, keys, env});
  }

  // A column of a table in the folder, read through the environment.
  std::vector<double> column(const std::string& table, const std::string& label, int rows) {
    int tid, col, null;
    TCTOPN(dir.file(table).c_str(), 0, &tid);
    TCCSER(tid, label.c_str(), &col);
    std::vector<double> values;
    for (int r = 1; r <= rows && col > 0; ++r) {
      double v;
      TCERDD(tid, r, col, &v, &null);
      values.push_back(null ? std::nan("") : v);
    }
    TCTCLO(tid);
    return values;
  }
  int rows(const std::string& table) {
    int tid, ncol, nrow, nsort, allcol, allrow;
    TCTOPN(dir.file(table).c_str(), 0, &tid);
    TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
    TCTCLO(tid);
    return nrow;
  }
};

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

// The lines of standard output, one string each.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char kGuess[] = R"(\.\.\. guess: radius  7, stdev of \d+ lines after cleaning = \d+\.\d{6})";
const char kSlit[] = R"(\.\.\.  slit: radius  4, stdev of \d+ lines    no cleaning = \d+\.\d{6})";

TEST(Arcsolve, PrintsTheBannerTheGuessLineAndTheSlitLine) {
  LampRun run;
  run.keys["DEBUG"] = "0";
  auto r = run.run({{"TEMBRIX_LOG", run.dir.file("run.log")}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0], "arcsolve");
  EXPECT_TRUE(std::regex_match(out[1], std::regex(kGuess))) << out[1];
  EXPECT_EQ(out[2], "");  // the newline after the radius passes
  EXPECT_TRUE(std::regex_match(out[3], std::regex(kSlit))) << out[3];
  // At DEBUG 0 the radius passes show nothing, not even as progress lines.
  EXPECT_EQ(testsupport::read_text(run.dir.file("run.log")).find("final"), std::string::npos);

  // At DEBUG 1 each radius pass shows its line as a progress line, which
  // the next replaces; they reach the log, not standard output.
  LampRun shown;
  shown.keys["DEBUG"] = "1";
  auto s = shown.run({{"TEMBRIX_LOG", shown.dir.file("run.log")}});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(lines_of(s.out).size(), 4u) << s.out;
  auto log = lines_of(testsupport::read_text(shown.dir.file("run.log")));
  int finals = 0;
  for (const std::string& line : log) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(\.\.\. final: radius  (\d), stdev of \d+ lines after cleaning = \d+\.\d{6})")))
      continue;
    EXPECT_EQ(std::stoi(m[1]), 7 - finals) << line;
    ++finals;
  }
  EXPECT_EQ(finals, 4);
}

TEST(Arcsolve, WithoutRadiusPassesTheSlitPassMeasuresWithOneMore) {
  LampRun run;
  run.keys["INPUTI"] = "1, 2, -4, 4, 0, 0, 7, 0";
  auto r = run.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_TRUE(std::regex_match(out[1], std::regex(kGuess))) << out[1];
  EXPECT_EQ(out[2], "");
  EXPECT_TRUE(std::regex_match(out[3], std::regex(R"(\.\.\.  slit: radius  8, .*)"))) << out[3];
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

// Input the run cannot use is refused before the first pass (or, when no
// line can be measured, after the guess pass): one line naming the input,
// exit status 2, the folder as it was.
struct Refusal {
  const char* name;
  void (*spoil)(LampRun&);
  const char* named;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ArcsolveRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ArcsolveRefuses, BeforeAnyPass) {
  LampRun run;
  GetParam().spoil(run);
  kit::expect_refused(run.run(), GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ArcsolveRefuses,
    ::testing::Values(
        Refusal{"negative_half_height", [](LampRun& r) { r.keys["INPUTI"] = "-1, 2, -4, 4, 0, 4, 7, 0"; },
                "INPUTI(1)"},
        Refusal{"zero_offset_step", [](LampRun& r) { r.keys["INPUTI"] = "1, 0, -4, 4, 0, 4, 7, 0"; },
                "INPUTI(2)"},
        Refusal{"offsets_backwards", [](LampRun& r) { r.keys["INPUTI"] = "1, 2, 4, -4, 0, 4, 7, 0"; },
                "INPUTI(4)"},
        Refusal{"radius_zero", [](LampRun& r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, 0, 0, 0"; },
                "INPUTI(7)"},
        Refusal{"passes_below_radius_one", [](LampRun& r) { r.keys["INPUTI"] = "1, 2, -4, 4, 0, 8, 7, 0"; },
                "INPUTI(6)"},
        Refusal{"too_few_orders", [](LampRun& r) { r.keys["NORDER"] = "7"; }, "NORDER"},
        Refusal{"block_of_one_row",
                [](LampRun& r) {
                  // Keep only the first line of order 103.
                  auto& lines = r.sample.identified;
                  auto first = std::find_if(lines.begin(), lines.end(), [](const lamp::Line& l) { return l.order == 103; });
                  lines.erase(std::remove_if(first + 1, lines.end(), [](const lamp::Line& l) { return l.order == 103; }),
                              lines.end());
                  r.rewrite();
                },
                "order 103 has a single row"},
        Refusal{"output_over_the_line_table", [](LampRun& r) { r.keys["OUT_T"] = "lines.fits"; },
                "OUT_T: names the same file as IN_T"},
        Refusal{"slit_table_over_the_catalogue",
                [](LampRun& r) {
                  std::rename(r.dir.file("thar.fits").c_str(), r.dir.file("res_3D.fits").c_str());
                  r.keys["IN_C"] = "res_3D";
                  r.keys["OUT_T"] = "res";
                },
                "OUT_T's _3D table: names the same file as IN_C (res_3D)"},
        Refusal{"name_too_long",
                [](LampRun& r) { r.keys["OUT_T"] = std::string(61, 'a'); }, "OUT_T"},
        Refusal{"frame_smaller_than_npix", [](LampRun& r) { r.keys["NPIX"] = "2048, 500"; }, "lamp"},
        // A gain of 0 makes the noise infinite: no line rises above it.
        Refusal{"no_line_measured", [](LampRun& r) { r.keys["INPUTR"] = "4, 0, 5"; },
                "lamp: the guess pass measured 0 usable lines, a solution needs 26"}),
    testsupport::ParamName());

// A slit pass that finds no line (one offset, 30 rows off every order):
// no three-dimensional fit, a warning, slit terms of 0, and entries
// without a centre have no wavelength.
TEST(Arcsolve, SlitPassWithoutLinesKeepsTheTwoDimensionalSolution) {
  LampRun run;
  run.keys["INPUTI"] = "1, 2, 30, 30, 0, 4, 7, 0";
  auto r = run.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_EQ(out[3],
            "warning: 0 entries of the slit list could be used, 36 are needed: the slit terms of "
            "coef_3D are 0");
  EXPECT_EQ(out[4], "...  slit: radius  4, stdev of 0 lines    no cleaning = nan");
  auto coef2d = run.column("lines.fits", "coef_2D", 25), coef3d = run.column("lines.fits", "coef_3D", 35);
  for (int k = 0; k < 25; ++k) EXPECT_EQ(coef3d[k], coef2d[k]) << k + 1;
  for (int k = 25; k < 35; ++k) EXPECT_EQ(coef3d[k], 0.0) << k + 1;
  const int m = run.rows("lines_out_3D.fits");
  for (double w : run.column("lines_out_3D.fits", "WAVEC", m)) EXPECT_TRUE(std::isnan(w));
  for (double reject : run.column("lines_out_3D.fits", "REJECT", m)) EXPECT_EQ(reject, -1.0);
}

// An output table that cannot be created is reported and the run goes on:
// the coefficient columns still reach the line table.
TEST(Arcsolve, OutputTablesThatCannotBeCreatedAreReported) {
  LampRun run;
  run.keys["OUT_T"] = "no/such/folder/out";
  auto r = run.run();
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines_of(r.out);
  EXPECT_EQ(std::count(out.begin(), out.end(), "**** Error while creating output table"), 2) << r.out;
  EXPECT_EQ(run.column("lines.fits", "coef_3D", 35).size(), 35u);
}

// The first two wavelengths of a block equal: the catalogue lines below the
// block bracket them, and the spline stops: the toolkit's three lines,
// status 1, and no output.
TEST(Arcsolve, EqualWavelengthsInABlockEndInTheSpline) {
  LampRun run;
  run.sample.identified[1].lambda = run.sample.identified[0].lambda;
  run.rewrite();
  // The run ends at once with its arrays held: not leaks to report.
  auto r = run.run({{"ASAN_OPTIONS", "detect_leaks=0"}});
  testsupport::expect_toolkit_exit(r, "Bad xa input to routine splint");
  EXPECT_TRUE(r.files == r.before);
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
