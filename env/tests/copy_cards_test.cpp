// tembrix_frame_copy_cards: a frame's header cards carried to an output of
// another layout, its descriptors left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "env/tests/foreign_files.h"
#include "testsupport/child.h"

namespace {

// True when any header card begins with start; rfind(start, 0) == 0 tests for a prefix, so the
// expected text may stop before the card's own comment.
bool has_card(const tembrix::FrameDescription& f, const std::string& start) {
  return std::any_of(f.header_cards.begin(), f.header_cards.end(),
                     [&](const std::string& c) { return c.rfind(start, 0) == 0; });
}

// Matches the descriptor name exactly, unlike has_card's prefix test.
bool has_descriptor(const tembrix::FrameDescription& f, const std::string& name) {
  return std::any_of(f.descriptors.begin(), f.descriptors.end(),
                     [&](const tembrix::FrameDescriptor& d) { return d.name == name; });
}

// The cards asserted below pin the merge: the foreign cards arrive, but a card the output already
// set is not overwritten by the foreign one of the same keyword.
TEST(CopyCards, CarriesTheCardsAndNoDescriptor) {
  testsupport::TempDir dir;
  envtest::outside_a_run();
  // The foreign frame has the cards DATE-OBS, EXPTIME, CTYPE1, HISTORY and
  // the descriptor WSTART.
  envtest::write_foreign_frame(dir.file("foreign.fits"));
  int in = 0, out = 0;
  SCFOPN(dir.file("foreign").c_str(), 10, 0, 1, &in);
  SCFCRE(dir.file("out").c_str(), 10, 1, 1, 3, &out);
  tembrix_frame_card(out, "CTYPE1", "WAVE-LOG");  // the output's own card stays
  EXPECT_EQ(tembrix_frame_copy_cards(in, out), 0);
  SCFCLO(out);
  SCFCLO(in);
  const tembrix::FrameDescription f = tembrix::describe_frame(dir.file("out"));
  EXPECT_TRUE(has_card(f, "DATE-OBS= '2004-01-05T03:04:05'"));
  EXPECT_TRUE(has_card(f, "HISTORY flat-fielded"));
  EXPECT_TRUE(has_card(f, "CTYPE1  = 'WAVE-LOG'"));
  // The foreign frame's CTYPE1 value must not appear beside or in place of the output's own.
  EXPECT_FALSE(has_card(f, "CTYPE1  = 'WAVE    '"));
  EXPECT_FALSE(has_descriptor(f, "WSTART"));
}

// Both handles come from read-only opens, so b cannot receive cards; the child must end with
// status 2 and name the read-only frame.
TEST(CopyCards, IntoAFrameOpenedToReadIsFatal) {
  testsupport::TempDir dir;
  envtest::write_foreign_frame(dir.file("foreign.fits"));
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    int a = 0, b = 0;
    SCFOPN(dir.file("foreign").c_str(), 10, 0, 1, &a);
    SCFOPN(dir.file("foreign").c_str(), 10, 0, 1, &b);
    tembrix_frame_copy_cards(a, b);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot copy header cards: the frame is open read only"), std::string::npos) << r.err;
}

}  // namespace
