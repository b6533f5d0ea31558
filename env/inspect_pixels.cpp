// read_pixels and write_frame: a whole frame's pixels, and a new frame
// written at once with its descriptors and header cards.
//
// Notes:
// 1. read_pixels goes through SCFOPN and SCFGET, so that its pixels are
//    converted exactly as a program's are.
// 2. write_frame checks everything before it reserves the temporary file,
//    then writes through the frame store that SCFCRE and SCFCLO use: the
//    file is the one a program would write.
#include <fitsio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "env/frame_store.h"
#include "env/inspect.h"
#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix {
namespace {

using tembrix_env::Descriptor;
using tembrix_env::HeaderCard;
using tembrix_env::fail;

// Names of the geometry descriptors that write_frame builds itself from npix, start and step; a
// caller's own descriptors of these names are dropped rather than written a second time.
bool geometry_name(const std::string& name) {
  for (const char* g : {"NAXIS", "NPIX", "START", "STEP"})
    if (tembrix_env::same_name(name, g)) return true;
  return false;
}

// Gives the pixel count as the product of the axis lengths, and checks that it matches the pixels
// given. For example, npix {100, 200} gives 20000, so exactly 20000 pixels must be passed.
long long checked_size(const std::string& path, const FrameDescription& frame, std::size_t pixels) {
  std::size_t naxis = frame.npix.size();
  if (naxis == 0) fail(path, "npix is empty: a frame needs at least one axis");
  if (frame.start.size() != naxis || frame.step.size() != naxis)
    fail(path, "start and step need " + std::to_string(naxis) + " values each, as npix has; they have " +
                   std::to_string(frame.start.size()) + " and " + std::to_string(frame.step.size()));
  long long size = 1;
  for (std::size_t i = 0; i < naxis; ++i) {
    long long n = frame.npix[i];
    // n < 1 refuses empty axes and keeps size at 1 or more, so the division is never by zero. With
    // size the product of the earlier axes, size * n fits in a long long only when n <= LLONG_MAX
    // / size.
    if (n < 1 || n > LLONG_MAX / size)
      fail(path, "npix[" + std::to_string(i) + "] = " + std::to_string(n) + " is not a possible axis length");
    size *= n;
  }
  if (static_cast<long long>(pixels) != size)
    fail(path, std::to_string(pixels) + " pixels given for a frame of " + std::to_string(size));
  return size;
}

// Copies a caller's descriptor after checking its name and type.
Descriptor checked_descriptor(const std::string& path, const FrameDescriptor& d) {
  if (d.name.empty()) fail(path, "a descriptor needs a name");
  if (d.type != 'I' && d.type != 'R' && d.type != 'D' && d.type != 'C')
    fail(path, "descriptor " + d.name + ": type " + std::string(1, d.type) + " is not I, R, D or C");
  Descriptor out{d.name, d.type, d.numbers, d.text};
  for (std::size_t k = 0; k < out.numbers.size(); ++k) {
    double& v = out.numbers[k];
    // An 'I' element must be whole and within 32 bits, so 3.5 or 2147483648 is refused.
    if (d.type == 'I' && (v != std::floor(v) || v < INT_MIN || v > INT_MAX))
      fail(path, "descriptor " + d.name + ": element " + std::to_string(k + 1) + " is not a 32-bit integer");
    // 'R' values are rounded to the nearest float here, so the descriptor holds what a float store
    // keeps (0.1 becomes 0.100000001490116...).
    if (d.type == 'R') v = static_cast<float>(v);
  }
  return out;
}

// Groups the records into cards. A CONTINUE record joins the card before it; a CONTINUE with no
// card before it becomes a card of its own.
std::vector<HeaderCard> checked_cards(const std::string& path, const std::vector<std::string>& records) {
  std::vector<HeaderCard> cards;
  for (const std::string& r : records) {
    if (r.size() > 80) fail(path, "header card \"" + r.substr(0, 8) + "...\" is longer than 80 characters");
    for (char c : r)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
        fail(path, "header card \"" + r.substr(0, 8) + "\" holds a character that is not printable ASCII");
    char key[FLEN_KEYWORD];
    int length = 0, status = 0;
    fits_get_keyname(const_cast<char*>(r.c_str()), key, &length, &status);
    if (status != 0) {
      // The CFITSIO error stack is cleared before the fatal report of the bad key.
      fits_clear_errmsg();
      fail(path, "header card \"" + r + "\" has no valid key");
    }
    if (std::string(key) == "CONTINUE" && !cards.empty())
      cards.back().records.push_back(r);
    else
      cards.push_back(HeaderCard{key, {r}});
  }
  return cards;
}

}  // namespace

// The codes 10, 0 and 1 are the float data type, the open mode and the image type that check_codes
// demands of SCFOPN.
std::vector<float> read_pixels(const std::string& name) {
  int id = 0;
  SCFOPN(name.c_str(), 10, 0, 1, &id);
  const tembrix_env::Frame& frame = tembrix_env::frame_of(id);
  // Pixel positions are ints, as in every program.
  if (frame.size > INT_MAX)
    fail(frame.path, std::to_string(frame.size) + " pixels, more than positions of 32 bits can address");
  std::vector<float> pixels(static_cast<std::size_t>(frame.size));
  int got = 0;
  // One SCFGET reads the whole frame from pixel 1, which is why the size check above is needed.
  SCFGET(id, 1, static_cast<int>(frame.size), &got, pixels.data());
  SCFCLO(id);
  return pixels;
}

// Every check (size, descriptors, cards) runs before create_frame, so a violation leaves no
// temporary file behind.
void write_frame(const std::string& name, const FrameDescription& frame, const std::vector<float>& pixels) {
  std::string path = tembrix_env::fits_path(name);
  long long size = checked_size(path, frame, pixels.size());
  std::vector<Descriptor> descriptors;
  std::vector<double> npix(frame.npix.begin(), frame.npix.end());
  // NAXIS, NPIX, START and STEP come first, in the order describe_frame returns them.
  descriptors.push_back(Descriptor{"NAXIS", 'I', {static_cast<double>(frame.npix.size())}, ""});
  descriptors.push_back(Descriptor{"NPIX", 'I', npix, ""});
  descriptors.push_back(Descriptor{"START", 'D', frame.start, ""});
  descriptors.push_back(Descriptor{"STEP", 'D', frame.step, ""});
  for (const FrameDescriptor& d : frame.descriptors)
    if (!geometry_name(d.name)) descriptors.push_back(checked_descriptor(path, d));
  std::vector<HeaderCard> cards = checked_cards(path, frame.header_cards);

  // Only the pixels are written here. close_frame writes the header and DESCR from the descriptors
  // and cards set above, then hands the file over to be moved into place.
  std::unique_ptr<tembrix_env::Frame> out = tembrix_env::create_frame(path, size);
  out->descriptors = descriptors;
  out->cards = cards;
  int status = 0;
  fits_write_img(out->fits.get(), TFLOAT, 1, size, const_cast<float*>(pixels.data()), &status);
  tembrix_env::check(status, path, "cannot write pixels");
  tembrix_env::close_frame(*out);
}

}  // namespace tembrix
