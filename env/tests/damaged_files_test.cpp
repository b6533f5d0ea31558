// Damaged files: every size a header promises is checked against the file
// before it is used, and a header CFITSIO cannot parse safely is refused
// first.  Each case is refused by the programs' calls and by `tembrix show`
// alike with one line naming the file, and exit status 2.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "env/tests/env_test_util.h"
#include "testsupport/child.h"

namespace {

using testsupport::TempDir;

const std::size_t kCard = 80;
const std::size_t kBlock = 2880;

// ---- building damaged files from good ones ---------------------------------

std::string bytes_of(const std::string& path) { return testsupport::read_text(path); }
void save(const std::string& path, const std::string& bytes) { testsupport::write_text(path, bytes); }

// Position of the card whose keyword is key, the first at or after from.
std::size_t card_position(const std::string& bytes, const std::string& key, std::size_t from = 0) {
  std::string field = key + std::string(8 - key.size(), ' ');
  for (std::size_t at = from - from % kCard; at + kCard <= bytes.size(); at += kCard)
    if (bytes.compare(at, 8, field) == 0) return at;
  ADD_FAILURE() << "no card " << key;
  return 0;
}

void replace_card(std::string& bytes, std::size_t at, const std::string& card) {
  bytes.replace(at, kCard, card + std::string(kCard - card.size(), ' '));
}

std::string number_card(const std::string& key, long long value) {
  std::string v = std::to_string(value);
  return key + std::string(8 - key.size(), ' ') + "= " + std::string(20 - v.size(), ' ') + v;
}

// Start of the data of the extension whose header starts at header.
std::size_t data_start(const std::string& bytes, std::size_t header) {
  std::size_t end = card_position(bytes, "END", header);
  return (end / kBlock + 1) * kBlock;
}

void put_int32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

// A 100 x 100 frame with one descriptor in DESCR: NPTOT, 3 ints.  Its
// pixels take 14 blocks (40000 bytes), DESCR one block of header and one
// of data.  The DESCR row is NAME 8A, TYPE 1A, IVAL 1PJ, RVAL 1PE, DVAL
// 1PD, CVAL 1A: 34 bytes, IVAL's count and heap offset at bytes 9 and 13;
// the heap holds the 3 ints, 12 bytes.
std::string good_frame(const std::string& dir) {
  std::string name = dir + "/frame";
  int id = 0, unit = 0, npix[2] = {100, 100}, nptot[3] = {5, 4, 3};
  std::vector<float> pixels(10000, 1.5f);
  SCFCRE(name.c_str(), 10, 1, 1, 10000, &id);
  SCDWRI(id, "NPIX", npix, 1, 2, &unit);
  SCDWRI(id, "NPTOT", nptot, 1, 3, &unit);
  SCFPUT(id, 1, 10000, pixels.data());
  SCFCLO(id);
  return name + ".fits";
}

std::string good_table(const std::string& dir) {
  std::string name = dir + "/table";
  int tid = 0, col = 0;
  TCTINI(name.c_str(), 1, 1, 10, 1000, &tid);
  TCCINI(tid, 18, 1, "F8.2", "", "x", &col);
  for (int r = 1; r <= 3; ++r) {
    double x = r;
    TCEWRD(tid, r, col, &x);
  }
  TCTCLO(tid);
  return name + ".fits";
}

std::string long_unquoted(std::size_t n) { return std::string(n, 'A'); }

struct DamageCase {
  const char* title;
  // Writes the damaged file into dir and returns its path.
  std::string (*make)(const std::string& dir);
  const char* message;  // after "PROGRAM: FILE: "
};

const DamageCase kCases[] = {
    {"frame promising two billion pixels",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       replace_card(b, card_position(b, "NAXIS1"), number_card("NAXIS1", 2000000000));
       save(path, b);
       return path;
     },
     "truncated: pixels 2000000000 x 100 need 800000000000 bytes, the file holds 46080 after the header"},
    {"frame cut inside its pixels",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       save(path, b.substr(0, data_start(b, 0) + 20000));
       return path;
     },
     "truncated: pixels 100 x 100 need 40000 bytes, the file holds 20000 after the header"},
    {"frame cut inside the header of DESCR",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       save(path, b.substr(0, card_position(b, "XTENSION") + 5 * kCard));
       return path;
     },
     "truncated: the file ends inside the header of extension 1"},
    {"descriptor claiming a billion values",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       put_int32(b, data_start(b, card_position(b, "XTENSION")) + 9, 1u << 30);
       save(path, b);
       return path;
     },
     "cannot read the DESCR extension: row 1 of column IVAL claims 1073741824 elements at heap offset 0, "
     "outside the heap of 12 bytes"},
    {"descriptor values past the heap",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       put_int32(b, data_start(b, card_position(b, "XTENSION")) + 13, 4000);
       save(path, b);
       return path;
     },
     "cannot read the DESCR extension: row 1 of column IVAL claims 3 elements at heap offset 4000, "
     "outside the heap of 12 bytes"},
    {"DESCR promising a billion rows",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       replace_card(b, card_position(b, "NAXIS2", card_position(b, "XTENSION")), number_card("NAXIS2", 1000000000));
       save(path, b);
       return path;
     },
     "the DESCR extension is truncated: 1000000000 rows of 34 bytes and a heap of 12 need 34000000012 bytes, "
     "the file holds 2880 after its header"},
    {"DESCR label too long for CFITSIO",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       replace_card(b, card_position(b, "TTYPE1"), "TTYPE1  = " + long_unquoted(70));
       save(path, b);
       return path;
     },
     "extension 1: card TTYPE1 holds an unquoted value of 70 characters (a FITS string needs quotes)"},
    {"table promising a billion rows",
     [](const std::string& d) {
       std::string path = good_table(d), b = bytes_of(path);
       replace_card(b, card_position(b, "NAXIS2", card_position(b, "XTENSION")), number_card("NAXIS2", 1000000000));
       save(path, b);
       return path;
     },
     "the table is truncated: 1000000000 rows of 8 bytes and a heap of 0 need 8000000000 bytes, the file holds "
     "2880 after its header"},
    {"table label too long for CFITSIO",
     [](const std::string& d) {
       std::string path = good_table(d), b = bytes_of(path);
       replace_card(b, card_position(b, "TTYPE1"), "TTYPE1  =" + long_unquoted(71));
       save(path, b);
       return path;
     },
     "extension 1: card TTYPE1 holds an unquoted value of 71 characters (a FITS string needs quotes)"},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.title; }

