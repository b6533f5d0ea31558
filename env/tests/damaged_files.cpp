// Damaged files for the readers' tests (damaged_files.h).
#include "env/tests/damaged_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "testsupport/child.h"

namespace envtest {
namespace {

// FITS headers are sequences of 80-character cards, and headers and data each fill whole blocks of
// 2880 bytes (36 cards).
const std::size_t kCard = 80;
const std::size_t kBlock = 2880;

}  // namespace

std::string bytes_of(const std::string& path) { return testsupport::read_text(path); }
void save(const std::string& path, const std::string& bytes) { testsupport::write_text(path, bytes); }

// The scan starts at the card boundary at or before from (from 2890 starts at 2880), and the
// keyword is compared padded to 8 characters, so "END" matches "END     " but not "ENDX". With no
// match it records a gtest failure and returns 0. Keys here are at most eight characters, the
// width of the keyword field.
std::size_t card_position(const std::string& bytes, const std::string& key, std::size_t from) {
  std::string field = key + std::string(8 - key.size(), ' ');
  for (std::size_t at = from - from % kCard; at + kCard <= bytes.size(); at += kCard)
    if (bytes.compare(at, 8, field) == 0) return at;
  ADD_FAILURE() << "no card " << key;
  return 0;
}

// Exactly one 80-character card is replaced, so the file's size and every later offset stay as
// they were.
void replace_card(std::string& bytes, std::size_t at, const std::string& card) {
  bytes.replace(at, kCard, card + std::string(kCard - card.size(), ' '));
}

namespace {

// Fixed-format integer card: the value is right-justified to end in column 30, e.g. NAXIS1 with
// 2000000000 gives "NAXIS1  = " followed by ten spaces and the ten digits.
std::string number_card(const std::string& key, long long value) {
  std::string v = std::to_string(value);
  return key + std::string(8 - key.size(), ' ') + "= " + std::string(20 - v.size(), ' ') + v;
}

// Start of the data of the extension whose header starts at header.
std::size_t data_start(const std::string& bytes, std::size_t header) {
  // Headers are padded to whole blocks, so data begin at the block after the one holding END: END
  // at 5760 gives (2 + 1) * 2880 = 8640.
  std::size_t end = card_position(bytes, "END", header);
  return (end / kBlock + 1) * kBlock;
}

// Written big-endian, as FITS stores binary integers: the byte at at receives the top 8 bits.
void put_int32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

}  // namespace

// A 100 x 100 frame with one descriptor in DESCR: NPTOT, 3 ints.  Its
// pixels take 14 blocks (40000 bytes), DESCR one block of header and one
// of data.  The DESCR row is NAME 8A, TYPE 1A, IVAL 1PJ, RVAL 1PE, DVAL
// 1PD, CVAL 1A: 34 bytes, IVAL's count and heap offset at bytes 9 and 13;
// the heap holds the 3 ints, 12 bytes.
std::string good_frame(const std::string& dir) {
  std::string name = dir + "/frame";
  // npix gives the 100 x 100 layout; nptot's three values become the descriptor NPTOT stored in
  // DESCR.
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

const std::vector<DamageCase>& damage_cases() {
  // Built once on first call and shared by every instantiation; each make writes a fresh file into
  // the directory it is given.
  static const std::vector<DamageCase> cases = {
    {"frame promising two billion pixels",
     [](const std::string& d) {
       // NAXIS1 100 becomes 2000000000, so the pixels would need 2000000000 * 100 * 4 =
       // 800000000000 bytes.
       std::string path = good_frame(d), b = bytes_of(path);
       replace_card(b, card_position(b, "NAXIS1"), number_card("NAXIS1", 2000000000));
       save(path, b);
       return path;
     },
     "truncated: pixels 2000000000 x 100 need 800000000000 bytes, the file holds 46080 after the header"},
    {"frame cut inside its pixels",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       // Keeps the primary header and 20000 of the 40000 pixel bytes.
       save(path, b.substr(0, data_start(b, 0) + 20000));
       return path;
     },
     "truncated: pixels 100 x 100 need 40000 bytes, the file holds 20000 after the header"},
    {"frame cut inside the header of DESCR",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       // Keeps the XTENSION card and four more, so extension 1's header has no END.
       save(path, b.substr(0, card_position(b, "XTENSION") + 5 * kCard));
       return path;
     },
     "truncated: the file ends inside the header of extension 1"},
    {"descriptor claiming a billion values",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       // Byte 9 of the DESCR row is IVAL's element count; 1 << 30 is 1073741824.
       put_int32(b, data_start(b, card_position(b, "XTENSION")) + 9, 1u << 30);
       save(path, b);
       return path;
     },
     "cannot read the DESCR extension: row 1 of column IVAL claims 1073741824 elements at heap offset 0, "
     "outside the heap of 12 bytes"},
    {"descriptor values past the heap",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       // Byte 13 is IVAL's heap offset; 4000 lies past the 12-byte heap.
       put_int32(b, data_start(b, card_position(b, "XTENSION")) + 13, 4000);
       save(path, b);
       return path;
     },
     "cannot read the DESCR extension: row 1 of column IVAL claims 3 elements at heap offset 4000, "
     "outside the heap of 12 bytes"},
    {"DESCR promising a billion rows",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       // Searching from XTENSION changes the extension's row count, not the primary header's
       // NAXIS2: 1000000000 rows * 34 + 12 = 34000000012 bytes.
       replace_card(b, card_position(b, "NAXIS2", card_position(b, "XTENSION")), number_card("NAXIS2", 1000000000));
       save(path, b);
       return path;
     },
     "the DESCR extension is truncated: 1000000000 rows of 34 bytes and a heap of 12 need 34000000012 bytes, "
     "the file holds 2880 after its header"},
    {"DESCR label too long for CFITSIO",
     [](const std::string& d) {
       std::string path = good_frame(d), b = bytes_of(path);
       // "TTYPE1  = " and 70 letters fill the 80 characters exactly.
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
       // Without the space after '=', the prefix is nine characters, leaving room for 71 letters
       // in the same 80.
       replace_card(b, card_position(b, "TTYPE1"), "TTYPE1  =" + long_unquoted(71));
       save(path, b);
       return path;
     },
     "extension 1: card TTYPE1 holds an unquoted value of 71 characters (a FITS string needs quotes)"},
};
  return cases;
}



}  // namespace envtest
