// tembrix barycorr: the cards it reads in each of their forms, the
// refusal of a card that is missing or does not parse, and --write, which
// adds two cards and changes nothing else.  Its values against astropy's
// are checked by barycorr_astropy.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tests/env_test_util.h"
#include "env/tests/foreign_files.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

// Runs the built tembrix binary's barycorr subcommand as a child, with dir as both its working
// directory and its TMPDIR, so relative operands such as obs.fits name files inside dir and the
// later list_dir checks see everything the child left there.
ChildResult barycorr_in(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {envtest::bin_dir() + "/tembrix", "barycorr"});
  return testsupport::run_command(args, {{"TMPDIR", dir.path()}}, dir.path());
}

// An observation at Paranal in the cards' plainest forms.
std::map<std::string, std::string> paranal_cards() {
  // Each value is held as its FITS text: texts carry their own single quotes and numbers are bare,
  // so record() can paste a value unchanged. The variants and refusals below override entries of
  // this map by key.
  return {{"DATE-OBS", "'2021-06-21T03:10:00'"}, {"EXPTIME", "600.0"},       {"RA", "101.287"},
          {"DEC", "-16.716"},                     {"SITELAT", "-24.6272"},   {"SITELONG", "-70.4042"},
          {"SITEELEV", "2635.0"}};
}

// A record "KEY     = value".
std::string record(const std::string& key, const std::string& value) {
  // %-8s pads the key to 8 characters so that "= " starts in column 9; the longest keys used here,
  // such as OBSGEO-X and SITELONG, are exactly 8. snprintf cuts a text longer than 95 characters
  // instead of writing past the buffer.
  char text[96];
  std::snprintf(text, sizeof text, "%-8s= %s", key.c_str(), value.c_str());
  return text;
}

// A frame of 3 x 2 pixels with the given cards (value "" leaves one out).
void write_observation(const std::string& path, const std::map<std::string, std::string>& cards) {
  envtest::outside_a_run();
  tembrix::FrameDescription d;
  // 3 x 2 pixels, so the pixel vector passed to write_frame below must hold exactly 6 values.
  d.npix = {3, 2};
  d.start = {1.0, 1.0};
  d.step = {1.0, 1.0};
  for (const auto& kv : cards)
    if (!kv.second.empty()) d.header_cards.push_back(record(kv.first, kv.second));
  tembrix::write_frame(path, d, std::vector<float>(6, 1.0f));
}

