// describe_frame and kind_of: a whole frame's description, and whether a
// file is a frame or a table.
#include <fitsio.h>

#include <memory>
#include <string>
#include <vector>

#include "env/fits.h"
#include "env/frame_store.h"
#include "env/inspect.h"
#include "env/internal.h"

namespace tembrix {

FrameDescription describe_frame(const std::string& name) {
  using namespace tembrix_env;
  std::unique_ptr<Frame> frame = open_frame(fits_path(name));
  FrameDescription d;
  d.file = frame->path;
  d.bitpix = frame->bitpix;
  d.pixels = frame->size;
  for (const Descriptor& s : frame->descriptors) {
    d.descriptors.push_back(FrameDescriptor{s.name, s.type, s.numbers, s.text});
    // The geometry is always there: the frame's own header holds it.
    if (s.name == "NPIX") d.npix.assign(s.numbers.begin(), s.numbers.end());
    if (s.name == "START") d.start = s.numbers;
    if (s.name == "STEP") d.step = s.numbers;
  }
  for (const HeaderCard& c : frame->cards)
    for (const std::string& record : c.records) d.header_cards.push_back(record.substr(0, record.find_last_not_of(' ') + 1));
  return d;
}

FileKind kind_of(const std::string& name) {
  using namespace tembrix_env;
  std::string path = fits_path(name);
  FitsHandle h = open_fits(current_file(path), path, false);
  int naxis = 0, status = 0, hdutype = 0;
  fits_get_img_dim(h.get(), &naxis, &status);
  check(status, path, "cannot read the primary header");
  if (naxis > 0) return FileKind::Frame;
  if (move_to_hdu(h.get(), 2, path, &hdutype) && hdutype == BINARY_TBL) return FileKind::Table;
  fail(path, "neither a frame (no pixels) nor a table (no binary table in the first extension)");
}

}  // namespace tembrix
