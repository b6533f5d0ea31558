// combine end to end: small frames of known values, the list beside them,
// the program run in a child process, the master and the counts read back
// and compared with medians and clipped means worked out by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "programs/common/tests/kit.h"
#include "testsupport/param_name.h"

namespace {

const int kCols = 5, kRows = 4, kPixels = kCols * kRows;
const float kNan = std::numeric_limits<float>::quiet_NaN();

// A frame of kCols x kRows pixels 100 + p + offset (p the zero-based
// position), the offset telling the frames apart.
kit::Frame offset_frame(float offset, int cols = kCols, int rows = kRows) {
  kit::Frame f;
  f.npix1 = cols;
  f.npix2 = rows;
  for (int p = 0; p < cols * rows; ++p) f.pixels.push_back(100.0f + p + offset);
  return f;
}

struct CombineRun {
  testsupport::TempDir dir;
  std::map<std::string, kit::Frame> frames;
  std::map<std::string, std::string> keys = {{"IN_LIST", "frames.list"}, {"OUT_S", "master"}, {"OUT_N", "counts"}};
  std::string list;

  kit::Result go() {
    testsupport::write_text(dir.file("frames.list"), list);
    return kit::run_program(COMBINE_PATH, dir.path(), {frames, {}, keys, {}});
  }
};

void expect_pixel(const std::vector<float>& got, int p, float want) {
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got[p])) << "pixel " << p << ": " << got[p];
  else
    EXPECT_EQ(got[p], want) << "pixel " << p;
}

// Four frames, offsets 0, 3, -2, 7: the median of an even count is the
// mean of the central two, 100 + p + (0 + 3) / 2.  Pixel 6 is blank in
// the second frame: 106, 104, 113 leave 106 from three frames.  Pixel 10
// holds a cosmic ray of 5000 in the third: 110, 113, 5000, 117 give
// (113 + 117) / 2.  Pixel 13 is blank everywhere: NaN from no frame.
TEST(Combine, MedianOfFramesInAListFolder) {
  CombineRun run;
  ASSERT_EQ(mkdir(run.dir.file("night").c_str(), 0700), 0);
  const float offsets[4] = {0.0f, 3.0f, -2.0f, 7.0f};
  for (int k = 0; k < 4; ++k) {
    kit::Frame f = offset_frame(offsets[k]);
    if (k == 1) f.pixels[6] = kNan;
    if (k == 2) f.pixels[10] = 5000.0f;
    f.pixels[13] = kNan;
    run.frames["night/b" + std::to_string(k + 1)] = f;
  }
  run.frames["night/b1"].ident = "bias 1";
  run.frames["night/b1"].extra_double["CCDTEMP"] = -110.5;
  // The list sits with its frames; one name is given whole.
  run.keys["IN_LIST"] = "night/biases.list";
  testsupport::write_text(run.dir.file("night/biases.list"),
                          "# the evening's biases\nb1\n\n  b2.fits  \r\nb3\n" + run.dir.file("night/b4.fits") + "\n");
  run.list = "unused\n";
  kit::Result r = run.go();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "combine\n4 frames, median\n");

  kit::FrameContents master = kit::read_frame(run.dir.file("master.fits"));
  kit::FrameContents counts = kit::read_frame(run.dir.file("counts.fits"));
  ASSERT_EQ(master.npix1, kCols);
  ASSERT_EQ(master.npix2, kRows);
  ASSERT_EQ(counts.npix1, kCols);
  ASSERT_EQ(counts.npix2, kRows);
  for (int p = 0; p < kPixels; ++p) {
    float want = 101.5f + p, used = 4.0f;
    if (p == 6) want = 106.0f, used = 3.0f;
    if (p == 10) want = 115.0f;
    if (p == 13) want = kNan, used = 0.0f;
    expect_pixel(master.pixels, p, want);
    EXPECT_EQ(counts.pixels[p], used) << "pixel " << p;
  }
  EXPECT_EQ(kit::read_int_descriptor(run.dir.file("master.fits"), "NCOMBINE"), std::vector<int>{4});
  EXPECT_EQ(kit::read_int_descriptor(run.dir.file("counts.fits"), "NCOMBINE"), std::vector<int>{4});
  EXPECT_EQ(kit::read_double_descriptor(run.dir.file("master.fits"), "CCDTEMP"), std::vector<double>{-110.5});
  EXPECT_EQ(tembrix::describe_frame(run.dir.file("master.fits")).descriptors.at(4).text, "bias 1");
  EXPECT_EQ(kit::fitsverify_errors(run.dir.file("master.fits")), "");
  EXPECT_EQ(kit::fitsverify_errors(run.dir.file("counts.fits")), "");
}

