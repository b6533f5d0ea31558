// The night from raw frames, once: the sample is generated, tools/chain.sh
// runs ordertrace, identify, arcsolve, extract, rebin, fluxgain and
// fluxapply on its flat, lamp, standard star, object and faint copy, then
// tembrix barycorr and merge on the calibrated object, and every figure of
// the chain is held to its target against the truth the frames were drawn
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

std::string bin(const std::string& name) { return testsupport::executable_dir() + "/" + name; }

class Chain : public ::testing::Test {
 protected:
  static testsupport::TempDir* dir;
  static chain_figures::Report report;
  static std::string chain_out;

  static void SetUpTestSuite() {
    dir = new testsupport::TempDir();
    auto made = testsupport::run_command({bin("tembrix_sample"), "make", dir->path()}, {}, dir->path());
    ASSERT_EQ(made.status, 0) << made.err;
    auto chain = testsupport::run_command({testsupport::source_dir() + "/tools/chain.sh", testsupport::executable_dir()},
                                          {}, dir->path());
    ASSERT_EQ(chain.status, 0) << chain.out << chain.err;
    chain_out = chain.out;
    report = chain_figures::chain_report(dir->path(), "object_cal", "object_cal2d", "faint_cal", "faint_sum_cal",
                                         false, "object_merged");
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

TEST_F(Chain, TheMergedSpectrumFollowsTheTrueFluxAtTheBarycentre) {
  // merge on the calibrated object, moved to the barycentre by the
  // BARYCORR that tembrix barycorr found from the frame's cards: its flux
  // against the true flux at the observed wavelengths, and its narrow
  // lines where their true wavelengths lie once moved by the same factor
  // (the sample's night gives -9.43 km/s: a correction left out or of the
  // wrong sign would put them 9.4 or 18.9 km/s off).  Where two orders
  // overlap, their weighted mean scatters less than either.
  const Targets t;
  const double barycorr = std::stod(kit::header_value(file("object_cal.fits"), "BARYCORR"));
  EXPECT_GT(std::fabs(barycorr), 1.0);
  EXPECT_NEAR((report.merged_stretch - 1.0) * 299792.458, barycorr, 1e-6);
  EXPECT_GT(report.merged_flux.bins, 40000);
  EXPECT_LE(report.merged_flux.median, t.flux_median);
  EXPECT_LE(report.merged_flux.p99, t.flux_p99);
  EXPECT_LE(report.merged_flux.median, report.flux.median);
  EXPECT_GT(report.merged_centres.lines, 200);
  EXPECT_LE(std::fabs(report.merged_centres.median_kms), t.merged_centre_kms);
  EXPECT_LE(report.overlap_gain, t.overlap_gain);
  RecordProperty("merged_flux_median", std::to_string(report.merged_flux.median));
  RecordProperty("merged_flux_p99", std::to_string(report.merged_flux.p99));
  RecordProperty("merged_centre_median_kms", std::to_string(report.merged_centres.median_kms));
  RecordProperty("overlap_gain", std::to_string(report.overlap_gain));
  EXPECT_NE(chain_out.find("object_merged_spectrum.fits: 1 spectrum of"), std::string::npos) << chain_out;
  EXPECT_EQ(kit::fitsverify_errors(file("object_merged_spectrum.fits")), "");
  EXPECT_EQ(kit::header_value(file("object_merged.fits"), "SPECSYS"), "BARYCENT");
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
  // The unit comes from the calibrated frame's BUNIT.
  EXPECT_NE(chain_out.find("object_spectrum.fits: 36 orders of up to 2161 bins, FLUX in erg cm-2 s-1 Angstrom-1 "
                           "(from BUNIT)"),
            std::string::npos)
      << chain_out;
  EXPECT_EQ(kit::fitsverify_errors(file("object_spectrum.fits")), "");
}

}  // namespace