// Writes obs.fits afresh on each call, over any earlier one, so one TempDir can serve several runs
// in a test. A nonzero status or any text on stderr fails the calling test, but the output is
// still returned so that the caller's own comparison reports as well.
std::string printed_line(const TempDir& dir, const std::map<std::string, std::string>& cards,
                         const std::vector<std::string>& options = {}) {
  write_observation(dir.file("obs.fits"), cards);
  std::vector<std::string> args{"obs.fits"};
  args.insert(args.end(), options.begin(), options.end());
  ChildResult r = barycorr_in(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// ---- the forms of the cards ------------------------------------------------

// Each variant states the Paranal observation in other words, so it must
// print what the plain cards print, to the last digit.
struct CardForms {
  const char* name;
  // The cards to replace or add; an empty value removes that card from the plain set.
  std::map<std::string, std::string> changes;
};

// Each time-scale case shifts the clock reading by its scale's offset so that the instant stays
// the same: 03:10:00 UTC plus 37 s gives 03:10:37 TAI, and plus another 32.184 s gives
// 03:11:09.184 TT.
const CardForms kForms[] = {
    {"sexagesimal_ra_and_dec", {{"RA", "'06:45:08.88'"}, {"DEC", "'-16:42:57.6'"}}},
    {"blank_separated_sexagesimal", {{"RA", "'06 45 08.88'"}, {"DEC", "'-16 42 57.6'"}}},
    {"degrees_as_texts", {{"RA", "'101.287'"}, {"DEC", "'-16.716'"}}},
    {"site_in_sexagesimal", {{"SITELAT", "'-24:37:37.92'"}, {"SITELONG", "'-70:24:15.12'"}}},
    // OBSGEO-X/Y/Z of the same place on the WGS84 ellipsoid, to 0.1 mm, as
    // astropy's EarthLocation.from_geodetic gives them.
    {"geocentric_site",
     {{"SITELAT", ""}, {"SITELONG", ""}, {"SITEELEV", ""}, {"OBSGEO-X", "1946472.7736"},
      {"OBSGEO-Y", "-5467598.8569"}, {"OBSGEO-Z", "-2642689.9165"}}},
    {"time_of_day_in_time_obs", {{"DATE-OBS", "'2021-06-21'"}, {"TIME-OBS", "'03:10:00'"}}},
    {"time_of_day_in_ut", {{"DATE-OBS", "'2021-06-21'"}, {"UT", "'03:10:00.000'"}}},
    // TAI is UTC + 37 s from 2017 on, TT = TAI + 32.184 s.
    {"tai", {{"DATE-OBS", "'2021-06-21T03:10:37'"}, {"TIMESYS", "'TAI'"}}},
    {"tt", {{"DATE-OBS", "'2021-06-21T03:11:09.184'"}, {"TIMESYS", "'TT'"}}},
    {"utc_said", {{"TIMESYS", "'UTC'"}, {"EQUINOX", "2000.0"}, {"RADESYS", "'ICRS'"}}},
    // Mid-exposure: the start 300 s later and no exposure time.
    {"mid_exposure", {{"DATE-OBS", "'2021-06-21T03:15:00'"}, {"EXPTIME", "0"}}},
};

class BarycorrForms : public ::testing::TestWithParam<CardForms> {};

// The plain line is printed first, and printed_line then rewrites obs.fits in the same dir with
// the variant. Comparing whole strings means both the velocity and the BJD must agree to every
// printed digit.
TEST_P(BarycorrForms, PrintWhatThePlainCardsPrint) {
  TempDir dir;
  const std::string plain = printed_line(dir, paranal_cards());
  std::map<std::string, std::string> cards = paranal_cards();
  // operator[] replaces an existing key (RA) or adds a new one (TIME-OBS, OBSGEO-X); a "" value
  // then drops that card.
  for (const auto& kv : GetParam().changes) cards[kv.first] = kv.second;
  EXPECT_EQ(printed_line(dir, cards), plain);
}

INSTANTIATE_TEST_SUITE_P(Cases, BarycorrForms, ::testing::ValuesIn(kForms), testsupport::ParamName());

TEST(Barycorr, PrintsOneLine) {
  TempDir dir;
  // The integer part of the BJD must have exactly seven digits, and the line must end in one
  // newline with nothing after it.
  const std::string line = printed_line(dir, paranal_cards());
  // Six decimals of km/s (1 mm/s), nine of a day (86 microseconds).
  EXPECT_TRUE(std::regex_match(line, std::regex("BARYCORR -?[0-9]+\\.[0-9]{6} BJD_TDB [0-9]{7}\\.[0-9]{9}\n")))
      << line;
  double velocity = 0, bjd = 0;
  // Both fields must parse, so a line of any other shape fails here, before the range checks run
  // on zeros.
  ASSERT_EQ(std::sscanf(line.c_str(), "BARYCORR %lf BJD_TDB %lf", &velocity, &bjd), 2) << line;
  EXPECT_LT(std::fabs(velocity), 31.0);  // within the Earth's orbital and rotational speed
  // Mid-exposure 03:15 UTC plus 69.184 s to TDB, and at most 8.4 minutes of light time.
  const double mid_tdb = 2459386.5 + (3 * 3600 + 15 * 60 + 69.184) / 86400.0;
  // The bound is 504 s, about 0.00583 d.
  EXPECT_LT(std::fabs(bjd - mid_tdb), 8.4 * 60 / 86400.0);
}

// UT1 - UTC and polar motion move the correction by at most a few cm/s.
TEST(Barycorr, EarthOrientationFromTheOptions) {
  TempDir dir;
  double plain = 0, moved = 0, bjd = 0;
  // Only the velocity is read here, and the sscanf results are not checked, so a line that fails
  // to parse leaves 0 in the variable.
  std::sscanf(printed_line(dir, paranal_cards()).c_str(), "BARYCORR %lf", &plain);
  std::sscanf(printed_line(dir, paranal_cards(), {"--dut1", "-0.9", "--polar", "0.1,0.4"}).c_str(),
              "BARYCORR %lf BJD_TDB %lf", &moved, &bjd);
  // Inequality shows that the options are read at all; the stated product comes to about 3.06e-5,
  // under the 3.5e-5 bound.
  EXPECT_NE(moved, plain);
  EXPECT_LT(std::fabs(moved - plain), 3.5e-5);  // km/s: 465 m/s x 7.3e-5 rad/s x 0.9 s, and a little
}

// ---- refusals ----------------------------------------------------------------

struct BarycorrRefusal {
  const char* name;
  std::map<std::string, std::string> changes;
  std::string reason;  // after "tembrix: barycorr: obs.fits: "
};

// Messages quote a card's value even when the card holds a bare number (EXPTIME -5, DEC 95.5).
// Read as metres, the kilometre values put the site about 6377 m from the centre. A minutes field
// of 60 is refused as not parsing, not as out of range.
const BarycorrRefusal kRefusals[] = {
    {"no_date", {{"DATE-OBS", ""}}, "DATE-OBS: missing (the start of the exposure)"},
    {"date_of_another_form", {{"DATE-OBS", "'21/06/21'"}},
     "DATE-OBS = '21/06/21': not a date and time of the form 2024-03-01T21:14:05.5"},
    {"no_such_day", {{"DATE-OBS", "'2021-02-30T00:00:00'"}}, "DATE-OBS = '2021-02-30T00:00:00': no such date or time of day"},
    {"date_alone", {{"DATE-OBS", "'2021-06-21'"}}, "TIME-OBS: missing (DATE-OBS gives the date alone)"},
    {"time_obs_of_another_form", {{"DATE-OBS", "'2021-06-21'"}, {"TIME-OBS", "'3h10m'"}},
     "TIME-OBS = '3h10m': not a time of the form 21:14:05.5"},
    {"before_utc", {{"DATE-OBS", "'1955-06-21T03:10:00'"}}, "DATE-OBS = '1955-06-21T03:10:00': before 1960, when UTC begins"},
    {"before_utc_in_tai", {{"DATE-OBS", "'1959-12-31T23:00:00'"}, {"TIMESYS", "'TAI'"}},
     "DATE-OBS = '1959-12-31T23:00:00': before 1960, when UTC begins"},
    {"beyond_the_ephemeris", {{"DATE-OBS", "'2150-06-21T03:10:00'"}},
     "DATE-OBS: outside 1900-2100, the years of the Earth's ephemeris (ERFA's epv00)"},
    {"unknown_time_scale", {{"TIMESYS", "'GPS'"}}, "TIMESYS = 'GPS': only UTC, TAI and TT are known"},
    {"no_exposure_time", {{"EXPTIME", ""}}, "EXPTIME: missing (the exposure time, for mid-exposure)"},
    {"exposure_time_not_a_number", {{"EXPTIME", "'long'"}}, "EXPTIME = 'long': not a number"},
    {"negative_exposure_time", {{"EXPTIME", "-5"}}, "EXPTIME = '-5': below 0"},
    {"no_ra", {{"RA", ""}}, "RA: missing (the target's right ascension)"},
    {"ra_that_does_not_parse", {{"RA", "'06:4x:08'"}}, "RA = '06:4x:08': not degrees or hours:minutes:seconds"},
    {"sixty_minutes", {{"RA", "'06:60:08'"}}, "RA = '06:60:08': not degrees or hours:minutes:seconds"},
    {"ra_beyond_24_hours", {{"RA", "'25:00:00'"}}, "RA = '25:00:00': outside 0 to 360 degrees"},
    {"dec_beyond_the_pole", {{"DEC", "95.5"}}, "DEC = '95.5': outside -90 to 90 degrees"},
    {"b1950", {{"EQUINOX", "1950.0"}}, "EQUINOX = '1950.0': RA and DEC must be J2000 or ICRS"},
    {"fk4", {{"RADESYS", "'FK4'"}}, "RADESYS = 'FK4': RA and DEC must be ICRS or FK5 (J2000)"},
    {"no_site", {{"SITELAT", ""}, {"SITELONG", ""}, {"SITEELEV", ""}},
     "no site: neither OBSGEO-X, OBSGEO-Y, OBSGEO-Z nor SITELAT, SITELONG, SITEELEV"},
    {"site_in_part", {{"SITEELEV", ""}}, "SITEELEV: missing (SITELAT and SITELONG give the site in part)"},
    {"geocentric_site_in_part", {{"OBSGEO-X", "1946404.3"}, {"OBSGEO-Y", "-5467644.3"}},
     "OBSGEO-Z: missing (OBSGEO-X and OBSGEO-Y give the site in part)"},
    {"site_in_kilometres", {{"OBSGEO-X", "1946.4043"}, {"OBSGEO-Y", "-5467.6443"}, {"OBSGEO-Z", "-2642.7282"}},
     "OBSGEO-X, OBSGEO-Y, OBSGEO-Z: 6377 m from the Earth's centre: not a site on the Earth (metres expected)"},
    {"elevation_in_kilometres", {{"SITEELEV", "-15000"}}, "SITEELEV = '-15000': not a height on the Earth (metres expected)"},
};

class BarycorrRefused : public ::testing::TestWithParam<BarycorrRefusal> {};

// With --write given, a refusal must leave the frame's bytes as they were and leave no other file
// beside it.
TEST_P(BarycorrRefused, OneLineNamingTheCardAndTheFrameUnchanged) {
  const BarycorrRefusal& c = GetParam();
  TempDir dir;
  std::map<std::string, std::string> cards = paranal_cards();
  for (const auto& kv : c.changes) cards[kv.first] = kv.second;
  write_observation(dir.file("obs.fits"), cards);
  const std::string before = testsupport::read_text(dir.file("obs.fits"));
  // --write is passed so that each refusal is also shown to happen before anything is written.
  ChildResult r = barycorr_in(dir, {"obs.fits", "--write"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "tembrix: barycorr: obs.fits: " + c.reason + "\n");
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"obs.fits"});
  EXPECT_TRUE(testsupport::read_text(dir.file("obs.fits")) == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BarycorrRefused, ::testing::ValuesIn(kRefusals), testsupport::ParamName());

// Each call must end with status 2 and its one line on stderr; stdout is not checked here.
TEST(Barycorr, RefusesCallsItCannotServe) {
  TempDir dir;
  write_observation(dir.file("obs.fits"), paranal_cards());
  // raw.fits has 16-bit pixels (the BITPIX 16 in its message), so only the --write call on it is
  // expected to be refused.
  envtest::write_foreign_frame(dir.file("raw.fits"));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } calls[] = {
      {{}, "tembrix: barycorr: give one frame"},
      {{"obs.fits", "--dut1", "1.5"}, "tembrix: barycorr: --dut1 1.5: UT1 - UTC in seconds, within 1 s of 0"},
      {{"obs.fits", "--polar", "0.1"},
       "tembrix: barycorr: --polar 0.1: the pole's x,y in arcseconds, each within 1 of 0"},
      {{"obs.fits", "--wirte"}, "tembrix: barycorr: unknown option --wirte; tembrix --help lists the options"},
      {{"raw.fits", "--write"},
       "tembrix: barycorr: raw.fits: BITPIX 16: --write rewrites a frame's pixels as 32-bit floats, which would "
       "change these"},
      {{"none.fits"}, "tembrix: none.fits: cannot open: No such file or directory"},
  };
  for (const auto& call : calls) {
    ChildResult r = barycorr_in(dir, call.args);
    EXPECT_EQ(r.status, 2) << call.line;
    EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), call.line + "\n");
  }
}

