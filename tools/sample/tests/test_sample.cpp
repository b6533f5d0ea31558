// The sample generator: the lamp drawn from a given line list, and the flux
// sample's check against the object's true flux.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"
#include "tools/sample/lamp.h"

namespace {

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

// The whole sample, made once for the tests that read it.
class MadeSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    made_ = new testsupport::ChildResult(testsupport::run_command({TEMBRIX_SAMPLE_PATH, "make", dir_->path()}));
  }
  static void TearDownTestSuite() {
    delete made_;
    delete dir_;
  }
  static testsupport::TempDir* dir_;
  static testsupport::ChildResult* made_;
};
testsupport::TempDir* MadeSample::dir_ = nullptr;
testsupport::ChildResult* MadeSample::made_ = nullptr;

// The check of the flux sample through the generator itself: the object's
// true flux passes, a frame of counts does not, and a missing frame ends
// the check through the environment.
TEST_F(MadeSample, TheFluxCheckPassesTheTrueFluxAndFailsAnythingElse) {
  testsupport::TempDir& dir = *dir_;
  ASSERT_EQ(made_->status, 0) << made_->err;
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

// The raw frames carry the header cards of an observation, and their
// truth says where the source sits on the slit.
TEST_F(MadeSample, TheRawFramesCarryAnObservationsCardsAndTheirTruth) {
  ASSERT_EQ(made_->status, 0) << made_->err;
  const std::string dir = dir_->path();
  for (const char* name : {"flat", "star_raw", "object_raw", "faint_raw"}) {
    const tembrix::FrameDescription f = tembrix::describe_frame(dir + "/" + name);
    ASSERT_EQ(f.npix, (std::vector<long long>{2048, 2048})) << name;
    std::string cards;
    for (const std::string& c : f.header_cards) cards += c.substr(0, 8) + "|";
    for (const char* key : {"DATE-OBS", "EXPTIME ", "SITELAT ", "SITELONG", "SITEELEV", "GAIN    ", "RDNOISE "})
      EXPECT_NE(cards.find(key), std::string::npos) << name << " lacks " << key << ": " << cards;
    if (std::string(name) != "flat") {
      for (const char* key : {"AIRMASS ", "RA      ", "DEC     "})
        EXPECT_NE(cards.find(key), std::string::npos) << name << " lacks " << key;
    }
  }
  const tembrix::FrameDescription truth = tembrix::describe_frame(dir + "/object_raw_true");
  ASSERT_EQ(truth.npix, (std::vector<long long>{2048, 36}));
  for (const tembrix::FrameDescriptor& d : truth.descriptors) {
    if (d.name == "ORDER") {
      EXPECT_EQ(d.numbers.front(), 85.0);
    }
    if (d.name == "SLITOFF") {
      EXPECT_EQ(d.numbers, std::vector<double>(36, 2.5));
    }
  }
  EXPECT_EQ(tembrix::read_table(dir + "/object_raw_cosmics").columns.size(), 3u);
  for (const char* file : {"raw_truth.txt", "ordertrace.keys", "extract.keys"})
    EXPECT_TRUE(std::ifstream(dir + "/" + file).good()) << file;
}

TEST(SampleCommand, AWrongCallPrintsTheUsage) {
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{{TEMBRIX_SAMPLE_PATH},
                                             {TEMBRIX_SAMPLE_PATH, "make"},
                                             {TEMBRIX_SAMPLE_PATH, "make", "d", "--seed", "x"},
                                             {TEMBRIX_SAMPLE_PATH, "check", "d"},
                                             {TEMBRIX_SAMPLE_PATH, "lamp", "d", "huge"},
                                             {TEMBRIX_SAMPLE_PATH, "raw", "d", "huge"}}) {
    const testsupport::ChildResult r = testsupport::run_command(argv);
    EXPECT_EQ(r.status, 2) << argv.size();
    EXPECT_EQ(r.err.rfind("usage: tembrix_sample make DIR", 0), 0u) << r.err;
  }
}

}  // namespace
