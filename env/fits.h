// CFITSIO handles and error checks for the frame and table stores.
#pragma once

#include <fitsio.h>

#include <string>

namespace tembrix_env {

// Owns an open fitsfile; the destructor closes it without looking at the
// status (a handle given up after a failure).  close() is the checked way.
class FitsHandle {
 public:
  FitsHandle() = default;
  explicit FitsHandle(fitsfile* f) : f_(f) {}
  ~FitsHandle();
  FitsHandle(FitsHandle&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }
  FitsHandle& operator=(FitsHandle&& other) noexcept;
  FitsHandle(const FitsHandle&) = delete;
  FitsHandle& operator=(const FitsHandle&) = delete;

  fitsfile* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // Closes the file; a failure (data not written) is fatal, naming path.
  void close(const std::string& path);

 private:
  fitsfile* f_ = nullptr;
};

// Opens an existing file, read only or read-write, without CFITSIO's
// extended file-name syntax (names may hold brackets).  Fatal on failure,
// with the system's reason when the file is missing or unreadable.
FitsHandle open_fits(const std::string& path, bool writable);
// Creates a new file at path, which must not exist.  Fatal on failure.
FitsHandle create_fits(const std::string& path, const std::string& shown_name);

// Ends the program when status is not 0: "path: doing: reason".
void check(int status, const std::string& path, const std::string& doing);

}  // namespace tembrix_env
