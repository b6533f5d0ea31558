// The sample generator: AB magnitudes as flux densities, the reader of the
// published tables, the lamp drawn from a given line list, and the flux
// sample's check against the object's true flux.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/param_name.h"
#include "tools/sample/ab_flux.h"
#include "tools/sample/lamp.h"
#include "tools/sample/text_columns.h"

namespace {

struct AbCase {
  const char* name;
  double ab, lambda, flux;
};

// Expected values from f_nu = 10^(-0.4 (ab + 48.6)), f_lambda = f_nu c /
// lambda^2 / 1e-16, worked out in 30-digit decimal arithmetic.  Magnitude
// 0 is 3631 Jy, 3.598e-9 erg cm-2 s-1 A-1 at 5500 A.
const AbCase kAbCases[] = {
    {"ZeroAt5500", 0.0, 5500.0, 35982830.5736817541710390},
    {"TenMagnitudesFainter", 10.0, 5500.0, 3598.28305736817541710390},
    {"TwiceTheWavelength", 0.0, 11000.0, 8995707.64342043854275975},
    {"Feige34At5460", 11.13, 5460.0, 1289.54178018966060195454},
};

class AbFlux : public ::testing::TestWithParam<AbCase> {};

TEST_P(AbFlux, MatchesTheDefinition) {
  const AbCase& c = GetParam();
  // pow and three roundings: a few units in the last place.
  EXPECT_NEAR(ab_flux(c.ab, c.lambda) / c.flux, 1.0, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Cases, AbFlux, ::testing::ValuesIn(kAbCases), testsupport::ParamName());

TEST(AbFluxInput, RefusesAWavelengthNotAboveZero) {
  for (double lambda : {0.0, -5500.0, std::nan("")})
    EXPECT_THROW(ab_flux(10.0, lambda), std::invalid_argument);
}

TEST(TextColumns, ReadsNumbersAndSkipsCommentsAndBlankLines) {
  testsupport::TempDir dir;
  testsupport::write_text(dir.file("t.dat"),
                          "# Feige 34\n\n3220.\t10.06\t1.0\n  3280. 10.10 1.0   # a remark\r\n"
                          "   # only a comment\n3310e0 10.12 1.0 extra 7\n");
  const std::vector<std::vector<double>> rows = read_text_columns(dir.file("t.dat"), 3);
  const std::vector<std::vector<double>> expected = {
      {3220.0, 10.06, 1.0}, {3280.0, 10.10, 1.0}, {3310.0, 10.12, 1.0}};
  EXPECT_EQ(rows, expected);
}

struct BadText {
  const char* name;
  const char* text;
  const char* message;  // after "PATH"
};

const BadText kBadTexts[] = {
    {"ShortLine", "1 2\n3\n", ", line 2: 1 of 2 numbers"},
    {"NotANumber", "1 2\n\n3 2x\n", ", line 3: \"2x\" is not a finite number"},
    {"Infinite", "inf 2\n", ", line 1: \"inf\" is not a finite number"},
    {"Overflow", "1e999 2\n", ", line 1: \"1e999\" is not a finite number"},
};

class TextColumnsRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(TextColumnsRefuses, NamingTheFileAndLine) {
  testsupport::TempDir dir;
  const std::string path = dir.file("t.dat");
  testsupport::write_text(path, GetParam().text);
  try {
    read_text_columns(path, 2);
    FAIL() << "not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path + GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextColumnsRefuses, ::testing::ValuesIn(kBadTexts), testsupport::ParamName());

TEST(TextColumnsFile, AMissingFileIsRefused) {
  testsupport::TempDir dir;
  EXPECT_THROW(read_text_columns(dir.file("none.dat"), 1), std::runtime_error);
}

// A lamp of eight orders drawn from a given list of wavelengths: one line
// every 0.7 A over 5000-5700 A, beyond the frame's range at both ends.
lamp::Design listed_design() {
  lamp::Design d;
  d.npix2 = 400;
  d.norders = 8;
  d.first_order = 100;
  for (double l = 5000.0; l < 5700.0; l += 0.7) d.wavelengths.push_back(l);
  return d;
}

TEST(LampFromAList, TheCatalogueIsTheListAndTheFrameShowsEachLineOfItInEveryOrderItFallsInto) {
  const lamp::Design d = listed_design();
  const lamp::Sample s = lamp::make(d);
  EXPECT_EQ(s.catalogue, d.wavelengths);
  ASSERT_EQ(s.selected.size(), d.wavelengths.size());
  for (int k = 0; k < d.norders; ++k) {
    const int m = d.first_order + k;
    const double first = lamp::true_lambda(s, 1.0, m), last = lamp::true_lambda(s, d.npix1, m);
    std::vector<double> expected, drawn;
    for (double l : d.wavelengths)
      if (l > first && l < last) expected.push_back(l);
    for (const lamp::Line& line : s.drawn)
      if (line.order == m) drawn.push_back(line.lambda);
    EXPECT_EQ(drawn, expected) << "order " << m;
    EXPECT_GT(expected.size(), 50u) << "order " << m;
  }
  for (const lamp::Line& line : s.identified)
    EXPECT_TRUE(std::binary_search(d.wavelengths.begin(), d.wavelengths.end(), line.lambda)) << line.lambda;
  EXPECT_FALSE(s.identified.empty());
}

TEST(LampFromAList, AListNotStrictlyAscendingIsRefused) {
  lamp::Design d = listed_design();
  d.wavelengths[5] = d.wavelengths[4];
  EXPECT_THROW(lamp::make(d), std::invalid_argument);
}

// The check of the flux sample through the generator itself: the object's
// true flux passes, a frame of counts does not, and a missing frame ends
// the check through the environment.
TEST(FluxSampleCheck, PassesTheTrueFluxAndFailsAnythingElse) {
  testsupport::TempDir dir;
  const testsupport::ChildResult made = testsupport::run_command({TEMBRIX_SAMPLE_PATH, "make", dir.path()});
  ASSERT_EQ(made.status, 0) << made.err;
  const testsupport::ChildResult truth =
      testsupport::run_command({TEMBRIX_SAMPLE_PATH, "check", dir.path(), "object_true.fits"});
  EXPECT_EQ(truth.status, 0) << truth.out;
  // The true flux held as single floats: within half a unit in their last
  // place, 2^-24.
  const std::string::size_type at = truth.out.find("largest deviation ");
  ASSERT_NE(at, std::string::npos) << truth.out;
  EXPECT_LE(std::stod(truth.out.substr(at + 18)), 0x1.0p-24) << truth.out;
  const testsupport::ChildResult counts =
      testsupport::run_command({TEMBRIX_SAMPLE_PATH, "check", dir.path(), "object.fits"});
  EXPECT_EQ(counts.status, 1) << counts.out;
  const testsupport::ChildResult missing =
      testsupport::run_command({TEMBRIX_SAMPLE_PATH, "check", dir.path(), "none.fits"});
  EXPECT_EQ(missing.status, 2);
}

TEST(SampleCommand, AWrongCallPrintsTheUsage) {
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{{TEMBRIX_SAMPLE_PATH},
                                             {TEMBRIX_SAMPLE_PATH, "make"},
                                             {TEMBRIX_SAMPLE_PATH, "make", "d", "--seed", "x"},
                                             {TEMBRIX_SAMPLE_PATH, "check", "d"},
                                             {TEMBRIX_SAMPLE_PATH, "lamp", "d", "huge"}}) {
    const testsupport::ChildResult r = testsupport::run_command(argv);
    EXPECT_EQ(r.status, 2) << argv.size();
    EXPECT_EQ(r.err.rfind("usage: tembrix_sample make DIR", 0), 0u) << r.err;
  }
}

}  // namespace
