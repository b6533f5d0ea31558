// CFITSIO handles and error checks.
#include "env/fits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// Every FITS file starts with the card SIMPLE; compressed files are left
// to CFITSIO.
bool looks_like_fits(const std::string& path) {
  char start[6] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return true;  // CFITSIO reports the reason
  std::size_t n = std::fread(start, 1, sizeof start, f);
  std::fclose(f);
  bool gzip = n >= 2 && static_cast<unsigned char>(start[0]) == 0x1f && static_cast<unsigned char>(start[1]) == 0x8b;
  return gzip || (n == 6 && std::memcmp(start, "SIMPLE", 6) == 0);
}

}  // namespace

FitsHandle::~FitsHandle() {
  if (f_ != nullptr) {
    int status = 0;
    fits_close_file(f_, &status);
    fits_clear_errmsg();
  }
}

FitsHandle& FitsHandle::operator=(FitsHandle&& other) noexcept {
  if (this != &other) {
    FitsHandle discarded(f_);
    f_ = other.f_;
    other.f_ = nullptr;
  }
  return *this;
}

void FitsHandle::close(const std::string& path) {
  if (f_ == nullptr) return;
  int status = 0;
  errno = 0;
  fits_close_file(f_, &status);
  int saved = errno;
  f_ = nullptr;
  if (status != 0) fail(path, "cannot write: " + reason(status, saved));
}

void check(int status, const std::string& path, const std::string& doing) {
  if (status != 0) fail(path, doing + ": " + reason(status, errno));
}

FitsHandle open_fits(const std::string& file, const std::string& shown, bool writable) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) fail(shown, "cannot open: " + errno_text());
  if (S_ISDIR(st.st_mode)) fail(shown, "cannot open: is a folder");
  if (access(file.c_str(), writable ? (R_OK | W_OK) : R_OK) != 0)
    fail(shown, "cannot open: " + errno_text());
  if (!looks_like_fits(file)) fail(shown, "not a FITS file");
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_diskfile(&f, file.c_str(), writable ? READWRITE : READONLY, &status);
  if (status != 0) {
    if (f != nullptr) {
      int ignored = 0;
      fits_close_file(f, &ignored);
    }
    fail(shown, "not a readable FITS file: " + reason(status, 0));
  }
  return FitsHandle(f);
}

FitsHandle create_fits(const std::string& path, const std::string& shown_name) {
  fitsfile* f = nullptr;
  int status = 0;
  errno = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  if (status != 0) fail(shown_name, "cannot create: " + reason(status, errno));
  return FitsHandle(f);
}

}  // namespace tembrix_env
