// Reading and writing frame files: geometry and header cards in the primary
// HDU, further descriptors in the DESCR binary table.
//
// Notes:
// 1. A new frame is created as a one-dimensional image of its full size
//    with room reserved in the header, and its pixels go straight into the
//    file.  Its shape becomes known only when NPIX is copied or written, so
//    closing resizes it to NAXIS1 = NPIX(1), NAXIS2 = NPIX(2), ...: the
//    number of pixels is the same, so the data do not move, and the cards
//    added at close fill the reserved room instead of shifting the data.
// 2. START(n) is CRVALn with CRPIXn = 1.  A foreign file with another
//    reference pixel gives START(n) = CRVALn + (1 - CRPIXn) * CDELTn; absent
//    keywords take the FITS defaults (CRVAL 0, CRPIX 0, CDELT 1), so a file
//    without coordinates has START 1, STEP 1, the pixel numbers.
// 3. Numbers in header cards are written with the fewest significant
//    digits that read back to the same double.
// 4. A file is trusted no further than it reaches: the pixels its header
//    promises, the rows of DESCR and every variable-length cell are
//    checked against the file and its heap (fits_checks.cpp) before any
//    of those sizes is used.
#include "env/frame_store.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/internal.h"

namespace tembrix_env {
namespace {

// Descriptors held in the primary header rather than in DESCR: write_descr skips them, read_descr
// drops DESCR rows that carry their names, and read_geometry rebuilds all but IDENT from the axis
// keywords.
const char* const kHeaderDescriptors[] = {"NAXIS", "NPIX", "START", "STEP", "IDENT"};

// Header room kept free in a new frame: about 1% of its data, at least one
// block and at most 2000 cards.  More cards still fit; CFITSIO then moves
// the data, which costs time but nothing else.
int reserved_cards(long long size) {
  // Counts 4 bytes per FLOAT_IMG pixel, takes 1% of that and divides by 80 bytes per card. For
  // 1,000,000 pixels: 4,000,000 / 100 / 80 = 500 cards. For 10,000 pixels it gives 5, raised to 36
  // (one 2880-byte block). For 100,000,000 pixels it gives 50,000, capped at 2000.
  long long cards = size * 4 / 100 / 80;
  return static_cast<int>(std::max(36LL, std::min(2000LL, cards)));
}

// True only for the stem followed by one or more digits and nothing else, with the number placed
// in axis. "NAXIS12" with stem "NAXIS" gives 12; "NAXIS" alone and "NAXISA" both give false and
// leave axis untouched.
bool axis_key(const std::string& key, const char* stem, int& axis) {
  std::string::size_type n = std::string(stem).size();
  if (key.size() <= n || key.compare(0, n, stem) != 0) return false;
  std::string digits = key.substr(n);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  axis = std::atoi(digits.c_str());
  return true;
}

std::string key_of(const char* stem, int axis) { return stem + std::to_string(axis); }

// ---- reading ----------------------------------------------------------

bool read_optional_double(fitsfile* f, const std::string& key, double& value, const std::string& path) {
  // An absent key returns false and leaves value as it was, so the caller's default stands. Its
  // error message is cleared so it does not linger on CFITSIO's stack. Any other failure ends the
  // run through check.
  int status = 0;
  double v = 0;
  fits_read_key(f, TDOUBLE, key.c_str(), &v, nullptr, &status);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return false;
  }
  check(status, path, "cannot read keyword " + key);
  value = v;
  return true;
}

// Uses the long-string read so a value continued over CONTINUE cards comes back whole. The
// CFITSIO-allocated text is copied before it is freed.
bool read_optional_text(fitsfile* f, const std::string& key, std::string& value, const std::string& path) {
  int status = 0;
  char* text = nullptr;
  fits_read_key_longstr(f, key.c_str(), &text, nullptr, &status);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return false;
  }
  check(status, path, "cannot read keyword " + key);
  value = text != nullptr ? text : "";
  if (text != nullptr) fits_free_memory(text, &status);
  return true;
}

