// Frames as the environment keeps them: the open FITS file of the pixels,
// and the descriptors and ordinary header cards held in memory.
//
// Layout of a frame file (docs/formats.md):
//   primary HDU: BITPIX -32, NAXIS, NAXISn = NPIX(n); START(n) = CRVALn with
//   CRPIXn = 1, STEP(n) = CDELTn, IDENT = OBJECT; further ordinary cards.
//   extension DESCR (binary table): every other descriptor, one per row:
//   NAME, TYPE ('I', 'R', 'D', 'C'), IVAL (1PJ), RVAL (1PE), DVAL (1PD),
//   CVAL (string).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "env/fits.h"

namespace tembrix_env {

struct Descriptor {
  std::string name;
  char type = 'D';              // 'I', 'R', 'D' or 'C'
  std::vector<double> numbers;  // of I, R and D: every int and float is exact as a double
  std::string text;             // of C
  std::size_t count() const { return type == 'C' ? text.size() : numbers.size(); }
};

// An ordinary header card with the CONTINUE cards of a long string value.
struct HeaderCard {
  std::string key;
  std::vector<std::string> records;
};

struct Frame {
  std::string path;       // the file, as named in messages
  bool is_new = false;    // created by SCFCRE: writable, handed over to be moved into place on close
  std::string temp_path;  // where a new frame is written until it is closed
  FitsHandle fits;
  long long size = 0;     // pixels
  int bitpix = FLOAT_IMG; // of the file; others are converted on read
  std::vector<Descriptor> descriptors;
  std::vector<HeaderCard> cards;
};

// Descriptors that live in the primary header rather than in DESCR.
bool is_header_descriptor(const std::string& name);
// Cards that the frame layout writes itself (structure, CRVALn/CRPIXn/CDELTn
// up to naxis, OBJECT, checksums, CFITSIO's standard comment) and that a
// bulk copy therefore never carries over.
bool is_reserved_card(const HeaderCard& card, int naxis);

Descriptor* find_descriptor(Frame& frame, const std::string& name);
const HeaderCard* find_card(const Frame& frame, const HeaderCard& card);

// Opens the frame file (its waiting new version, when this run has closed
// one) read only and reads its geometry, header cards and DESCR extension.
// Fatal when the file is not a readable FITS image or holds less than its
// headers promise.
std::unique_ptr<Frame> open_frame(const std::string& path);
// Creates the temporary file of a new frame of size pixels.
std::unique_ptr<Frame> create_frame(const std::string& path, long long size);
// Writes the header and DESCR of a new frame, closes it and hands it over
// to be moved into place (finish_output); closes an opened frame.  Fatal
// on any failure.
void close_frame(Frame& frame);

// The open frame of an id from SCFOPN or SCFCRE; fatal for any other id.
Frame& frame_of(int imno);

}  // namespace tembrix_env
