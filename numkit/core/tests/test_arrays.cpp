// One-based arrays: index ranges, handles moved by an offset, matrix rows
// as separate blocks, the views, and the fatal path of the standard family.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "numkit/core/arrays.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

// Present only in the sanitizer build.
extern "C" int __asan_address_is_poisoned(void const volatile* addr) __attribute__((weak));

namespace {

// In the sanitizer build: every byte of v[lo..hi] lies in a live block and
// the bytes just before and after do not, so the block holds exactly that
// range.  Elsewhere nothing can be seen and it holds.
template <typename T>
::testing::AssertionResult exactly_the_range(const T* v, long lo, long hi) {
  // An undefined weak symbol resolves to null, so outside the sanitizer build the check passes
  // without reading any shadow memory.
  if (__asan_address_is_poisoned == nullptr) return ::testing::AssertionSuccess();
  const char* first = reinterpret_cast<const char*>(&v[lo]);
  // end is one past v[hi], so the range spans (hi - lo + 1) * sizeof(T) bytes; for a double vector
  // over 0..7 that is 64 bytes.
  const char* end = reinterpret_cast<const char*>(&v[hi] + 1);
  // A poisoned byte inside the range is reported by its offset from v[lo], counted in bytes rather
  // than elements.
  for (const char* p = first; p < end; ++p)
    if (__asan_address_is_poisoned(p))
      return ::testing::AssertionFailure() << "byte " << (p - first) << " of the range is outside the block";
  if (!__asan_address_is_poisoned(first - 1)) return ::testing::AssertionFailure() << "the block starts before v[lo]";
  if (!__asan_address_is_poisoned(end)) return ::testing::AssertionFailure() << "the block goes on after v[hi]";
  return ::testing::AssertionSuccess();
}

TEST(Vectors, EveryIndexOfTheRangeIsUsableAndDistinct) {
  const long n = 7;
  double* zero_based = dvector(0, n);
  double* one_based = dvector(1, n);
  // dvector(0, n) holds n + 1 elements, so both ends, index 0 and index n, are written and read
  // back.
  for (long i = 0; i <= n; ++i) zero_based[i] = 10.0 * i;
  for (long i = 1; i <= n; ++i) one_based[i] = -1.0 * i;
  for (long i = 0; i <= n; ++i) EXPECT_EQ(zero_based[i], 10.0 * i);
  for (long i = 1; i <= n; ++i) EXPECT_EQ(one_based[i], -1.0 * i);
  // The elements lie one after another: &v[7] - &v[0] is 7.
  EXPECT_EQ(&zero_based[n] - &zero_based[0], n);
  EXPECT_TRUE(exactly_the_range(zero_based, 0, n));
  EXPECT_TRUE(exactly_the_range(one_based, 1, n));
  free_dvector(zero_based, 0, n);
  free_dvector(one_based, 1, n);
}

TEST(Vectors, AllElementTypesAndLowerBounds) {
  int* iv = ivector(-3, 3);
  float* fv = fvector(5, 9);
  unsigned char* cv = cvector(1, 4);
  float* sv = vector(0, 2);
  for (long i = -3; i <= 3; ++i) iv[i] = static_cast<int>(i);
  for (long i = 5; i <= 9; ++i) fv[i] = static_cast<float>(i) / 2;
  for (long i = 1; i <= 4; ++i) cv[i] = static_cast<unsigned char>(200 + i);
  for (long i = 0; i <= 2; ++i) sv[i] = 1.5f * i;
  // iv[-3] + iv[3] is -3 + 3 = 0, which reads both ends of a range below zero; fv[9] is 9 / 2 =
  // 4.5 and cv[4] is 200 + 4 = 204.
  EXPECT_EQ(iv[-3] + iv[3], 0);
  EXPECT_EQ(fv[9], 4.5f);
  EXPECT_EQ(cv[4], 204);
  EXPECT_EQ(sv[2], 3.0f);
  EXPECT_TRUE(exactly_the_range(iv, -3, 3));
  EXPECT_TRUE(exactly_the_range(fv, 5, 9));
  EXPECT_TRUE(exactly_the_range(cv, 1, 4));
  EXPECT_TRUE(exactly_the_range(sv, 0, 2));
  free_ivector(iv, -3, 3);
  free_fvector(fv, 5, 9);
  free_cvector(cv, 1, 4);
  free_vector(sv, 0, 2);
}

TEST(Vectors, EmptyRangeIsAValidHandle) {
  // dvector(1, 0) asks for no elements, yet the handle must be non-null and go back through
  // free_dvector with the same bounds.
  double* v = dvector(1, 0);
  EXPECT_NE(v, nullptr);
  free_dvector(v, 1, 0);
}

TEST(Vectors, HandleAdvancedByAnOffsetIndexesTheSameBlock) {
  // Callers pass v + start so that the routine sees v[start + 1] as its [1].
  double* v = dvector(1, 10);
  for (long i = 1; i <= 10; ++i) v[i] = static_cast<double>(i);
  double* part = v + 4;
  // part[k] is v[k + 4], so part[1] reads v[5] = 5.0 and part[6] reads v[10] = 10.0.
  EXPECT_EQ(part[1], 5.0);
  EXPECT_EQ(part[6], 10.0);
  free_dvector(v, 1, 10);
}

TEST(Matrices, RowsAreSeparateBlocksIndexedFromTheGivenBounds) {
  double** m = dmatrix(1, 3, 0, 4);
  for (long i = 1; i <= 3; ++i)
    for (long j = 0; j <= 4; ++j) m[i][j] = 10.0 * i + j;
  for (long i = 1; i <= 3; ++i)
    for (long j = 0; j <= 4; ++j) EXPECT_EQ(m[i][j], 10.0 * i + j);
  // The row-pointer array is checked as a block over 1..3, then each row on its own, which shows
  // the rows are not carved from one shared block.
  EXPECT_TRUE(exactly_the_range(m, 1, 3));
  for (long i = 1; i <= 3; ++i) EXPECT_TRUE(exactly_the_range(m[i], 0, 4)) << "row " << i;
  free_dmatrix(m, 1, 3, 0, 4);

  // The other element types get one write and read each, with row and column bounds starting at 0
  // or 1.
  int** im = imatrix(0, 1, 1, 2);
  unsigned char** cm = cmatrix(1, 2, 1, 2);
  float** fm = fmatrix(1, 2, 1, 2);
  float** sm = matrix(1, 2, 1, 2);
  im[0][1] = 7;
  im[1][2] = 8;
  cm[2][2] = 9;
  fm[2][1] = 2.5f;
  sm[1][2] = -1.0f;
  EXPECT_EQ(im[0][1] + im[1][2], 15);
  EXPECT_EQ(cm[2][2], 9);
  EXPECT_EQ(fm[2][1], 2.5f);
  EXPECT_EQ(sm[1][2], -1.0f);
  free_imatrix(im, 0, 1, 1, 2);
  free_cmatrix(cm, 1, 2, 1, 2);
  free_fmatrix(fm, 1, 2, 1, 2);
  free_matrix(sm, 1, 2, 1, 2);
}

TEST(Views, SubmatrixAddressesTheOriginalElements) {
  float** a = matrix(1, 4, 1, 5);
  for (long i = 1; i <= 4; ++i)
    for (long j = 1; j <= 5; ++j) a[i][j] = static_cast<float>(10 * i + j);
  // Rows 2..3, columns from 3, seen from [0][0].
  float** b = submatrix(a, 2, 3, 3, 5, 0, 0);
  // b[0][0] is a[2][3] = 10 * 2 + 3 = 23, and b[1][2] is a[3][5] = 35.
  EXPECT_EQ(b[0][0], 23.0f);
  EXPECT_EQ(b[1][2], 35.0f);
  b[1][1] = -1.0f;  // a view: the original changes
  EXPECT_EQ(a[3][4], -1.0f);
  // The view is released with its own bounds, 0..1 by 0..2, before the matrix it looks into.
  free_submatrix(b, 0, 1, 0, 2);
  free_matrix(a, 1, 4, 1, 5);
}

TEST(Views, ConvertMatrixSeesAContiguousArrayRowAfterRow) {
  float flat[6] = {1, 2, 3, 4, 5, 6};  // 2 rows of 3
  // m[i][j] maps to flat[(i - 1) * 3 + (j - 1)], so m[2][1] is flat[3] = 4.
  float** m = convert_matrix(flat, 1, 2, 1, 3);
  EXPECT_EQ(m[1][1], 1.0f);
  EXPECT_EQ(m[1][3], 3.0f);
  EXPECT_EQ(m[2][1], 4.0f);
  EXPECT_EQ(m[2][3], 6.0f);
  m[2][2] = 50.0f;
  // m[2][2] is flat[4]: the view writes through to the caller's array rather than to a copy.
  EXPECT_EQ(flat[4], 50.0f);
  free_convert_matrix(m, 1, 2, 1, 3);
}

TEST(FatalPath, ToolkitErrorWritesThreeLinesAndExitsWithOne) {
  // The call ends the process, so it runs in a child; the child's standard output stays empty
  // because every line goes to standard error.
  auto r = testsupport::run_in_child([] { toolkit_error("something went wrong"); });
  testsupport::expect_toolkit_exit(r, "something went wrong");
  EXPECT_EQ(r.out, "");
}

TEST(FatalPath, FormattedMessagesTakeTheSameThreeLines) {
  // A '%' in a plain message is text, not a conversion.
  testsupport::expect_toolkit_exit(
      testsupport::run_in_child([] { toolkit_error("100% of 0 is %d"); }), "100% of 0 is %d");
  // toolkit_errorf does apply conversions: -3 and 4 are formatted into the text.
  testsupport::expect_toolkit_exit(
      testsupport::run_in_child(
          [] { toolkit_errorf("%s: %s = %d is below %d", "routine", "ma", -3, 4); }),
      "routine: ma = -3 is below 4");

  // Longer than any fixed message buffer the routines used to keep.
  const std::string long_name(500, 'x');
  testsupport::expect_toolkit_exit(
      testsupport::run_in_child(
          [&] { toolkit_errorf("%s: n must be at least %d", long_name.c_str(), 2); }),
      long_name + ": n must be at least 2");
}

// One case for the parameterized suite: what names it, request is the call run in a child, message
// is the text the fatal path must report.
struct FailingRequest {
  const char* what;
  void (*request)();
  const char* message;
};

// gtest finds this PrintTo by argument lookup and prints only the case name, not the function
// pointer.
void PrintTo(const FailingRequest& request, std::ostream* os) { *os << request.what; }

class StandardFamilyFailure : public ::testing::TestWithParam<FailingRequest> {};

// Each request ends the process, so it runs through run_in_child, and only the exit and the
// message are compared.
TEST_P(StandardFamilyFailure, EndsThroughToolkitErrorWithItsMessage) {
  testsupport::expect_toolkit_exit(testsupport::run_in_child(GetParam().request),
                                   GetParam().message);
}

// kHuge elements of any type exceed what memory can hold, so each request below fails.
const long kHuge = LONG_MAX / 2;

// The two matrix cases fail at different stages, which the expected messages tell apart: a huge
// row count gives failure 1, a huge column count gives failure 2.
INSTANTIATE_TEST_SUITE_P(
    Requests, StandardFamilyFailure,
    ::testing::Values(
        FailingRequest{"vector", [] { vector(1, kHuge); }, "allocation failure in vector()"},
        FailingRequest{"matrix_rows", [] { matrix(1, kHuge, 1, 2); },
                       "allocation failure 1 in matrix()"},
        FailingRequest{"matrix_row", [] { matrix(1, 2, 1, kHuge); },
                       "allocation failure 2 in matrix()"}),
    testsupport::ParamName());

}  // namespace