// Replaces frame.descriptors outright, so it must run before read_descr, which appends. The
// defaults below are the FITS ones, so a missing CRPIX gives START = CRVAL + CDELT.
void read_geometry(Frame& frame, int naxis, const std::vector<long long>& naxes) {
  fitsfile* f = frame.fits.get();
  Descriptor naxis_d{"NAXIS", 'I', {static_cast<double>(naxis)}, ""};
  Descriptor npix{"NPIX", 'I', {}, ""}, start{"START", 'D', {}, ""}, step{"STEP", 'D', {}, ""};
  for (int i = 1; i <= naxis; ++i) {
    npix.numbers.push_back(static_cast<double>(naxes[i - 1]));
    double crval = 0.0, crpix = 0.0, cdelt = 1.0;
    read_optional_double(f, key_of("CRVAL", i), crval, frame.path);
    read_optional_double(f, key_of("CRPIX", i), crpix, frame.path);
    // Without CDELTn, the diagonal CDn_n element serves as the step; if both are absent, cdelt
    // keeps 1.
    if (!read_optional_double(f, key_of("CDELT", i), cdelt, frame.path))
      read_optional_double(f, "CD" + std::to_string(i) + "_" + std::to_string(i), cdelt, frame.path);
    // Example: CRVAL1 = 100, CRPIX1 = 3, CDELT1 = 2 gives START 100 + (1 - 3) * 2 = 96, the
    // coordinate of pixel 1.
    start.numbers.push_back(crpix == 1.0 ? crval : crval + (1.0 - crpix) * cdelt);
    step.numbers.push_back(cdelt);
  }
  frame.descriptors = {naxis_d, npix, start, step};
  Descriptor ident{"IDENT", 'C', {}, ""};
  if (read_optional_text(f, "OBJECT", ident.text, frame.path)) frame.descriptors.push_back(ident);
}

// CONTINUE records are attached to the card before them, so a long string stays one HeaderCard. A
// CONTINUE with no card before it becomes a card of its own.
void read_cards(Frame& frame, int naxis) {
  fitsfile* f = frame.fits.get();
  int status = 0, nkeys = 0, more = 0;
  fits_get_hdrspace(f, &nkeys, &more, &status);
  check(status, frame.path, "cannot read the header");
  std::vector<HeaderCard> all;
  for (int i = 1; i <= nkeys; ++i) {
    char card[FLEN_CARD], key[FLEN_KEYWORD];
    int length = 0;
    fits_read_record(f, i, card, &status);
    fits_get_keyname(card, key, &length, &status);
    check(status, frame.path, "cannot read the header");
    std::string k = key;
    if (k == "CONTINUE" && !all.empty())
      all.back().records.push_back(card);
    else
      all.push_back(HeaderCard{k, {card}});
  }
  // Filtering after grouping means a reserved card such as OBJECT is dropped together with its
  // CONTINUE records. Cards with an empty key are dropped as well.
  for (HeaderCard& c : all)
    if (!c.key.empty() && !is_reserved_card(c, naxis)) frame.cards.push_back(c);
}

const char* const kDescrReading = "cannot read the DESCR extension";

// Index of a DESCR column, or 0 when absent.
int find_column(fitsfile* f, const char* name) {
  int status = 0, col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  fits_clear_errmsg();
  return status == 0 ? col : 0;
}

std::string read_text_cell(fitsfile* f, int col, long long row, const std::string& path) {
  int status = 0, typecode = 0, anynul = 0;
  long long repeat = 0, width = 0;
  fits_get_coltypell(f, col, &typecode, &repeat, &width, &status);
  // The type is checked first, so a numeric column is refused before any read.
  check(status, path, kDescrReading);
  // CFITSIO would format a number into the buffer at a width of its own.
  if (typecode != TSTRING && typecode != -TSTRING)
    fail(path, "DESCR column " + std::to_string(col) + " should hold strings");
  // For a variable-length column, cell_elements checks the descriptor against the heap before the
  // count sizes a buffer. For a fixed string it returns 1, which the next line replaces by the
  // column's width.
  long long length = cell_elements(f, col, row, path, kDescrReading);
  if (typecode == TSTRING) length = std::max(repeat, width);
  // One byte more than the cell, zero-filled, so the result is always terminated and an empty cell
  // reads as "".
  std::vector<char> buf(static_cast<std::size_t>(length) + 1, '\0');
  char* cells[1] = {buf.data()};
  char empty[] = "";
  if (length > 0) fits_read_col(f, TSTRING, col, row, 1, 1, empty, cells, &anynul, &status);
  check(status, path, kDescrReading);
  return buf.data();
}

