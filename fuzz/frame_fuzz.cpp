// Fuzz target: a frame file from bytes, read as the programs and
// `tembrix show` read it -- SCFOPN, every descriptor through SCDRDx and
// SCDRDC, pixel rows through SCFGET, describe_frame -- and written again
// the programs' way: a new frame of the same size given every descriptor
// and header card by the bulk copy.
//
// Every refusal of the layer is a Failure here (FailuresThrow) and simply
// ends the input; a crash, a sanitizer report, a leak or an allocation
// beyond libFuzzer's limit is a fault to fix.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/inspect.h"
#include "env/internal.h"
#include "env/tembrix.h"
#include "fuzz/fuzz_support.h"

namespace {

using tembrix_env::Failure;

// Reads every element of every descriptor in the three numeric types, or
// the characters of a character descriptor.
void read_descriptors(int id, const tembrix::FrameDescription& frame) {
  for (const tembrix::FrameDescriptor& d : frame.descriptors) {
    int n = 0, unit = 0, null = 0;
    try {
      if (d.type == 'C') {
        std::vector<char> text(d.text.size() + 1);
        SCDRDC(id, d.name.c_str(), 1, 1, static_cast<int>(d.text.size()), &n, text.data(), &unit, &null);
      } else {
        int count = static_cast<int>(d.numbers.size());
        std::vector<double> dv(d.numbers.size() + 1);
        std::vector<float> rv(d.numbers.size() + 1);
        std::vector<int> iv(d.numbers.size() + 1);
        SCDRDD(id, d.name.c_str(), 1, count, &n, dv.data(), &unit, &null);
        SCDRDR(id, d.name.c_str(), 1, count, &n, rv.data(), &unit, &null);
        SCDRDI(id, d.name.c_str(), 1, count, &n, iv.data(), &unit, &null);
      }
    } catch (const Failure&) {
      // A descriptor of fractions read as ints is refused; go on.
    }
  }
}

// The first and the last row, as the programs read one row at a time.
void read_pixels(int id, const tembrix::FrameDescription& frame) {
  long long row = frame.npix.empty() ? frame.pixels : frame.npix[0];
  if (row > (1 << 20)) row = 1 << 20;
  std::vector<float> buf(static_cast<std::size_t>(row));
  int n = 0;
  SCFGET(id, 1, static_cast<int>(row), &n, buf.data());
  if (frame.pixels <= (1LL << 30)) SCFGET(id, static_cast<int>(frame.pixels - row + 1), static_cast<int>(row), &n, buf.data());
}

const tembrix::FrameDescriptor* find(const tembrix::FrameDescription& frame, const std::string& name) {
  for (const tembrix::FrameDescriptor& d : frame.descriptors)
    if (d.name == name) return &d;
  return nullptr;
}

// Equal values, a NaN equal to a NaN (descriptors may hold them).
bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

// The copy must carry every numeric descriptor of the input unchanged.
void copy_into_a_new_frame(int in, const tembrix::FrameDescription& frame) {
  if (frame.pixels > (1 << 20)) return;
  int out = 0;
  SCFCRE((fuzz::scratch_folder() + "/copy").c_str(), 10, 1, 1, static_cast<int>(frame.pixels), &out);
  SCDCOP(in, out, 4, "NPIX");
  SCDCOP(in, out, 3, "");
  SCFCLO(out);
  tembrix::FrameDescription copy = tembrix::describe_frame(fuzz::scratch_folder() + "/copy");
  for (const tembrix::FrameDescriptor& d : frame.descriptors) {
    if (d.type == 'C' || d.name == "NAXIS" || d.name == "NPIX") continue;
    const tembrix::FrameDescriptor* c = find(copy, d.name);
    if (c == nullptr || c->type != d.type || !same_numbers(c->numbers, d.numbers)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name = fuzz::write_input("frame.fits", data, size);
  tembrix_env::FailuresThrow failures_throw;
  try {
    tembrix::FrameDescription frame = tembrix::describe_frame(name);
    int id = 0;
    SCFOPN(name.c_str(), 10, 0, 1, &id);
    read_descriptors(id, frame);
    read_pixels(id, frame);
    copy_into_a_new_frame(id, frame);
    SCFCLO(id);
  } catch (const Failure&) {
  }
  fuzz::start_afresh();
  return 0;
}