// ---- --write ------------------------------------------------------------------

TEST(BarycorrWrite, AddsTwoCardsAndKeepsEverythingElse) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::FrameDescription d;
  // An order frame: three rows with one WSTART and one NPTOT per row; descriptors and HISTORY must
  // survive the rewrite.
  d.npix = {4, 3};
  d.start = {5000.0, 1.0};
  d.step = {0.05, 1.0};
  for (const auto& kv : paranal_cards()) d.header_cards.push_back(record(kv.first, kv.second));
  d.header_cards.push_back("HISTORY extracted elsewhere");
  d.descriptors.push_back({"IDENT", 'C', {}, "HD 48915"});
  d.descriptors.push_back({"WSTART", 'D', {5000.0, 5100.0, 5200.0}, ""});
  d.descriptors.push_back({"NPTOT", 'I', {4, 4, 3}, ""});
  // Edge values (negative zero, a NaN, the subnormal 1e-42, 3e38 near the float maximum, infinity)
  // that any rewrite which is not bit-exact would change. memcmp below compares their bits, where
  // == would count -0 and 0 as alike and NaN as unequal to itself.
  std::vector<float> pixels = {1.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-42f, 3.0e38f,
                               -2.25f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, std::numeric_limits<float>::infinity()};
  tembrix::write_frame(dir.file("obs.fits"), d, pixels);
  const tembrix::FrameDescription before = tembrix::describe_frame(dir.file("obs.fits"));

  // The run without --write gives the reference line; the run with --write must print the same
  // line.
  ChildResult plain = barycorr_in(dir, {"obs.fits"});
  ChildResult written = barycorr_in(dir, {"obs.fits", "--write"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, plain.out);
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"obs.fits"});

  const tembrix::FrameDescription after = tembrix::describe_frame(dir.file("obs.fits"));
  EXPECT_EQ(after.npix, before.npix);
  EXPECT_EQ(after.start, before.start);
  EXPECT_EQ(after.step, before.step);
  // Descriptors are compared field by field and in order, so neither reordering nor retyping
  // passes.
  ASSERT_EQ(after.descriptors.size(), before.descriptors.size());
  for (std::size_t k = 0; k < before.descriptors.size(); ++k) {
    EXPECT_EQ(after.descriptors[k].name, before.descriptors[k].name);
    EXPECT_EQ(after.descriptors[k].type, before.descriptors[k].type);
    EXPECT_EQ(after.descriptors[k].numbers, before.descriptors[k].numbers);
    EXPECT_EQ(after.descriptors[k].text, before.descriptors[k].text);
  }
  // The cards as they were, and the two new ones after them holding the
  // printed values.
  ASSERT_EQ(after.header_cards.size(), before.header_cards.size() + 2);
  // std::equal over the old cards' length requires the original cards to be an unchanged prefix,
  // in the same order, of the new list.
  EXPECT_TRUE(std::equal(before.header_cards.begin(), before.header_cards.end(), after.header_cards.begin()));
  char velocity[32], bjd[32];
  // %31s stays within the 32-byte buffers. The printed texts are then searched for in the cards,
  // so the cards must carry the same digits as the printed line.
  ASSERT_EQ(std::sscanf(plain.out.c_str(), "BARYCORR %31s BJD_TDB %31s", velocity, bjd), 2);
  const std::string& barycorr = after.header_cards[after.header_cards.size() - 2];
  const std::string& bjd_tdb = after.header_cards.back();
  // BARYCORR fills all 8 key columns, so "= " follows it at once; BJD_TDB has 7 characters and is
  // padded with one blank.
  EXPECT_EQ(barycorr.substr(0, 10), "BARYCORR= ");
  EXPECT_EQ(bjd_tdb.substr(0, 10), "BJD_TDB = ");
  // The value must follow a blank and be followed by the unit comment " / [km/s]".
  EXPECT_NE(barycorr.find(std::string(" ") + velocity + " / [km/s]"), std::string::npos) << barycorr;
  EXPECT_NE(bjd_tdb.find(std::string(" ") + bjd + " / [d]"), std::string::npos) << bjd_tdb;

  // Bit for bit the same pixels.
  const std::vector<float> back = tembrix::read_pixels(dir.file("obs.fits"));
  ASSERT_EQ(back.size(), pixels.size());
  EXPECT_EQ(std::memcmp(back.data(), pixels.data(), pixels.size() * sizeof(float)), 0);
  // The rewritten file must also give an empty error report from fitsverify.
  EXPECT_EQ(envtest::fitsverify_errors(dir.file("obs.fits")), "");

  // Again: the cards are replaced, not repeated, and the file is the same.
  const std::string once = testsupport::read_text(dir.file("obs.fits"));
  // A second write must give a byte-identical file: the two cards are found and replaced, not
  // appended again.
  ChildResult again = barycorr_in(dir, {"obs.fits", "--write"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(testsupport::read_text(dir.file("obs.fits")) == once);
}

// A write that fails (here: files limited to 8 kB, the frame needs more)
// leaves the frame as it was and no temporary beside it.
TEST(BarycorrWrite, AFailedWriteLeavesTheFrame) {
  TempDir dir;
  envtest::outside_a_run();
  tembrix::FrameDescription d;
  d.npix = {100, 50};
  d.start = {1.0, 1.0};
  d.step = {1.0, 1.0};
  for (const auto& kv : paranal_cards()) d.header_cards.push_back(record(kv.first, kv.second));
  // 100 x 50 floats make 20000 bytes of pixels, well over the limit, so the rewrite cannot finish.
  tembrix::write_frame(dir.file("obs.fits"), d, std::vector<float>(5000, 7.0f));
  const std::string before = testsupport::read_text(dir.file("obs.fits"));
  // SIGXFSZ ignored, so that the write fails with EFBIG instead of ending
  // the process; an ignored signal stays ignored across exec.
  ChildResult r = testsupport::run_command(
      {"/bin/sh", "-c", "ulimit -f 16; trap '' XFSZ; exec \"$0\" barycorr obs.fits --write",
       envtest::bin_dir() + "/tembrix"},
      {{"TMPDIR", dir.path()}}, dir.path());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // "File too large" is the system's text for EFBIG, which must reach stderr.
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  // Only obs.fits is left, so the failed write removed its temporary.
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"obs.fits"});
  EXPECT_TRUE(testsupport::read_text(dir.file("obs.fits")) == before);
}

}  // namespace