template <typename T>
std::vector<double> read_number_cell(fitsfile* f, int datatype, int col, long long row,
                                     const std::string& path) {
  // The element count is checked against the heap by cell_elements before it sizes the vector. The
  // values are read as T and widened to double.
  long long n = cell_elements(f, col, row, path, kDescrReading);
  std::vector<T> values(static_cast<std::size_t>(n));
  T no_null_check = 0;
  int status = 0, anynul = 0;
  if (n > 0) fits_read_col(f, datatype, col, row, 1, n, &no_null_check, values.data(), &anynul, &status);
  check(status, path, kDescrReading);
  return std::vector<double>(values.begin(), values.end());
}

// The table's size is checked before its row count is read and used. Each row needs NAME and TYPE,
// plus the value column its TYPE selects. The read ends back on the primary HDU, whether or not
// DESCR was found.
void read_descr(Frame& frame) {
  fitsfile* f = frame.fits.get();
  if (!move_to_extension(f, "DESCR", frame.path)) {
    move_to_hdu(f, 1, frame.path, nullptr);
    return;
  }
  check_table_in_file(f, frame.path, "the DESCR extension");
  int status = 0;
  long long nrows = 0;
  fits_get_num_rowsll(f, &nrows, &status);
  check(status, frame.path, kDescrReading);
  int name_col = find_column(f, "NAME"), type_col = find_column(f, "TYPE");
  if (name_col == 0 || type_col == 0) fail(frame.path, "DESCR extension without NAME and TYPE columns");
  const char* value_columns[] = {"IVAL", "RVAL", "DVAL", "CVAL"};
  const char types[] = {'I', 'R', 'D', 'C'};
  for (long long row = 1; row <= nrows; ++row) {
    Descriptor d;
    d.name = trim(read_text_cell(f, name_col, row, frame.path));
    std::string type = upper(trim(read_text_cell(f, type_col, row, frame.path)));
    // Finds the index of the single upper-cased letter in types, or 4 when absent. "d" becomes
    // "D", giving 2 and the column DVAL; "DV" has two characters and gives 4, which fails.
    int which = type.size() == 1 ? static_cast<int>(std::find(types, types + 4, type[0]) - types) : 4;
    if (which == 4)
      fail(frame.path, "DESCR row " + std::to_string(row) + " (" + d.name + "): unknown type '" + type + "'");
    int col = find_column(f, value_columns[which]);
    if (col == 0) fail(frame.path, std::string("DESCR extension without the column ") + value_columns[which]);
    d.type = types[which];
    if (d.type == 'I') d.numbers = read_number_cell<int>(f, TINT, col, row, frame.path);
    if (d.type == 'R') d.numbers = read_number_cell<float>(f, TFLOAT, col, row, frame.path);
    if (d.type == 'D') d.numbers = read_number_cell<double>(f, TDOUBLE, col, row, frame.path);
    if (d.type == 'C') d.text = read_text_cell(f, col, row, frame.path);
    // The header's geometry wins over a copy of it in the table.
    if (d.name.empty() || is_header_descriptor(d.name) || find_descriptor(frame, d.name) != nullptr) continue;
    frame.descriptors.push_back(d);
  }
  // move_to_extension leaves the file on the table it found, so this step restores the primary HDU
  // that later calls expect.
  move_to_hdu(f, 1, frame.path, nullptr);
}

// ---- writing ----------------------------------------------------------

