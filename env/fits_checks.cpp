// Checks of a FITS file against what its headers promise, made before any
// size read from the file is used: a damaged or hostile file is refused
// with one line naming it, never answered with a huge allocation, a read
// past its end or a crash inside CFITSIO.
//
// Notes:
// 1. Sizes: the pixels of an image, the rows and heap of a binary table,
//    and every variable-length cell are checked against the bytes the file
//    holds.  Products are formed so that they cannot overflow: a size that
//    exceeds the file is refused as soon as a partial product does.
// 2. CFITSIO 4.2.0 copies the value of a TTYPEn card into a 70-byte field
//    without a length check when the value has no quotes: a value of 70
//    characters or more overruns it (glibc stops the program with "buffer
//    overflow detected").  CFITSIO parses a table's header when it moves to
//    it, so every extension's header is read raw and checked first.
// 3. The raw header is read through CFITSIO's byte access, so that the
//    check sees the same bytes CFITSIO will parse, compressed files too.
#include <fitsio.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "env/fits.h"
#include "env/internal.h"

// CFITSIO's byte read at the position ffmbyt set (declared in its internal
// header fitsio2.h, without C linkage for C++).
extern "C" int ffgbyt(fitsfile* fptr, LONGLONG nbytes, void* buffer, int* status);

