// The table of refusals every program's tests keep: a scenario (the
// program's good inputs, run in a folder of its own) spoilt one way per
// case, and the text its one-line message must name.
//
//   using FluxgainRefuses = kit::Refuses<Scenario>;
//   TEST_P(FluxgainRefuses, WithAMessageAndNoOutput) { expect_refusal(); }
//   INSTANTIATE_TEST_SUITE_P(Inputs, FluxgainRefuses, ::testing::Values(
//       kit::Refusal<Scenario>{"window_zero", [](Scenario& s) { s.keys["INPUTI"] = "0"; }, "INPUTI(1)"}),
//       testsupport::ParamName());
//
// The scenario needs a default constructor and run() giving a kit::Result.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "programs/common/tests/kit.h"

namespace kit {

template <typename Scenario>
struct Refusal {
  const char* name;
  void (*spoil)(Scenario&);
  const char* named;  // text the message must contain
  int status = 2;
};

template <typename Scenario>
void PrintTo(const Refusal<Scenario>& r, std::ostream* os) {
  *os << r.name;
}

template <typename Scenario>
class Refuses : public ::testing::TestWithParam<Refusal<Scenario>> {
 protected:
  // The spoilt scenario runs and is refused: its status, one line naming
  // the input, the folder as it was (kit::expect_refused).
  void expect_refusal() {
    const Refusal<Scenario>& c = this->GetParam();
    Scenario s;
    c.spoil(s);
    expect_refused(s.run(), c.named, c.status);
  }
};

}  // namespace kit