void write_double_key(fitsfile* f, const std::string& key, double value, const char* comment,
                      const std::string& path) {
  // Tries 15 and then 16 significant digits, keeping the first that reads back to the same double.
  // If neither does, the loop ends at 17 untested. The negative count passed to CFITSIO selects
  // this significant-digit form. For example, 0.1 already round-trips at 15 digits.
  if (!std::isfinite(value)) fail(path, "cannot store the non-finite value of " + key + " in the header");
  int digits = 15;
  char text[64];
  for (; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*G", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  int status = 0;
  fits_update_key_dbl(f, key.c_str(), value, -digits, comment, &status);
  check(status, path, "cannot write keyword " + key);
}

// NPIX gives the axis sizes, or a single axis of frame.size when it is missing or holds
// characters. A numeric NAXIS keeps only its first n sizes and must be a whole number between 1
// and the count of NPIX values. Example: size 600 with NPIX {20, 30, 2} and NAXIS 2 gives 20 x 30.
// With NAXIS 3 the product is 1200, and the frame is refused.
std::vector<long long> final_shape(Frame& frame) {
  Descriptor* npix = find_descriptor(frame, "NPIX");
  Descriptor* naxis = find_descriptor(frame, "NAXIS");
  std::vector<double> sizes = npix != nullptr && npix->type != 'C' ? npix->numbers
                                                                    : std::vector<double>{double(frame.size)};
  std::size_t axes = sizes.size();
  if (naxis != nullptr && naxis->type != 'C' && !naxis->numbers.empty()) {
    double n = naxis->numbers[0];
    if (n < 1 || n > static_cast<double>(sizes.size()) || n != std::floor(n))
      fail(frame.path, "NAXIS " + std::to_string(n) + " does not match NPIX of " +
                           std::to_string(sizes.size()) + " values");
    axes = static_cast<std::size_t>(n);
  }
  std::vector<long long> shape;
  long long product = 1;
  std::string shown;
  for (std::size_t i = 0; i < axes; ++i) {
    double v = sizes[i];
    // Each size must be a whole number of at least 1 and no more than 9e15 before it is converted
    // to long long.
    if (v < 1 || v != std::floor(v) || v > 9.0e15) fail(frame.path, "NPIX holds an impossible size");
    shape.push_back(static_cast<long long>(v));
    product *= shape.back();
    shown += (i > 0 ? " x " : "") + std::to_string(shape.back());
  }
  if (product != frame.size)
    fail(frame.path, "NPIX " + shown + " does not match the " + std::to_string(frame.size) +
                         " pixels the frame was created with");
  return shape;
}

void write_geometry(Frame& frame, const std::vector<long long>& shape) {
  fitsfile* f = frame.fits.get();
  int status = 0;
  std::vector<long long> naxes(shape);
  // The shape is written with the same FLOAT_IMG type the frame was created with. The status of
  // the resize and of the comment edits accumulates and is checked once, after the loop.
  fits_resize_imgll(f, FLOAT_IMG, static_cast<int>(naxes.size()), naxes.data(), &status);
  // The inserted axis cards get their numbered comments like the first.
  for (std::size_t i = 2; i <= naxes.size(); ++i)
    fits_modify_comment(f, key_of("NAXIS", static_cast<int>(i)).c_str(),
                        ("length of data axis " + std::to_string(i)).c_str(), &status);
  check(status, frame.path, "cannot write the frame's shape");
  const Descriptor* start = find_descriptor(frame, "START");
  const Descriptor* step = find_descriptor(frame, "STEP");
  for (std::size_t i = 1; i <= shape.size(); ++i) {
    int axis = static_cast<int>(i);
    // A START value is written only for axes it covers: CRPIXn = 1 with CRVALn = START(n), so no
    // reference-pixel offset enters. STEP is handled the same way.
    if (start != nullptr && start->type != 'C' && start->numbers.size() >= i) {
      write_double_key(f, key_of("CRPIX", axis), 1.0, "reference pixel", frame.path);
      write_double_key(f, key_of("CRVAL", axis), start->numbers[i - 1], "START: coordinate of pixel 1", frame.path);
    }
    if (step != nullptr && step->type != 'C' && step->numbers.size() >= i)
      write_double_key(f, key_of("CDELT", axis), step->numbers[i - 1], "STEP: coordinate step per pixel",
                       frame.path);
  }
  const Descriptor* ident = find_descriptor(frame, "IDENT");
  if (ident != nullptr) {
    if (ident->type != 'C') fail(frame.path, "descriptor IDENT must hold characters");
    // IDENT goes to OBJECT as a long string, so text beyond one card continues over CONTINUE
    // cards.
    fits_update_key_longstr(f, "OBJECT", ident->text.c_str(), "IDENT", &status);
    check(status, frame.path, "cannot write keyword OBJECT");
  }
}

void write_cards(Frame& frame, int naxis) {
  fitsfile* f = frame.fits.get();
  int status = 0;
  for (const HeaderCard& c : frame.cards) {
    // Skips cards the layer writes itself, judged against the final axis count. With two axes, a
    // carried-over CRVAL3 is written, while CRVAL2 is left to write_geometry. Every record of a
    // card is written verbatim, CONTINUE ones included.
    if (is_reserved_card(c, naxis)) continue;
    for (const std::string& record : c.records) fits_write_record(f, record.c_str(), &status);
    check(status, frame.path, "cannot write header card " + c.key);
  }
}

void write_descr(Frame& frame) {
  std::vector<const Descriptor*> rows;
  // The fixed-width NAME and CVAL columns take the widest value, so no name or text is cut short.
  // NAME is at least 8 characters wide and CVAL at least 1.
  std::size_t name_width = 8, text_width = 1;
  for (const Descriptor& d : frame.descriptors) {
    if (is_header_descriptor(d.name)) continue;
    rows.push_back(&d);
    name_width = std::max(name_width, d.name.size());
    if (d.type == 'C') text_width = std::max(text_width, d.text.size());
  }
  // With no descriptors outside the header, no table is made, and read_descr later finds none.
  if (rows.empty()) return;
  fitsfile* f = frame.fits.get();
  std::string name_form = std::to_string(name_width) + "A", text_form = std::to_string(text_width) + "A";
  const char* ttype[] = {"NAME", "TYPE", "IVAL", "RVAL", "DVAL", "CVAL"};
  // Numbers go in variable-length columns: 32-bit integers, floats and doubles. Each row therefore
  // stores only the values it has.
  const char* tform[] = {name_form.c_str(), "1A", "1PJ", "1PE", "1PD", text_form.c_str()};
  int status = 0;
  fits_create_tbl(f, BINARY_TBL, static_cast<LONGLONG>(rows.size()), 6, const_cast<char**>(ttype),
                  const_cast<char**>(tform), nullptr, "DESCR", &status);
  check(status, frame.path, "cannot write the DESCR extension");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Descriptor& d = *rows[i];
    long long row = static_cast<long long>(i) + 1;
    char type[2] = {d.type, '\0'};
    const char* name_cell[] = {d.name.c_str()};
    const char* type_cell[] = {type};
    fits_write_col(f, TSTRING, 1, row, 1, 1, const_cast<char**>(name_cell), &status);
    fits_write_col(f, TSTRING, 2, row, 1, 1, const_cast<char**>(type_cell), &status);
    long long n = static_cast<long long>(d.numbers.size());
    if (d.type == 'I' && n > 0) {
      std::vector<int> v(d.numbers.begin(), d.numbers.end());
      fits_write_col(f, TINT, 3, row, 1, n, v.data(), &status);
    } else if (d.type == 'R' && n > 0) {
      std::vector<float> v(d.numbers.begin(), d.numbers.end());
      fits_write_col(f, TFLOAT, 4, row, 1, n, v.data(), &status);
    } else if (d.type == 'D' && n > 0) {
      fits_write_col(f, TDOUBLE, 5, row, 1, n, const_cast<double*>(d.numbers.data()), &status);
    }
    // Every row gets a CVAL cell, empty unless the type is 'C'. The status of the row's writes is
    // checked once, after the last of them.
    const char* text_cell[] = {d.type == 'C' ? d.text.c_str() : ""};
    fits_write_col(f, TSTRING, 6, row, 1, 1, const_cast<char**>(text_cell), &status);
    check(status, frame.path, "cannot write descriptor " + d.name);
  }
}

}  // namespace

