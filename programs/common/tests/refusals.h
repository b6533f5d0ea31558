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

#include <map>
#include <ostream>
#include <string>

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

// A table of one keyword spoilt per case, for programs whose scenario is
// little more than a keyword file: the keyword, its bad value (null: left
// out) and the text the message must name.
struct KeywordRefusal {
  const char* name;
  const char* key;
  const char* value;
  const char* named;
};

inline void PrintTo(const KeywordRefusal& r, std::ostream* os) { *os << r.name; }

// The case's keyword set in keys, or removed from them.
inline void spoil_keyword(const KeywordRefusal& c, std::map<std::string, std::string>& keys) {
  if (c.value == nullptr)
    keys.erase(c.key);
  else
    keys[c.key] = c.value;
}

}  // namespace kit