// The program's way in: the frame with its descriptors, or the table.
void open_as_a_program(const std::string& path) {
  int id = 0;
  if (path.find("/frame") != std::string::npos)
    SCFOPN(path.c_str(), 10, 0, 1, &id);
  else
    TCTOPN(path.c_str(), 0, &id);
}

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, RefusedWithOneLineBeforeAnythingIsAllocated) {
  const DamageCase& c = GetParam();
  TempDir dir;
  SCSPRO("envtest");
  SCSEPI();
  std::string path = c.make(dir.path());
  testsupport::ChildResult r = testsupport::run_in_child([&] {
#if !defined(TEMBRIX_SANITIZER_BUILD)
    // A reader that believed the header would ask for gigabytes: with this
    // limit it fails at once instead of zeroing them for half a minute.
    struct rlimit limit = {256 << 20, 256 << 20};
    setrlimit(RLIMIT_DATA, &limit);
#endif
    SCSPRO("envtest");
    open_as_a_program(path);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testsupport::without_sanitizer_notes(r.err), "envtest: " + path + ": " + c.message + "\n");

  testsupport::ChildResult shown = testsupport::run_command({envtest::bin_dir() + "/tembrix", "show", path});
  EXPECT_EQ(shown.status, 2);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(testsupport::without_sanitizer_notes(shown.err), "tembrix: " + path + ": " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           std::string n = info.param.title;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The check refuses only what CFITSIO cannot take: a label of 69 characters
// without quotes still reads.
TEST(DamagedFiles, LongestUnquotedLabelCfitsioTakesStillReads) {
  TempDir dir;
  SCSPRO("envtest");
  SCSEPI();
  std::string path = good_table(dir.path()), b = bytes_of(path);
  replace_card(b, card_position(b, "TTYPE1"), "TTYPE1  = " + long_unquoted(69));
  save(path, b);
  int tid = 0, col = 0;
  TCTOPN(path.c_str(), 0, &tid);
  TCCSER(tid, long_unquoted(69).c_str(), &col);
  EXPECT_EQ(col, 1);
  TCTCLO(tid);
}

}  // namespace