bool is_header_descriptor(const std::string& name) {
  for (const char* h : kHeaderDescriptors)
    if (same_name(name, h)) return true;
  return false;
}

bool is_reserved_card(const HeaderCard& card, int naxis) {
  static const char* const structural[] = {"SIMPLE", "BITPIX", "NAXIS",    "EXTEND",  "PCOUNT",
                                           "GCOUNT", "BSCALE", "BZERO",    "BLANK",   "END",
                                           "OBJECT", "XTENSION", "CHECKSUM", "DATASUM", "LONGSTRN"};
  for (const char* s : structural)
    if (card.key == s) return true;
  int axis = 0;
  // Any NAXISn is reserved, whatever n is. CRVALn, CRPIXn and CDELTn are reserved only up to
  // naxis, since higher axes keep their cards as plain header content.
  if (axis_key(card.key, "NAXIS", axis)) return true;
  if ((axis_key(card.key, "CRVAL", axis) || axis_key(card.key, "CRPIX", axis) ||
       axis_key(card.key, "CDELT", axis)) &&
      axis <= naxis)
    return true;
  // CFITSIO opens every primary header with these two comment cards.
  if (card.key == "COMMENT" && !card.records.empty()) {
    const std::string& r = card.records[0];
    if (r.find("FITS (Flexible Image Transport System) format is") != std::string::npos ||
        r.find("and Astrophysics', volume 376, page 359") != std::string::npos)
      return true;
  }
  return false;
}

