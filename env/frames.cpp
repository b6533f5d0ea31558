// Frames: open, create, read and write pixels, close.
//
// Notes:
// 1. Frame ids count from 1 and are not reused within a run, so that a
//    stale id is reported rather than silently reaching another frame.
// 2. A read that reaches past the last pixel delivers what is there and
//    says how much in *actsize; a read or write that starts outside the
//    frame, or a write past its end, is fatal.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "env/frame_store.h"
#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

std::vector<std::unique_ptr<Frame>>& open_frames() {
  static auto* frames = new std::vector<std::unique_ptr<Frame>>();
  return *frames;
}

int add_frame(std::unique_ptr<Frame> frame) {
  open_frames().push_back(std::move(frame));
  return static_cast<int>(open_frames().size());
}

void check_codes(const std::string& path, int dattype, int mode, int expected_mode, int filtype) {
  if (dattype != 10) fail(path, "data type " + std::to_string(dattype) + " not supported: frames hold floats (10)");
  if (mode != expected_mode) fail(path, "open mode " + std::to_string(mode) + " not supported here");
  if (filtype != 1) fail(path, "frame type " + std::to_string(filtype) + " not supported: only images (1)");
}

}  // namespace

Frame& frame_of(int imno) {
  auto& frames = open_frames();
  if (imno < 1 || imno > static_cast<int>(frames.size()) || !frames[imno - 1])
    fail("frame id " + std::to_string(imno), "no such open frame");
  return *frames[imno - 1];
}

void close_all_frames() {
  for (auto& frame : open_frames()) {
    if (!frame) continue;
    close_frame(*frame);
    frame.reset();
  }
}

void discard_all_frames() { open_frames().clear(); }

}  // namespace tembrix_env

using namespace tembrix_env;

int SCFOPN(const char* name, int dattype, int newopn, int filtype, int* imno) {
  std::string path = fits_path(name != nullptr ? name : "");
  check_codes(path, dattype, newopn, 0, filtype);
  *imno = add_frame(open_frame(path));
  return 0;
}

int SCFCRE(const char* name, int dattype, int iomode, int filtype, int size, int* imno) {
  std::string path = fits_path(name != nullptr ? name : "");
  check_codes(path, dattype, iomode, 1, filtype);
  if (size < 1) fail(path, "cannot create a frame of " + std::to_string(size) + " pixels");
  *imno = add_frame(create_frame(path, size));
  return 0;
}

int SCFGET(int imno, int felem, int size, int* actsize, float* buf) {
  Frame& frame = frame_of(imno);
  if (felem < 1 || felem > frame.size)
    fail(frame.path, "pixel " + std::to_string(felem) + " is outside the frame's " +
                         std::to_string(frame.size) + " pixels");
  long long count = std::min<long long>(size > 0 ? size : 0, frame.size - felem + 1);
  // Float pixels are passed as they are; integer pixels flagged as blank
  // become NaN.
  float no_check = 0.0f, blank = std::numeric_limits<float>::quiet_NaN();
  float* nulval = frame.bitpix == FLOAT_IMG || frame.bitpix == DOUBLE_IMG ? &no_check : &blank;
  int status = 0, anynul = 0;
  if (count > 0) fits_read_img(frame.fits.get(), TFLOAT, felem, count, nulval, buf, &anynul, &status);
  check(status, frame.path, "cannot read pixels");
  if (actsize != nullptr) *actsize = static_cast<int>(count);
  return 0;
}

int SCFPUT(int imno, int felem, int size, const float* buf) {
  Frame& frame = frame_of(imno);
  if (!frame.is_new) fail(frame.path, "cannot write pixels: the frame is open read only");
  if (size <= 0) return 0;
  if (felem < 1 || static_cast<long long>(felem) - 1 + size > frame.size)
    fail(frame.path, "pixels " + std::to_string(felem) + " to " +
                         std::to_string(static_cast<long long>(felem) - 1 + size) +
                         " are outside the frame's " + std::to_string(frame.size) + " pixels");
  int status = 0;
  fits_write_img(frame.fits.get(), TFLOAT, felem, size, const_cast<float*>(buf), &status);
  check(status, frame.path, "cannot write pixels");
  return 0;
}

int SCFCLO(int imno) {
  Frame& frame = frame_of(imno);
  close_frame(frame);
  open_frames()[imno - 1].reset();
  return 0;
}
