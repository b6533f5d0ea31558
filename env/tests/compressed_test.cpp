// Gzip-compressed inputs: read as the plain file they hold, inflated only
// up to a bound (a few megabytes of gzip can stand for gigabytes), and
// refused with one line when damaged, too large, or to be written into.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "env/fits.h"
#include "env/inspect.h"
#include "env/internal.h"
#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"
#include "testsupport/param_name.h"

// A namespace of its own: the sources of env_tests compile as one unit.
namespace compressed {
namespace {

using testsupport::TempDir;

// bytes as one gzip member.
std::string gzip_member(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::string plain_frame(const std::string& dir) {
  envtest::outside_a_run();
  tembrix::FrameDescription f;
  f.npix = {40, 3};
  f.start = {4000.0, 1.0};
  f.step = {0.5, 1.0};
  std::vector<float> pixels(120);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0.25f * static_cast<float>(i);
  tembrix::write_frame(dir + "/plain", f, pixels);
  return testsupport::read_text(dir + "/plain.fits");
}

std::string plain_table(const std::string& dir) {
  envtest::outside_a_run();
  tembrix::write_table(dir + "/plain_table", envtest::line_table());
  return testsupport::read_text(dir + "/plain_table.fits");
}

TEST(Compressed, ReadsAsThePlainFileItHolds) {
  TempDir dir;
  testsupport::write_text(dir.file("frame.fits.gz"), gzip_member(plain_frame(dir.path())));
  EXPECT_EQ(tembrix::read_pixels(dir.file("frame.fits.gz")), tembrix::read_pixels(dir.file("plain")));
  // Split into two members, as concatenated gzip files are.
  std::string table = plain_table(dir.path());
  testsupport::write_text(dir.file("table.fits.gz"), gzip_member(table.substr(0, 5000)) + gzip_member(table.substr(5000)));
  tembrix::TableContents back = tembrix::read_table(dir.file("table.fits.gz"));
  tembrix::TableContents plain = tembrix::read_table(dir.file("plain_table"));
  ASSERT_EQ(back.rows, plain.rows);
  ASSERT_EQ(back.columns.size(), plain.columns.size());
  EXPECT_EQ(back.columns[3].texts, plain.columns[3].texts);
}

// What a program meets opening a compressed input, each in a child: the
// line after "envtest: FILE: ", or "" for a file that opens.
struct CompressedCase {
  const char* name;
  // The gzip file's bytes from the plain frame's.
  std::string (*make)(const std::string& plain);
  long long limit;  // bound on inflation: 0 the documented one; -1 the plain size; -2 one byte less
  const char* message;
};

const CompressedCase kCases[] = {
    {"within the bound", [](const std::string& p) { return gzip_member(p); }, 0, ""},
    {"exactly the bound", [](const std::string& p) { return gzip_member(p); }, -1, ""},
    {"one byte beyond the bound", [](const std::string& p) { return gzip_member(p); }, -2,
     "a gzip-compressed file may inflate to at most LIMIT bytes; this one inflates to more: decompress it first"},
    {"cut short",
     [](const std::string& p) {
       std::string z = gzip_member(p);
       return z.substr(0, z.size() / 2);
     },
     0, "truncated: the gzip data end before their end mark"},
    {"damaged inside",
     [](const std::string& p) {
       std::string z = gzip_member(p);
       for (std::size_t i = 20; i < 60; ++i) z[i] = static_cast<char>(0xff);
       return z;
     },
     0, "damaged gzip data: "},
    {"garbage after the last member", [](const std::string& p) { return gzip_member(p) + "not gzip"; }, 0,
     "damaged gzip data: "},
};

class CompressedInputs : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedInputs, OpenOrAreRefusedWithOneLine) {
  const CompressedCase& c = GetParam();
  TempDir dir;
  const std::string plain = plain_frame(dir.path());
  const std::string path = dir.file("lamp.fits.gz");
  testsupport::write_text(path, c.make(plain));
  const long long limit = c.limit == -1 ? static_cast<long long>(plain.size())
                          : c.limit == -2 ? static_cast<long long>(plain.size()) - 1
                                          : c.limit;
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    tembrix_env::set_inflate_limit(limit);
    SCSPRO("envtest");
    int id = 0, n = 0;
    float last = 0;
    SCFOPN(path.c_str(), 10, 0, 1, &id);
    SCFGET(id, 120, 1, &n, &last);
    std::printf("%g\n", static_cast<double>(last));
  });
  std::string message = c.message;
  std::string::size_type at = message.find("LIMIT");
  if (at != std::string::npos) message.replace(at, 5, std::to_string(limit));
  if (message.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "29.75\n");  // 0.25 * 119
  } else {
    EXPECT_EQ(r.status, 2);
    const std::string expected = "envtest: " + path + ": " + message;
    EXPECT_EQ(r.err.compare(0, expected.size(), expected), 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressedInputs, ::testing::ValuesIn(kCases), testsupport::ParamName());

// A gzip bomb at the documented bound: 1 GiB and one byte of zeros in a
// few hundred kilobytes.  It is refused after counting, without the
// gigabyte ever being allocated: the child may not even have it.
TEST(Compressed, BeyondTheDocumentedBoundIsRefusedWithoutTheMemory) {
  ASSERT_EQ(tembrix_env::kMaxInflatedBytes, 1LL << 30);
  TempDir dir;
  const std::string chunk = gzip_member(std::string(64 << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 16; ++i) bomb += chunk;
  bomb += gzip_member(std::string(1, '\0'));
  const std::string path = dir.file("bomb.fits.gz");
  testsupport::write_text(path, bomb);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
#if !defined(TEMBRIX_SANITIZER_BUILD)
    struct rlimit limit = {256 << 20, 256 << 20};
    setrlimit(RLIMIT_DATA, &limit);
#endif
    SCSPRO("envtest");
    int id = 0;
    SCFOPN(path.c_str(), 10, 0, 1, &id);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err),
            "envtest: " + path +
                ": a gzip-compressed file may inflate to at most 1073741824 bytes; this one inflates to more: "
                "decompress it first\n");
}

// The layer writes plain FITS only: a compressed table given a column is
// refused, naming it, and left as it was.
TEST(Compressed, TableToBeWrittenIsRefused) {
  TempDir dir;
  const std::string gz = gzip_member(plain_table(dir.path()));
  const std::string path = dir.file("lines.fits.gz");
  testsupport::write_text(path, gz);
  testsupport::ChildResult r = testsupport::run_in_child([&] {
    SCSPRO("envtest");
    int tid = 0, col = 0;
    double v = 1.0;
    TCTOPN(path.c_str(), 2, &tid);
    TCCINI(tid, 18, 1, "E18.8", "", "coef", &col);
    TCEWRD(tid, 1, col, &v);
    TCTCLO(tid);
    SCSEPI();
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "envtest: " + path + ": cannot write into a gzip-compressed file: decompress it first\n");
  EXPECT_EQ(testsupport::read_text(path), gz);
  EXPECT_EQ(testsupport::list_dir(dir.path()),
            (std::vector<std::string>{"lines.fits.gz", "plain_table.fits"}));
}

}  // namespace
}  // namespace compressed