namespace tembrix_env {
namespace {

const long long kBlock = 2880;
const int kCardLength = 80;
const int kReportEof = 0;  // REPORT_EOF of fitsio2.h: a position past the end is an error

// a * b, or LLONG_MAX when that would overflow; a, b >= 0.
long long saturated_product(long long a, long long b) {
  if (a != 0 && b > LLONG_MAX / a) return LLONG_MAX;
  return a * b;
}

long long saturated_sum(long long a, long long b) { return a > LLONG_MAX - b ? LLONG_MAX : a + b; }

std::string bytes_text(long long n) { return n == LLONG_MAX ? "more than 9.2e18 bytes" : std::to_string(n) + " bytes"; }

struct HduAddress {
  long long header = 0, data = 0, end = 0;
};

HduAddress address_of_current(fitsfile* f, const std::string& path) {
  HduAddress a;
  int status = 0;
  fits_get_hduaddrll(f, &a.header, &a.data, &a.end, &status);
  check(status, path, "cannot read the file's structure");
  return a;
}

long long required_key(fitsfile* f, const char* key, const std::string& path) {
  long long v = 0;
  int status = 0;
  fits_read_key(f, TLONGLONG, key, &v, nullptr, &status);
  check(status, path, std::string("cannot read keyword ") + key);
  return v;
}

// The value of a card as CFITSIO's parser takes it when it is not a quoted
// string: from the first non-blank after '=' to a '/' or the end, trailing
// blanks removed.  Empty for a quoted value or a card without '='.
std::string unquoted_value(const char* card) {
  if (card[8] != '=') return "";
  int first = 9;
  while (first < kCardLength && card[first] == ' ') ++first;
  if (first == kCardLength || card[first] == '\'') return "";
  int last = first;
  while (last < kCardLength && card[last] != '/') ++last;
  while (last > first && card[last - 1] == ' ') --last;
  return std::string(card + first, static_cast<std::size_t>(last - first));
}

void check_card(const char* card, int hdu, const std::string& path) {
  if (std::strncmp(card, "TTYPE", 5) != 0) return;
  std::string value = unquoted_value(card);
  // CFITSIO's column name field holds 69 characters and the end mark.
  if (value.size() >= 70) {
    std::string key(card, 8);
    fail(path, "extension " + std::to_string(hdu - 1) + ": card " + trim(key) + " holds an unquoted value of " +
                   std::to_string(value.size()) + " characters (a FITS string needs quotes)");
  }
}

// Reads the header that starts at byte start raw, card by card up to END,
// and refuses one that CFITSIO could not parse safely, or an extension
// whose header the file cuts short.  Bytes after the last HDU that do not
// start an extension (padding some tools leave) are left to CFITSIO.
void check_raw_header(fitsfile* f, long long start, long long file_end, int hdu, const std::string& path) {
  char block[kBlock];
  bool extension = false;
  for (long long at = start; at + kBlock <= file_end; at += kBlock) {
    int status = 0;
    ffmbyt(f, at, kReportEof, &status);
    ffgbyt(f, kBlock, block, &status);
    if (status != 0) {
      fits_clear_errmsg();
      break;
    }
    extension = extension || (at == start && std::strncmp(block, "XTENSION", 8) == 0);
    for (int i = 0; i < kBlock / kCardLength; ++i) {
      const char* card = block + i * kCardLength;
      if (std::strncmp(card, "END     ", 8) == 0) return;
      check_card(card, hdu, path);
    }
  }
  if (extension || file_end - start < kBlock)
    fail(path, "truncated: the file ends inside the header of extension " + std::to_string(hdu - 1));
}

// Bytes per element of a variable-length column of the given type code.
long long element_bytes(int typecode) {
  switch (typecode < 0 ? -typecode : typecode) {
    case TSHORT: return 2;
    case TLONG: case TINT: case TFLOAT: return 4;
    case TLONGLONG: case TDOUBLE: case TCOMPLEX: return 8;
    case TDBLCOMPLEX: return 16;
    default: return 1;  // bytes, logicals, characters; bits are counted apart
  }
}

// The label of a column for messages, or its number when it has none.
std::string column_name(fitsfile* f, int col) {
  char value[FLEN_VALUE] = "";
  int status = 0;
  fits_read_key(f, TSTRING, ("TTYPE" + std::to_string(col)).c_str(), value, nullptr, &status);
  fits_clear_errmsg();
  std::string name = trim(value);
  return status == 0 && !name.empty() ? name : std::to_string(col);
}

struct HeapBounds {
  long long start = 0;  // from the start of the data
  long long size = 0;
};

HeapBounds heap_of_current(fitsfile* f, const std::string& path, const std::string& what) {
  long long rows_bytes = saturated_product(required_key(f, "NAXIS1", path), required_key(f, "NAXIS2", path));
  long long pcount = required_key(f, "PCOUNT", path);
  long long theap = rows_bytes;
  int status = 0;
  fits_read_key(f, TLONGLONG, "THEAP", &theap, nullptr, &status);
  if (status == KEY_NO_EXIST) fits_clear_errmsg();
  else check(status, path, what + ": cannot read keyword THEAP");
  if (theap < rows_bytes || theap - rows_bytes > pcount)
    fail(path, what + ": THEAP " + std::to_string(theap) + " does not lie between the rows and the end of the heap");
  return HeapBounds{theap, pcount - (theap - rows_bytes)};
}

}  // namespace

long long file_bytes(fitsfile* f) { return f->Fptr->logfilesize; }

bool move_to_hdu(fitsfile* f, int hdu, const std::string& path, int* hdutype) {
  int current = 0;
  fits_get_hdu_num(f, &current);
  for (; current < hdu; ++current) {
    HduAddress here = address_of_current(f, path);
    if (here.end >= file_bytes(f)) return false;
    check_raw_header(f, here.end, file_bytes(f), current + 1, path);
    int status = 0;
    fits_movrel_hdu(f, 1, nullptr, &status);
    if (status == END_OF_FILE) {
      fits_clear_errmsg();
      return false;
    }
    check(status, path, "cannot read extension " + std::to_string(current));
  }
  int status = 0;
  if (current > hdu) fits_movabs_hdu(f, hdu, nullptr, &status);
  int type = 0;
  fits_get_hdu_type(f, &type, &status);
  check(status, path, "cannot read the file's structure");
  if (hdutype != nullptr) *hdutype = type;
  return true;
}

bool move_to_extension(fitsfile* f, const std::string& extname, const std::string& path) {
  for (int hdu = 2;; ++hdu) {
    int type = 0;
    if (!move_to_hdu(f, hdu, path, &type)) return false;
    if (type != BINARY_TBL) continue;
    char value[FLEN_VALUE] = "";
    int status = 0;
    fits_read_key(f, TSTRING, "EXTNAME", value, nullptr, &status);
    fits_clear_errmsg();
    if (status == 0 && same_name(trim(value), extname)) return true;
  }
}

void check_pixels_in_file(fitsfile* f, int bitpix, const std::vector<long long>& naxes, const std::string& path) {
  long long held = file_bytes(f) - address_of_current(f, path).data;
  long long bytes = (bitpix < 0 ? -bitpix : bitpix) / 8;
  std::string shape;
  for (std::size_t i = 0; i < naxes.size(); ++i) {
    bytes = saturated_product(bytes, naxes[i]);
    shape += (i > 0 ? " x " : "") + std::to_string(naxes[i]);
  }
  if (bytes > held)
    fail(path, "truncated: pixels " + shape + " need " + bytes_text(bytes) + ", the file holds " +
                   std::to_string(held < 0 ? 0 : held) + " after the header");
}

void check_table_in_file(fitsfile* f, const std::string& path, const std::string& what) {
  long long held = file_bytes(f) - address_of_current(f, path).data;
  long long width = required_key(f, "NAXIS1", path), rows = required_key(f, "NAXIS2", path);
  long long pcount = required_key(f, "PCOUNT", path);
  long long bytes = saturated_sum(saturated_product(width, rows), pcount);
  // A row of no bytes costs nothing in the file but still a place in
  // memory: more of them than the file has bytes is no real table either.
  if (bytes > held || rows > held)
    fail(path, what + " is truncated: " + std::to_string(rows) + " rows of " + std::to_string(width) +
                   " bytes and a heap of " + std::to_string(pcount) + " need " + bytes_text(bytes) +
                   ", the file holds " + std::to_string(held < 0 ? 0 : held) + " after its header");
  if (rows > INT_MAX) fail(path, what + " has " + std::to_string(rows) + " rows, more than a table may hold");
  heap_of_current(f, path, what);
}

long long cell_elements(fitsfile* f, int col, long long row, const std::string& path, const std::string& what) {
  int status = 0, typecode = 0;
  long long repeat = 0, width = 0;
  fits_get_coltypell(f, col, &typecode, &repeat, &width, &status);
  check(status, path, what);
  if (typecode >= 0) return typecode == TSTRING ? 1 : repeat;
  long long count = 0, offset = 0;
  fits_read_descriptll(f, col, row, &count, &offset, &status);
  check(status, path, what);
  long long bytes = -typecode == TBIT ? (count + 7) / 8 : saturated_product(count, element_bytes(typecode));
  HeapBounds heap = heap_of_current(f, path, what);
  if (count < 0 || offset < 0 || saturated_sum(offset, bytes) > heap.size)
    fail(path, what + ": row " + std::to_string(row) + " of column " + column_name(f, col) + " claims " +
                   std::to_string(count) + " elements at heap offset " + std::to_string(offset) +
                   ", outside the heap of " + std::to_string(heap.size) + " bytes");
  return count;
}

}  // namespace tembrix_env
