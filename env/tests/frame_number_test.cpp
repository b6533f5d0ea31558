// tembrix_frame_number: a number a frame records, as a descriptor or, in a
// frame from another tool, as an ordinary header card.
#include <gtest/gtest.h>

#include <string>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "env/tests/foreign_files.h"
#include "testsupport/child.h"

namespace {

TEST(FrameNumber, FromADescriptorOrAHeaderCard) {
  testsupport::TempDir dir;
  envtest::outside_a_run();
  envtest::write_foreign_frame(dir.file("foreign.fits"));
  int id = 0, unit = 0;
  const double exptime = 300.25;
  SCFCRE(dir.file("own").c_str(), 10, 1, 1, 4, &id);
  SCDWRD(id, "EXPTIME", &exptime, 1, 1, &unit);
  SCDWRC(id, "OBSERVER", 1, "nobody", 1, 6, &unit);
  SCFCLO(id);

  struct {
    const char* frame;
    const char* name;
    int found;
    double value;
  } const cases[] = {
      {"own", "EXPTIME", 1, 300.25},   // a descriptor
      {"own", "exptime", 1, 300.25},   // names without regard to case
      {"own", "OBSERVER", 0, 0.0},     // characters hold no number
      {"own", "AIRMASS", 0, 0.0},      // neither descriptor nor card
      {"foreign", "EXPTIME", 1, 1200.5},  // a header card "EXPTIME = 1200.5 / seconds"
      {"foreign", "WSTART", 1, 5000.0},   // a descriptor: its first value
      {"foreign", "OBJECT", 0, 0.0},      // a card of characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frame) + " " + c.name);
    int fid = 0;
    SCFOPN(dir.file(c.frame).c_str(), 10, 0, 1, &fid);
    double value = -1.0;
    EXPECT_EQ(tembrix_frame_number(fid, c.name, &value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
    SCFCLO(fid);
  }
}

}  // namespace
