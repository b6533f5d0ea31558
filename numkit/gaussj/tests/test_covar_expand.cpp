// Spreading a packed covariance block over the full parameter order.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "numkit/core/arrays.h"
#include "numkit/gaussj/gaussj.h"
#include "testsupport/param_name.h"

namespace {

struct ExpandCase {
  const char *name;
  std::vector<int> flags;  // flags[0] is parameter 1
};

void PrintTo(const ExpandCase &c, std::ostream *os) { *os << c.name; }

class Expand : public ::testing::TestWithParam<ExpandCase> {};

// The packed block holds distinct values 10 * j + k (and the area outside
// it a marker that must vanish).  The expected matrix is built from the
// flags directly: entry (p, q) of two fitted parameters is the packed entry
// of their ranks among the fitted parameters, anything else is 0.
TEST_P(Expand, PlacesEachPackedEntryAtItsParameters) {
  const ExpandCase &c = GetParam();
  int p = static_cast<int>(c.flags.size());
  int *ia = ivector(1, p);
  std::vector<int> rank(p + 1, 0);
  int f = 0;
  for (int j = 1; j <= p; j++) {
    ia[j] = c.flags[j - 1];
    if (ia[j]) rank[j] = ++f;
  }
  double **v = dmatrix(1, p, 1, p);
  for (int j = 1; j <= p; j++)
    for (int k = 1; k <= p; k++) v[j][k] = (j <= f && k <= f) ? 10.0 * j + k : -999.0;

  dcovar_expand(v, p, ia, f);

  for (int j = 1; j <= p; j++)
    for (int k = 1; k <= p; k++) {
      double expected = (rank[j] && rank[k]) ? 10.0 * rank[j] + rank[k] : 0.0;
      EXPECT_EQ(v[j][k], expected) << c.name << " at " << j << "," << k;
    }
  free_dmatrix(v, 1, p, 1, p);
  free_ivector(ia, 1, p);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Expand,
    ::testing::Values(ExpandCase{"all_fitted", {1, 1, 1, 1}},
                      ExpandCase{"none_fitted", {0, 0, 0}},
                      ExpandCase{"middle_held", {1, 0, 1}},
                      ExpandCase{"first_and_last_held", {0, 1, 1, 0}},
                      ExpandCase{"alternating", {0, 1, 0, 1, 1, 0, 1}},
                      ExpandCase{"nonzero_flags_other_than_one", {2, 0, -1}},
                      ExpandCase{"single_fitted_last", {0, 0, 0, 1}}),
    testsupport::ParamName());

TEST(Expand, ThreeParametersMiddleHeldAsWorkedByHand) {
  // Packed [[c11, c12], [c21, c22]] with flags (1, 0, 1) becomes
  // [[c11, 0, c12], [0, 0, 0], [c21, 0, c22]].
  int *ia = ivector(1, 3);
  ia[1] = 1, ia[2] = 0, ia[3] = 1;
  double **v = dmatrix(1, 3, 1, 3);
  for (int j = 1; j <= 3; j++)
    for (int k = 1; k <= 3; k++) v[j][k] = 7.0;
  v[1][1] = 1.5, v[1][2] = -0.25, v[2][1] = -0.75, v[2][2] = 4.0;
  dcovar_expand(v, 3, ia, 2);
  const double expected[3][3] = {{1.5, 0, -0.25}, {0, 0, 0}, {-0.75, 0, 4.0}};
  for (int j = 1; j <= 3; j++)
    for (int k = 1; k <= 3; k++) EXPECT_EQ(v[j][k], expected[j - 1][k - 1]) << j << "," << k;
  free_dmatrix(v, 1, 3, 1, 3);
  free_ivector(ia, 1, 3);
}

}  // namespace
