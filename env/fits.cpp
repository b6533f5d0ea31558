// CFITSIO handles and error checks.
//
// Notes:
// 1. Files the layer writes (new frames and tables, and the copy of a
//    table it changes) go through its own driver (fits_driver.cpp): CFITSIO's
//    disk driver buffers through stdio and ignores a failed flush, so a disk
//    that fills while the last block is written would leave a short file
//    that CFITSIO reports as closed.  Files only read keep CFITSIO's disk
//    driver.
// 2. A gzip-compressed input is inflated by the layer, up to a bound
//    (inflate.cpp), and read by CFITSIO from memory.
#include "env/fits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "env/internal.h"

namespace tembrix_env {
namespace {

// CFITSIO's short text for a status, with the system's reason for a failed
// read or write (a full disk shows as "No space left on device").
std::string reason(int status, int saved_errno) {
  char text[FLEN_STATUS];
  fits_get_errstatus(status, text);
  std::string r = text;
  bool io_error = status == WRITE_ERROR || status == READ_ERROR || status == FILE_NOT_CREATED ||
                  status == FILE_NOT_CLOSED;
  if (io_error && saved_errno != 0) r += " (" + std::string(std::strerror(saved_errno)) + ")";
  fits_clear_errmsg();
  return r;
}

// Every FITS file starts with the card SIMPLE.
bool looks_like_fits(const std::string& path) {
  char start[6] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return true;  // CFITSIO reports the reason
  std::size_t n = std::fread(start, 1, sizeof start, f);
  std::fclose(f);
  return n == 6 && std::memcmp(start, "SIMPLE", 6) == 0;
}

// A failed write, as CFITSIO words it, with the system's reason.
std::string write_failure(int error) {
  return "error writing to FITS file (" + std::string(std::strerror(error)) + ")";
}

}  // namespace

FitsHandle::~FitsHandle() { release(); }

FitsHandle::FitsHandle(FitsHandle&& other) noexcept
    : f_(other.f_), written_(other.written_), inflated_(std::move(other.inflated_)) {
  other.f_ = nullptr;
  other.written_ = -1;
}

FitsHandle& FitsHandle::operator=(FitsHandle&& other) noexcept {
  if (this != &other) {
    release();
    f_ = other.f_;
    written_ = other.written_;
    inflated_ = std::move(other.inflated_);
    other.f_ = nullptr;
    other.written_ = -1;
  }
  return *this;
}

// Closes without looking at the outcome.
void FitsHandle::release() {
  if (f_ != nullptr) {
    int status = 0;
    fits_close_file(f_, &status);
    fits_clear_errmsg();
    f_ = nullptr;
  }
  if (written_ >= 0) release_checked_slot(written_);
  written_ = -1;
  inflated_.reset();
}

void FitsHandle::close(const std::string& path) {
  if (f_ == nullptr) return;
  int status = 0;
  errno = 0;
  fits_close_file(f_, &status);
  int saved = errno;
  f_ = nullptr;
  // CFITSIO does not pass on every failure of its driver (a failed flush
  // at the close is ignored): the driver's own record tells.
  int driver_error = written_ >= 0 ? checked_slot_error(written_) : 0;
  if (driver_error != 0) take_write_failure();
  release();
  if (driver_error != 0) fail(path, "cannot write: " + write_failure(driver_error));
  if (status != 0) fail(path, "cannot write: " + reason(status, saved));
}

void check(int status, const std::string& path, const std::string& doing) {
  if (status == 0) return;
  // CFITSIO may meet a failed write while reading, moving or resizing.
  int written = take_write_failure();
  if (written != 0) {
    fits_clear_errmsg();
    fail(path, doing + ": " + write_failure(written));
  }
  fail(path, doing + ": " + reason(status, errno));
}

namespace {

void check_readable(const std::string& file, const std::string& shown, bool writable) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) fail(shown, "cannot open: " + errno_text());
  if (S_ISDIR(st.st_mode)) fail(shown, "cannot open: is a folder");
  if (access(file.c_str(), writable ? (R_OK | W_OK) : R_OK) != 0)
    fail(shown, "cannot open: " + errno_text());
}

[[noreturn]] void not_readable(fitsfile* f, int status, const std::string& shown) {
  if (f != nullptr) {
    int ignored = 0;
    fits_close_file(f, &ignored);
  }
  fail(shown, "not a readable FITS file: " + reason(status, 0));
}

}  // namespace

FitsHandle open_fits(const std::string& file, const std::string& shown, bool writable) {
  // A set of outputs that a run left half committed is completed first.
  settle_folder_of(shown, false);
  refuse_unsettled(shown);
  check_readable(file, shown, writable);
  bool gzip = is_gzip(file);
  if (!gzip && !looks_like_fits(file)) fail(shown, "not a FITS file");
  if (gzip && writable) fail(shown, "cannot write into a gzip-compressed file: decompress it first");
  FitsHandle h;
  int status = 0;
  if (gzip) {
    // Inflated here, within a bound, rather than by CFITSIO, which would
    // inflate any amount into memory before a size could be checked.
    h.inflated_ = std::make_unique<FitsHandle::Inflated>();
    h.inflated_->bytes = inflate_bounded(file, shown);
    h.inflated_->address = h.inflated_->bytes.data();
    h.inflated_->size = h.inflated_->bytes.size();
    fits_open_memfile(&h.f_, file.c_str(), READONLY, &h.inflated_->address, &h.inflated_->size, 0, nullptr,
                      &status);
  } else if (writable) {
    h.written_ = checked_slot(file);
    fits_open_file(&h.f_, checked_slot_name(h.written_).c_str(), READWRITE, &status);
  } else {
    fits_open_diskfile(&h.f_, file.c_str(), READONLY, &status);
  }
  if (status != 0) {
    fitsfile* f = h.f_;
    h.f_ = nullptr;
    not_readable(f, status, shown);
  }
  return h;
}

FitsHandle create_fits(const std::string& path, const std::string& shown_name) {
  FitsHandle h;
  h.written_ = checked_slot(path);
  int status = 0;
  errno = 0;
  fits_create_file(&h.f_, checked_slot_name(h.written_).c_str(), &status);
  if (status != 0) {
    int driver_error = checked_slot_error(h.written_);
    h.f_ = nullptr;
    fail(shown_name, "cannot create: " + reason(status, driver_error != 0 ? driver_error : errno));
  }
  return h;
}

}  // namespace tembrix_env
