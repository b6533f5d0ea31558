// CFITSIO handles, error checks, and the checks of a file against its
// headers, for the frame and table stores.  Only the layer's own sources
// include this header: nothing outside env/ sees CFITSIO.
#pragma once

#include <fitsio.h>

#include <memory>
#include <string>
#include <vector>

namespace tembrix_env {

// Owns an open fitsfile; the destructor closes it without looking at the
// status (a handle given up after a failure).  close() is the checked way.
// A file opened to be written goes through the layer's own CFITSIO driver
// (fits_driver.cpp), which checks every write and the close; a compressed
// file read is held inflated in memory for as long as the handle lives.
class FitsHandle {
 public:
  FitsHandle() = default;
  ~FitsHandle();
  FitsHandle(FitsHandle&& other) noexcept;
  FitsHandle& operator=(FitsHandle&& other) noexcept;
  FitsHandle(const FitsHandle&) = delete;
  FitsHandle& operator=(const FitsHandle&) = delete;

  fitsfile* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // Closes the file; a failure of CFITSIO or of any write or close below
  // it (data not written) is fatal, naming path.
  void close(const std::string& path);

 private:
  friend FitsHandle open_fits(const std::string&, const std::string&, bool);
  friend FitsHandle create_fits(const std::string&, const std::string&);
  // A compressed file's bytes; CFITSIO keeps the addresses of address and
  // size for as long as the file is open.
  struct Inflated {
    std::vector<char> bytes;
    void* address = nullptr;
    std::size_t size = 0;
  };
  void release();

  fitsfile* f_ = nullptr;
  int written_ = -1;                    // the driver's slot of a file opened to be written
  std::unique_ptr<Inflated> inflated_;  // a compressed file's contents
};

// Opens the existing file file, read only or read-write, without CFITSIO's
// extended file-name syntax (names may hold brackets).  Fatal on failure,
// with the system's reason when the file is missing or unreadable; messages
// name shown (the frame or table, when file is its waiting new version).
// A gzip-compressed file is inflated in memory when it is read, up to
// kMaxInflatedBytes (a larger one is refused); it cannot be opened to be
// written.
FitsHandle open_fits(const std::string& file, const std::string& shown, bool writable);
// Creates the file path anew, empty (a reserved temporary is taken over,
// keeping its inode, and truncated).  Fatal on failure.
FitsHandle create_fits(const std::string& path, const std::string& shown_name);

// ---- the checked driver of written files (fits_driver.cpp) -----------------

// A slot of the driver for the file at path, and the name under which
// CFITSIO opens or creates it through the driver ("tembrix-written://N").
int checked_slot(const std::string& path);
std::string checked_slot_name(int slot);
// The errno of the first write, truncation or close of the slot's file
// that failed, or 0.
int checked_slot_error(int slot);
// Frees a slot whose file CFITSIO has closed.
void release_checked_slot(int slot);
// The errno of the last failure of the driver not yet taken, or 0; the
// failure counts as taken.  A failed CFITSIO call that follows one is
// reported as a failed write, whatever CFITSIO was doing when it met it.
int take_write_failure();

// ---- compressed files (inflate.cpp) -----------------------------------------

// The largest file a gzip-compressed input may inflate to: 1 GiB.
extern const long long kMaxInflatedBytes;
// Whether the file starts as gzip does.
bool is_gzip(const std::string& path);
// The inflated bytes of the gzip file path; fatal, naming shown, when it
// is damaged or would inflate to more than limit bytes (kMaxInflatedBytes
// unless the tests lower it: set_inflate_limit in internal.h).
std::vector<char> inflate_bounded(const std::string& path, const std::string& shown);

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
