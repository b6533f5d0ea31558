// The night from raw frames, once: the sample is generated, tools/chain.sh
// runs ordertrace, identify, arcsolve, extract, rebin, fluxgain and
// fluxapply on its flat, lamp, standard star, object and faint copy, and every figure of the
// chain is held to its target against the truth the frames were drawn
// from (tools/sample/chain_figures.h); the exports leave the suite as
// other tools read them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "programs/common/tests/kit.h"
#include "testsupport/child.h"
#include "tools/sample/chain_figures.h"

namespace {

using chain_figures::Targets;

std::string bin(const std::string& name) { return std::string(TEMBRIX_BIN_DIR) + "/" + name; }

class Chain : public ::testing::Test {
 protected:
  static testsupport::TempDir* dir;
  static chain_figures::Report report;
  static std::string chain_out;

  static void SetUpTestSuite() {
    dir = new testsupport::TempDir();
    auto made = testsupport::run_command({bin("tembrix_sample"), "make", dir->path()}, {}, dir->path());
    ASSERT_EQ(made.status, 0) << made.err;
    auto chain = testsupport::run_command({std::string(TEMBRIX_SOURCE_DIR) + "/tools/chain.sh", TEMBRIX_BIN_DIR},
                                          {}, dir->path());
    ASSERT_EQ(chain.status, 0) << chain.out << chain.err;
    chain_out = chain.out;
    report = chain_figures::chain_report(dir->path(), "object_cal", "object_cal2d", "faint_cal", "faint_sum_cal",
                                         false);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string file(const std::string& name) { return dir->file(name); }
};

testsupport::TempDir* Chain::dir = nullptr;
chain_figures::Report Chain::report;
std::string Chain::chain_out;

TEST_F(Chain, TheCalibratedObjectFollowsItsTrueFlux) {
  // Away from the absorption lines, over every order: photon noise of the
  // object and the star, the extraction, the rebinning and the response's
  // running median all count.
  const Targets t;
  EXPECT_GT(report.flux.bins, 50000);
  EXPECT_LE(report.flux.median, t.flux_median);
  EXPECT_LE(report.flux.p99, t.flux_p99);
  RecordProperty("flux_median", std::to_string(report.flux.median));
  RecordProperty("flux_p99", std::to_string(report.flux.p99));
}

TEST_F(Chain, LineCentresAreUnbiasedWithTheSlitSolution) {
  // The object sits 2.5 rows off the slit's centre, where the lines lie
  // 0.04 pixel per row further along x: coef_3D at its offset puts them in
  // place, coef_2D leaves the tilt's shift (0.1 pixel) in every line.
  const Targets t;
  EXPECT_GT(report.centres_3d.lines, 250);
  EXPECT_LE(std::fabs(report.centres_3d.median), t.centre_median);
  EXPECT_LE(report.centres_3d.scatter, t.centre_scatter);
  EXPECT_LE(report.centres_3d.p95, t.centre_p95);
  EXPECT_EQ(report.centres_2d.lines, report.centres_3d.lines);
  EXPECT_NEAR(report.centres_2d.median, 0.04 * 2.5, 0.02);
  RecordProperty("centre_median_3d", std::to_string(report.centres_3d.median));
  RecordProperty("centre_scatter_3d", std::to_string(report.centres_3d.scatter));
  RecordProperty("centre_p95_3d", std::to_string(report.centres_3d.p95));
  RecordProperty("centre_median_2d", std::to_string(report.centres_2d.median));
}

TEST_F(Chain, OnTheFaintCopyTheOptimalExtractionScattersLess) {
  EXPECT_LE(report.faint_optimal / report.faint_sum, Targets().faint_ratio);
  EXPECT_TRUE(report.met);
}

TEST_F(Chain, TheStarAndTheObjectShareEachOrdersGrid) {
  // At slit offsets -1.5 and +2.5: one grid, or fluxapply would have
  // refused the response.
  const std::string star = file("star_rebin.fits"), object = file("object_rebin.fits");
  for (const char* d : {"WSTART", "STEP"})
    EXPECT_EQ(kit::read_double_descriptor(star, d), kit::read_double_descriptor(object, d)) << d;
  for (const char* d : {"NPTOT", "NPIX"})
    EXPECT_EQ(kit::read_int_descriptor(star, d), kit::read_int_descriptor(object, d)) << d;
}

TEST_F(Chain, RebinnedFramesLeaveTheSuiteAsIRAFMultispecSpectra) {
  // The chain exported object_cal as a multispec image; imported back it is
  // the same frame: wavelengths and values.
  auto r = testsupport::run_command(
      {bin("tembrix"), "multispec", "import", "object_multispec.fits", "-o", "object_back"}, {}, dir->path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kit::read_frame(file("object_back.fits")).pixels, kit::read_frame(file("object_cal.fits")).pixels);
  EXPECT_EQ(kit::read_double_descriptor(file("object_back.fits"), "WSTART"),
            kit::read_double_descriptor(file("object_cal.fits"), "WSTART"));
  EXPECT_EQ(kit::read_int_descriptor(file("object_back.fits"), "NPTOT"),
            kit::read_int_descriptor(file("object_cal.fits"), "NPTOT"));
  EXPECT_EQ(kit::fitsverify_errors(file("object_multispec.fits")), "");
}

TEST_F(Chain, RebinsOwnFramesExportAsMultispecToo) {
  // rebin's frame as it stands, before the calibration: out and back in.
  auto out = testsupport::run_command({bin("tembrix"), "multispec", "export", "object_rebin", "-o", "rebin_ms"}, {},
                                      dir->path());
  ASSERT_EQ(out.status, 0) << out.err;
  auto back = testsupport::run_command({bin("tembrix"), "multispec", "import", "rebin_ms", "-o", "rebin_back"}, {},
                                       dir->path());
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(kit::read_frame(file("rebin_back.fits")).pixels, kit::read_frame(file("object_rebin.fits")).pixels);
  EXPECT_EQ(kit::read_double_descriptor(file("rebin_back.fits"), "WSTART"),
            kit::read_double_descriptor(file("object_rebin.fits"), "WSTART"));
}

TEST_F(Chain, TheSpectrumTableIsAValidFitsFile) {
  // Its columns, units and shapes are held to astropy and specutils by
  // spectrum_export_astropy; here the chain's own export is checked whole.
  EXPECT_NE(chain_out.find("object_spectrum.fits: 36 orders"), std::string::npos) << chain_out;
  EXPECT_EQ(kit::fitsverify_errors(file("object_spectrum.fits")), "");
}

}  // namespace
