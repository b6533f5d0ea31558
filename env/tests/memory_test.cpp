// The two ways memory runs out -- osmmget and the standard allocator's
// new-handler -- end the program with one message naming it and status 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "testsupport/child.h"

namespace {

// A size no machine grants; volatile so that the compiler keeps the call.
volatile std::size_t impossible = SIZE_MAX / 4;

TEST(OutOfMemory, OsmmgetNamesTheProgramAndTheSize) {
  testsupport::ChildResult r = testsupport::run_in_child([] {
    SCSPRO("fluxgain");
    osmmget(impossible);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "fluxgain: out of memory: cannot allocate " + std::to_string(impossible) + " bytes\n");
}

TEST(OutOfMemory, NewHandlerNamesTheProgram) {
  testsupport::ChildResult r = testsupport::run_in_child([] {
    SCSPRO("arcsolve");
#if defined(TEMBRIX_SANITIZER_BUILD)
    // The sanitizer's operator new reports a failure itself and never asks
    // the new-handler; call the handler SCSPRO installed as new would.
    std::get_new_handler()();
#else
    std::vector<char> huge(impossible);
    std::printf("%c\n", huge[0]);
#endif
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  // The standard allocator does not tell its handler the size.
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "arcsolve: out of memory\n");
}

}  // namespace
