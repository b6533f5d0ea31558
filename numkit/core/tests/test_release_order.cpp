// The environment family's blocks go back to the environment, rows of a
// matrix from the last to the first and then the row vector.  This test
// links its own memory service in place of the environment's, recording
// every block handed out and returned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"

namespace {
std::vector<void*> handed_out;
std::vector<void*> returned;
}  // namespace

void* osmmget(std::size_t nbytes) {
  void* block = std::malloc(nbytes > 0 ? nbytes : 1);
  handed_out.push_back(block);
  return block;
}

void osmmfree(void* block) {
  returned.push_back(block);
  std::free(block);
}

namespace {

TEST(ReleaseOrder, MatrixRowsGoBackFromLastToFirstThenTheRowVector) {
  handed_out.clear();
  returned.clear();
  const long r = 4, c = 3;
  double** m = dmatrix(1, r, 1, c);
  // Allocation order: the row vector, then rows 1..r.
  ASSERT_EQ(handed_out.size(), static_cast<size_t>(r + 1));
  EXPECT_EQ(handed_out[0], static_cast<void*>(&m[1]));
  for (long i = 1; i <= r; ++i) EXPECT_EQ(handed_out[i], static_cast<void*>(&m[i][1]));

  std::vector<void*> expected;
  for (long i = r; i >= 1; --i) expected.push_back(&m[i][1]);
  expected.push_back(&m[1]);
  free_dmatrix(m, 1, r, 1, c);
  EXPECT_EQ(returned, expected);
}

TEST(ReleaseOrder, VectorsReturnTheBlockTheyWereGiven) {
  handed_out.clear();
  returned.clear();
  double* v = dvector(3, 8);
  ASSERT_EQ(handed_out.size(), 1u);
  EXPECT_EQ(handed_out[0], static_cast<void*>(&v[3]));
  free_dvector(v, 3, 8);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0], handed_out[0]);
}

TEST(ReleaseOrder, StandardFamilyDoesNotUseTheEnvironment) {
  handed_out.clear();
  returned.clear();
  float* v = vector(1, 5);
  float** m = matrix(1, 2, 1, 2);
  free_matrix(m, 1, 2, 1, 2);
  free_vector(v, 1, 5);
  EXPECT_TRUE(handed_out.empty());
  EXPECT_TRUE(returned.empty());
}

}  // namespace
