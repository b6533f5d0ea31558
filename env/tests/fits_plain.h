// Plain CFITSIO calls for the tests: files written as another tool would
// write them, and files read back without the environment.
#pragma once

#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envtest {

// A fitsfile that closes itself; every call checks its status with gtest.
class PlainFits {
 public:
  // Failures become gtest failures through ok() rather than exceptions, so the returned object may
  // hold a null f.
  static PlainFits create(const std::string& path) {
    PlainFits p;
    fits_create_diskfile(&p.f, path.c_str(), &p.status);
    p.ok();
    return p;
  }
  static PlainFits open(const std::string& path) {
    PlainFits p;
    fits_open_diskfile(&p.f, path.c_str(), READONLY, &p.status);
    p.ok();
    return p;
  }
  PlainFits() = default;
  // Nulling o.f leaves the moved-from destructor nothing to close; with this move declared,
  // copying is unavailable.
  PlainFits(PlainFits&& o) noexcept : f(o.f), status(o.status) { o.f = nullptr; }
  ~PlainFits() {
    if (f != nullptr) {
      int s = 0;
      fits_close_file(f, &s);
      EXPECT_EQ(s, 0);
    }
  }
  // Reports a nonzero status as a non-fatal gtest failure with CFITSIO's text, then resets it to 0
  // so later calls, which CFITSIO skips while status is nonzero, run again.
  void ok() {
    if (status != 0) {
      char text[FLEN_STATUS];
      fits_get_errstatus(status, text);
      ADD_FAILURE() << "CFITSIO status " << status << ": " << text;
      status = 0;
    }
  }
  double key_double(const char* key) {
    double v = 0;
    fits_read_key(f, TDOUBLE, key, &v, nullptr, &status);
    ok();
    return v;
  }
  long long key_long(const char* key) {
    long long v = 0;
    fits_read_key(f, TLONGLONG, key, &v, nullptr, &status);
    ok();
    return v;
  }
  std::string key_text(const char* key) {
    char* v = nullptr;
    // CFITSIO allocates the long string, which is copied into s and then freed with
    // fits_free_memory.
    fits_read_key_longstr(f, key, &v, nullptr, &status);
    ok();
    std::string s = v != nullptr ? v : "";
    if (v != nullptr) fits_free_memory(v, &status);
    return s;
  }
  // A local status keeps a missing key from counting as a failure, and the error message stack is
  // cleared for the next call.
  bool has_key(const char* key) {
    char card[FLEN_CARD];
    int s = 0;
    fits_read_card(f, key, card, &s);
    fits_clear_errmsg();
    return s == 0;
  }
  void move_to(int hdu) {
    fits_movabs_hdu(f, hdu, nullptr, &status);
    ok();
  }
  void move_to(const char* extname) {
    // Finds a binary table by its EXTNAME, with version 0 accepting any version.
    fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>(extname), 0, &status);
    ok();
  }
  int column(const char* name) {
    int c = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &c, &status);
    ok();
    return c;
  }
  std::string cell_text(int col, long long row) {
    char buf[1024] = "";
    char* cells[1] = {buf};
    int anynul = 0;
    fits_read_col(f, TSTRING, col, row, 1, 1, nullptr, cells, &anynul, &status);
    ok();
    return buf;
  }
  long long cell_length(int col, long long row) {
    long long n = 0, offset = 0;
    // Returns only the element count of the variable-length cell; the heap offset is dropped.
    fits_read_descriptll(f, col, row, &n, &offset, &status);
    ok();
    return n;
  }
  std::vector<double> cells(int col, long long row, long long n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    int anynul = 0;
    double nulval = 0;
    // A count of 0 skips the read; with nulval 0, CFITSIO substitutes no value for undefined
    // elements.
    if (n > 0) fits_read_col(f, TDOUBLE, col, row, 1, n, &nulval, v.data(), &anynul, &status);
    ok();
    return v;
  }
  long long rows() {
    long long n = 0;
    fits_get_num_rowsll(f, &n, &status);
    ok();
    return n;
  }

  fitsfile* f = nullptr;
  int status = 0;
};

}  // namespace envtest
