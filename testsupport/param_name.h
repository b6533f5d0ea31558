// Test support: readable names for the cases of a value-parameterised test
// suite, the same from one build to the next.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(kCases),
//                            testsupport::ParamName());
//
// names each test after its case's `name`, `what` or `title` member (the
// first the case type has), or, for a type with none of them, after the
// case as GoogleTest prints it (give the type a PrintTo that prints a
// label).  Values without a label of their own, such as the enumerators of
// an enum class, are named in the order of the values:
//
//   INSTANTIATE_TEST_SUITE_P(Ways, Suite, ::testing::Values(Way::A, Way::B),
//                            testsupport::ParamName({"a", "b"}));
//
// Every character of a label that is not a letter or a digit becomes '_',
// as GoogleTest requires.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

namespace param_name_detail {

template <typename Case, typename = void>
struct HasName : std::false_type {};
template <typename Case>
struct HasName<Case, std::void_t<decltype(std::declval<const Case&>().name)>> : std::true_type {};

template <typename Case, typename = void>
struct HasWhat : std::false_type {};
template <typename Case>
struct HasWhat<Case, std::void_t<decltype(std::declval<const Case&>().what)>> : std::true_type {};

template <typename Case, typename = void>
struct HasTitle : std::false_type {};
template <typename Case>
struct HasTitle<Case, std::void_t<decltype(std::declval<const Case&>().title)>> : std::true_type {};

}  // namespace param_name_detail

// The label of a case, as described above.
template <typename Case>
std::string case_label(const Case& c) {
  if constexpr (param_name_detail::HasName<Case>::value) {
    return std::string(c.name);
  } else if constexpr (param_name_detail::HasWhat<Case>::value) {
    return std::string(c.what);
  } else if constexpr (param_name_detail::HasTitle<Case>::value) {
    return std::string(c.title);
  } else {
    return ::testing::PrintToString(c);
  }
}

// label with every character that is not a letter or a digit replaced by '_'.
inline std::string test_name_from(std::string label) {
  for (char& ch : label)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return label;
}

// The name generator.
class ParamName {
 public:
  ParamName() = default;
  // Labels for the values in their order; a value without one ends the
  // test program as it starts, so that no test goes unnamed.
  ParamName(std::initializer_list<const char*> labels) : labels_(labels.begin(), labels.end()) {}

  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    if (labels_.empty()) return test_name_from(case_label(info.param));
    if (info.index >= labels_.size())
      throw std::logic_error("testsupport::ParamName: no label for value " +
                             std::to_string(info.index));
    return test_name_from(labels_[info.index]);
  }

 private:
  std::vector<std::string> labels_;
};

}  // namespace testsupport
