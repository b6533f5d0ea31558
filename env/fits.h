// CFITSIO handles, error checks, and the checks of a file against its
// headers, for the frame and table stores.  Only the layer's own sources
// include this header: nothing outside env/ sees CFITSIO.
#pragma once

#include <fitsio.h>

#include <string>
#include <vector>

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

// Opens the existing file file, read only or read-write, without CFITSIO's
// extended file-name syntax (names may hold brackets).  Fatal on failure,
// with the system's reason when the file is missing or unreadable; messages
// name shown (the frame or table, when file is its waiting new version).
FitsHandle open_fits(const std::string& file, const std::string& shown, bool writable);
// Creates a new file at path, which must not exist.  Fatal on failure.
FitsHandle create_fits(const std::string& path, const std::string& shown_name);

// Ends the program when status is not 0: "path: doing: reason".
void check(int status, const std::string& path, const std::string& doing);

// ---- checks against the file (fits_checks.cpp) ------------------------------
// Every check is fatal, naming path, when the file cannot keep a promise of
// its headers.

// Bytes the open file holds.
long long file_bytes(fitsfile* f);
// Moves to HDU number hdu (1 = primary), reading the raw header of every
// extension on the way before CFITSIO parses it; *hdutype (may be null)
// receives its type.  False when the file has fewer HDUs.
bool move_to_hdu(fitsfile* f, int hdu, const std::string& path, int* hdutype);
// Moves to the first binary table whose EXTNAME is extname (any case);
// false when there is none.
bool move_to_extension(fitsfile* f, const std::string& extname, const std::string& path);
// The current image's pixels, naxes[0..naxis-1] of |bitpix| / 8 bytes,
// lie within the file; otherwise "truncated".
void check_pixels_in_file(fitsfile* f, int bitpix, const std::vector<long long>& naxes, const std::string& path);
// The current binary table's rows and heap lie within the file, its row
// count fits an int and THEAP lies inside its data; what names the table
// in messages ("the DESCR extension", "the table").
void check_table_in_file(fitsfile* f, const std::string& path, const std::string& what);
// Element count of a cell of the current binary table: the row's own
// length in a variable-length column, after checking that its elements lie
// within the heap; the repeat count in a fixed numeric column; 1 for a
// fixed string column.
long long cell_elements(fitsfile* f, int col, long long row, const std::string& path, const std::string& what);

}  // namespace tembrix_env