// The first frame's header cards travel to the master.
TEST(Combine, HeaderCardsOfTheFirstFrameTravelOn) {
  CombineRun run;
  for (int k = 1; k <= 2; ++k) {
    tembrix::FrameDescription d;
    d.npix = {2, 1};
    d.start = {1.0, 1.0};
    d.step = {1.0, 1.0};
    d.header_cards = {k == 1 ? "DATE-OBS= '2024-03-01T18:00:00'" : "DATE-OBS= '2024-03-01T18:05:00'",
                      "IMAGETYP= 'bias    '"};
    tembrix::write_frame(run.dir.file("b" + std::to_string(k)), d, {1.0f * k, 2.0f * k});
  }
  run.list = "b1\nb2\n";
  kit::Result r = run.go();
  ASSERT_EQ(r.status, 0) << r.err;
  tembrix::FrameDescription master = tembrix::describe_frame(run.dir.file("master"));
  // The first frame's cards, then the run's own history.
  EXPECT_EQ(master.header_cards,
            (std::vector<std::string>{"DATE-OBS= '2024-03-01T18:00:00'", "IMAGETYP= 'bias    '",
                                      "HISTORY tembrix combine " TEMBRIX_VERSION ": keywords " +
                                          run.dir.file("keywords.txt")}));
  EXPECT_EQ(kit::read_frame(run.dir.file("master.fits")).pixels, (std::vector<float>{1.5f, 3.0f}));
}

// Five frames, offsets 0, 1, -1, 2, -2: median 100 + p, MAD 1, limit 4.45,
// nothing rejected and the mean 100 + p.  A cosmic ray of 3000 in the
// fourth frame at pixel 7 is rejected: (0 + 1 - 1 - 2) / 4 = -0.5 from four
// frames.  Pixel 2 is blank in the first: four values, offsets 1, -1, 2,
// -2, median 0, MAD 1.5, mean 0.
TEST(Combine, ClippedMeanRejectsACosmicRay) {
  CombineRun run;
  const float offsets[5] = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f};
  for (int k = 0; k < 5; ++k) {
    kit::Frame f = offset_frame(offsets[k]);
    if (k == 3) f.pixels[7] += 3000.0f;
    if (k == 0) f.pixels[2] = kNan;
    run.frames["f" + std::to_string(k + 1)] = f;
  }
  run.list = "f1\nf2\nf3\nf4\nf5\n";
  run.keys["METHOD"] = "mean";
  kit::Result r = run.go();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "combine\n5 frames, mean within 3 sigma of the median: 1 value rejected\n");
  kit::FrameContents master = kit::read_frame(run.dir.file("master.fits"));
  kit::FrameContents counts = kit::read_frame(run.dir.file("counts.fits"));
  for (int p = 0; p < kPixels; ++p) {
    float want = 100.0f + p, used = 5.0f;
    if (p == 7) want = 106.5f, used = 4.0f;
    if (p == 2) used = 4.0f;
    expect_pixel(master.pixels, p, want);
    EXPECT_EQ(counts.pixels[p], used) << "pixel " << p;
  }
}

// Flats at the levels 1000, 2000, 4000 and 500 with one pattern: scaled to
// the first frame's level every frame reads 1000 q, and so does the
// master.  Unscaled, the median would be (1000 q + 2000 q) / 2.  Every
// factor is a power of two, so the scaled values are exact.
TEST(Combine, ScaleBringsFlatsToTheFirstFramesLevel) {
  CombineRun run;
  const float levels[4] = {1000.0f, 2000.0f, 4000.0f, 500.0f};
  auto pattern = [](int p) { return 1.0f + 0.01f * static_cast<float>(p % 7 - 3); };
  for (int k = 0; k < 4; ++k) {
    kit::Frame f = offset_frame(0.0f);
    for (int p = 0; p < kPixels; ++p) f.pixels[p] = levels[k] * pattern(p);
    run.frames["flat" + std::to_string(k + 1)] = f;
  }
  run.list = "flat1\nflat2\nflat3\nflat4\n";
  for (const char* scale : {"median", "none"}) {
    run.keys["SCALE"] = scale;
    kit::Result r = run.go();
    ASSERT_EQ(r.status, 0) << r.err;
    kit::FrameContents master = kit::read_frame(run.dir.file("master.fits"));
    for (int p = 0; p < kPixels; ++p) {
      const float one = 1000.0f * pattern(p), two = 2000.0f * pattern(p);
      const float want = std::string(scale) == "median" ? one : static_cast<float>((double(one) + two) / 2);
      EXPECT_EQ(master.pixels[p], want) << scale << ", pixel " << p;
    }
  }
}