// Returns the first descriptor whose name matches under same_name, or null.
Descriptor* find_descriptor(Frame& frame, const std::string& name) {
  for (Descriptor& d : frame.descriptors)
    if (same_name(d.name, name)) return &d;
  return nullptr;
}

const HeaderCard* find_card(const Frame& frame, const HeaderCard& card) {
  // Commentary cards repeat; they count as present only word for word.
  bool commentary = card.key == "COMMENT" || card.key == "HISTORY" || card.key.empty();
  for (const HeaderCard& c : frame.cards)
    if (commentary ? c.records == card.records : c.key == card.key) return &c;
  return nullptr;
}

// 999 is the largest axis count FITS allows. The pixels are checked against the file's bytes
// before they set frame->size. For any BITPIX of at least 8, a product that passes that check is
// no larger than the file, so the plain product below cannot overflow.
std::unique_ptr<Frame> open_frame(const std::string& path) {
  auto frame = std::make_unique<Frame>();
  frame->path = path;
  frame->fits = open_fits(current_file(path), path, false);
  int status = 0, bitpix = 0, naxis = 0;
  std::vector<long long> naxes(999, 0);
  fits_get_img_paramll(frame->fits.get(), 999, &bitpix, &naxis, naxes.data(), &status);
  check(status, path, "not a readable FITS image");
  naxes.resize(static_cast<std::size_t>(naxis));
  if (naxis == 0 || std::find(naxes.begin(), naxes.end(), 0LL) != naxes.end())
    fail(path, "not a frame: the primary HDU holds no pixels");
  check_pixels_in_file(frame->fits.get(), bitpix, naxes, path);
  frame->bitpix = bitpix;
  frame->size = 1;
  for (int i = 0; i < naxis; ++i) frame->size *= naxes[i];
  // The order matters: read_descr looks up the descriptors read_geometry made and skips rows that
  // repeat them.
  read_geometry(*frame, naxis, naxes);
  read_cards(*frame, naxis);
  read_descr(*frame);
  return frame;
}

std::unique_ptr<Frame> create_frame(const std::string& path, long long size) {
  auto frame = std::make_unique<Frame>();
  frame->path = path;
  frame->is_new = true;
  frame->size = size;
  // The frame is written to a reserved temporary and reaches path only through finish_output,
  // after a successful close.
  if (!reserve_temporary(path, frame->temp_path)) fail(path, "cannot create: " + errno_text());
  frame->fits = create_fits(frame->temp_path, path);
  int status = 0;
  long long naxes[1] = {size};
  fits_create_imgll(frame->fits.get(), FLOAT_IMG, 1, naxes, &status);
  // The header room is reserved before any card is added. The status of both calls is checked
  // once.
  fits_set_hdrsize(frame->fits.get(), reserved_cards(size), &status);
  check(status, path, "cannot create");
  return frame;
}

void close_frame(Frame& frame) {
  if (frame.is_new) {
    // The shape is worked out before anything is written, so a mismatch between NPIX and the size
    // fails before the header changes.
    std::vector<long long> shape = final_shape(frame);
    write_geometry(frame, shape);
    // The run that wrote the frame says so after the cards it carried over.
    for (const std::string& text : run_history()) frame.cards.push_back(HeaderCard{"HISTORY", {"HISTORY " + text}});
    write_cards(frame, static_cast<int>(shape.size()));
    // DESCR is appended only after the primary header is complete.
    write_descr(frame);
  }
  // finish_output runs only after the close has returned, so a write failure reported at close
  // stops it.
  frame.fits.close(frame.path);
  if (frame.is_new) finish_output(frame.temp_path, frame.path);
}

}  // namespace tembrix_env