// ---- refusals: one line naming the input, status 2, nothing written ----

struct RefusalCase {
  const char* name;
  std::string list;
  std::map<std::string, std::string> keys;
  std::string line;
};

const RefusalCase kRefusals[] = {
    {"frames_of_other_sizes", "b1\nb2\nsmall\nnarrow\n", {},
     "combine: frames.list: frames of different sizes: small is 5 x 3, narrow is 4 x 4, the first (b1) is 5 x 4"},
    // Six are named, the others counted.
    {"many_frames_of_other_sizes", "b1\ns1\ns2\ns3\ns4\ns5\ns6\nb2\ns7\n", {},
     "combine: frames.list: frames of different sizes: s1 is 5 x 3, s2 is 5 x 3, s3 is 5 x 3, s4 is 5 x 3, "
     "s5 is 5 x 3, s6 is 5 x 3, 1 more differs, the first (b1) is 5 x 4"},
    {"missing_frame", "b1\nb2\nb9\n", {}, "combine: b9.fits: cannot open: No such file or directory"},
    {"frame_listed_twice", "b1\nb2\n# again\nb1.fits\n", {},
     "combine: frames.list: lines 1 and 4 name one frame (b1, b1.fits)"},
    {"one_frame", "\nb1\n", {}, "combine: frames.list: 1 frame name listed; a combination needs at least 2"},
    {"no_list", "", {{"IN_LIST", "none.list"}}, "combine: none.list: cannot read the list: No such file or directory"},
    {"unknown_method", "b1\nb2\n", {{"METHOD", "average"}}, "combine: METHOD: \"average\" is neither median nor mean"},
    {"clip_below_one", "b1\nb2\n", {{"METHOD", "mean"}, {"CLIP", "0.5"}},
     "combine: CLIP: 0.5: the clipped mean's limit must be a number of sigmas from 1 on"},
    {"unknown_scale", "b1\nb2\n", {{"SCALE", "mode"}}, "combine: SCALE: \"mode\" is neither none nor median"},
    {"master_over_a_frame", "b1\nb2\n", {{"OUT_S", "b2.fits"}},
     "combine: OUT_S: names the frame of line 2 of frames.list (b2): the run would write over it"},
    {"counts_over_master", "b1\nb2\n", {{"OUT_N", "master"}},
     "combine: OUT_N: names the same file as OUT_S (master): the run would write over it"},
    {"no_level_to_scale_by", "b1\nzero\n", {{"SCALE", "median"}},
     "combine: zero: median 0 is not above 0: no level to scale by"},
};

class CombineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CombineRefusal, OneLineAndNothingWritten) {
  const RefusalCase& c = GetParam();
  CombineRun run;
  run.frames["b1"] = offset_frame(0.0f);
  run.frames["b2"] = offset_frame(1.0f);
  run.frames["small"] = offset_frame(0.0f, kCols, kRows - 1);
  run.frames["narrow"] = offset_frame(0.0f, kCols - 1, kRows);
  for (int k = 1; k <= 7; ++k) run.frames["s" + std::to_string(k)] = run.frames["small"];
  run.frames["zero"] = offset_frame(-100.0f);
  for (float& x : run.frames["zero"].pixels) x = 0.0f;
  run.list = c.list;
  for (const auto& kv : c.keys) run.keys[kv.first] = kv.second;
  kit::Result r = run.go();
  kit::expect_refused(r, c.line);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CombineRefusal, ::testing::ValuesIn(kRefusals), testsupport::ParamName());

}  // namespace
