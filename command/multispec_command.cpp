// tembrix multispec: echelle spectra with IRAF's multispec coordinates to
// and from order frames.
//
//   tembrix multispec import IMAGE [--band N] -o FRAME
//   tembrix multispec export FRAME -o IMAGE
//
// Notes:
// 1. Import: line N of the image (specN) becomes row N of the frame, with
//    WSTART(N) = w1, NPTOT(N) = nw, STEP(1) = dw (the one step of every
//    order), START = (w1 of spec1, 1); aperture, beam and aperture limits
//    are kept in the descriptors APERTURE, BEAM, APLOW and APHIGH, so that
//    an export writes them back, and the beams, which IRAF's echelle
//    spectra number by their orders, become the echelle order numbers,
//    ORDER.  The image's other header cards and descriptors come along;
//    its coordinate cards do not (the frame's wavelengths are its
//    descriptors).
// 2. Export: the reverse.  The image's linear coordinates are the identity
//    (CRVAL = CRPIX = CDELT = 1), as IRAF keeps them for multispec images:
//    the wavelengths are in WAT2.  Apertures and beams are the frame's
//    APERTURE and BEAM, else its echelle order numbers (ORDER, one per
//    row), else the row numbers.  WSTART, NPTOT, ORDER and the aperture
//    descriptors are not written as descriptors, so that no program takes
//    the exported image, whose STEP is 1, for an order frame.
// 3. Import refuses an order whose step or first wavelength is not above
//    0 (the bridge) or that breaks the rules every program applies to an
//    order frame (order_descriptor_fault); export refuses the same, so
//    that what it writes imports again.  Neither writes over its input.
// 4. A multispec image of several bands (NAXIS3, e.g. spectrum, raw
//    spectrum, background, sigma) becomes one frame per band: --band says
//    which.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/multispec_wcs.h"
#include "bridges/text_table.h"
#include "env/inspect.h"
#include "env/internal.h"
#include "programs/common/order_frame.h"
#include "command/launcher.h"

namespace {

using tembrix::FrameDescription;
using tembrix::FrameDescriptor;
using tembrix_bridges::BridgeError;
using tembrix_bridges::MultispecOrder;

const char* const kOrderDescriptors[] = {"WSTART", "NPTOT", "ORDER", "APERTURE", "BEAM", "APLOW", "APHIGH"};

bool is_order_descriptor(const std::string& name) {
  for (const char* d : kOrderDescriptors)
    if (tembrix_env::same_name(name, d)) return true;
  return false;
}

bool is_geometry(const std::string& name) {
  for (const char* g : {"NAXIS", "NPIX", "START", "STEP"})
    if (tembrix_env::same_name(name, g)) return true;
  return false;
}

FrameDescriptor numbers(const std::string& name, char type, const std::vector<double>& values) {
  FrameDescriptor d;
  d.name = name;
  d.type = type;
  d.numbers = values;
  return d;
}

// Descriptors and cards that travel unchanged: everything but the
// geometry, the order descriptors and the coordinate cards.
void carry_over(const FrameDescription& from, FrameDescription& to) {
  for (const FrameDescriptor& d : from.descriptors)
    if (!is_geometry(d.name) && !is_order_descriptor(d.name)) to.descriptors.push_back(d);
  for (const std::string& card : from.header_cards)
    if (!tembrix_bridges::is_coordinate_card(card)) to.header_cards.push_back(card);
}

// The band to import, from 1; 0 after a refusal.
long long chosen_band(const CallWords& words, long long bands, const std::string& image, int* status) {
  const std::string command = "multispec import";
  if (!words.has("--band")) {
    if (bands == 1) return 1;
    *status = complain(command + ": " + image + " holds " + std::to_string(bands) + " bands (NAXIS3 = " +
                       std::to_string(bands) + "); choose one with --band N");
    return 0;
  }
  const std::string text = words.value("--band");
  double band = 0;
  if (!tembrix_bridges::read_decimal(text, band) || band != std::floor(band) || band < 1 || band > bands) {
    *status = complain(command + ": --band " + text + ": " + image + " has bands 1 to " + std::to_string(bands));
    return 0;
  }
  return static_cast<long long>(band);
}

int import_multispec(const std::vector<std::string>& args) {
  const std::string command = "multispec import";
  CallWords words;
  int status = 0;
  if (!split_words(args, {"-o", "--band"}, {}, command, words, &status)) return status;
  if (words.operands.size() != 1 || !words.has("-o")) return complain(command + ": give one image and -o FRAME");
  std::string target = tembrix_env::fits_path(words.value("-o"));
  if (same_existing_file(target, tembrix_env::fits_path(words.operands[0])))
    return complain(command + ": " + target + " is the image itself; name another frame");
  FrameDescription image = tembrix::describe_frame(words.operands[0]);
  std::size_t naxis = image.npix.size();
  if (naxis > 3)
    return complain(command + ": " + image.file + ": " + std::to_string(naxis) +
                    " axes; a multispec image has 1 to 3 (pixels, spectra, bands)");
  long long columns = image.npix[0], lines = naxis >= 2 ? image.npix[1] : 1, bands = naxis == 3 ? image.npix[2] : 1;
  long long band = chosen_band(words, bands, image.file, &status);
  if (band == 0) return status;
  std::vector<MultispecOrder> orders;
  try {
    orders = tembrix_bridges::read_multispec(image.header_cards, columns, lines, image.file);
  } catch (const BridgeError& e) {
    return complain(command + ": " + e.what());
  }
  for (std::size_t o = 0; o < orders.size(); ++o) {
    // The rules every program applies to an order frame.
    char fault[160];
    if (order_descriptor_fault(static_cast<int>(o + 1), orders[o].w1, static_cast<double>(orders[o].nw),
                               static_cast<int>(columns), orders[o].dw, fault, sizeof fault))
      return complain(command + ": " + image.file + ": spec" + std::to_string(o + 1) + ": " + fault);
  }
  std::vector<float> all = tembrix::read_pixels(words.operands[0]);
  std::size_t plane = static_cast<std::size_t>(columns * lines);
  std::vector<float> pixels(all.begin() + static_cast<std::ptrdiff_t>(plane * (band - 1)),
                            all.begin() + static_cast<std::ptrdiff_t>(plane * band));

  FrameDescription frame;
  frame.npix = {columns, lines};
  frame.start = {orders[0].w1, 1.0};
  frame.step = {orders[0].dw, 1.0};
  carry_over(image, frame);
  std::vector<double> wstart, nptot, aperture, beam, aplow, aphigh;
  for (const MultispecOrder& o : orders) {
    wstart.push_back(o.w1);
    nptot.push_back(static_cast<double>(o.nw));
    aperture.push_back(o.aperture);
    beam.push_back(o.beam);
    aplow.push_back(o.aplow);
    aphigh.push_back(o.aphigh);
  }
  frame.descriptors.push_back(numbers("WSTART", 'D', wstart));
  frame.descriptors.push_back(numbers("NPTOT", 'I', nptot));
  frame.descriptors.push_back(numbers("ORDER", 'I', beam));
  frame.descriptors.push_back(numbers("APERTURE", 'I', aperture));
  frame.descriptors.push_back(numbers("BEAM", 'I', beam));
  frame.descriptors.push_back(numbers("APLOW", 'D', aplow));
  frame.descriptors.push_back(numbers("APHIGH", 'D', aphigh));
  tembrix::write_frame(target, frame, pixels);
  std::printf("%s\n", visible(target + ": " + std::to_string(lines) + " orders of " + std::to_string(columns) +
                              " pixels, step " + tembrix_bridges::shortest_number(orders[0].dw) + " A, from " +
                              tembrix_bridges::shortest_number(orders[0].w1) + " A")
                          .c_str());
  return 0;
}

// The values of descriptor name, one per row; false (after a refusal in
// *why) when it is missing and required, or has another count.
bool per_row(const FrameDescription& frame, const std::string& name, long long rows, bool required,
             std::vector<double>& values, std::string* why) {
  for (const FrameDescriptor& d : frame.descriptors) {
    if (!tembrix_env::same_name(d.name, name)) continue;
    if (d.type == 'C' || static_cast<long long>(d.numbers.size()) != rows) {
      *why = name + " has " + (d.type == 'C' ? "characters" : std::to_string(d.numbers.size()) + " values") +
             " for " + std::to_string(rows) + " rows; only frames of one row per order can be exported";
      return false;
    }
    values = d.numbers;
    return true;
  }
  if (required) *why = "no descriptor " + name + ": not an echelle order frame";
  return !required;
}

int export_multispec(const std::vector<std::string>& args) {
  const std::string command = "multispec export";
  CallWords words;
  int status = 0;
  if (!split_words(args, {"-o"}, {}, command, words, &status)) return status;
  if (words.operands.size() != 1 || !words.has("-o")) return complain(command + ": give one frame and -o IMAGE");
  FrameDescription frame = tembrix::describe_frame(words.operands[0]);
  if (frame.npix.size() > 2)
    return complain(command + ": " + frame.file + ": " + std::to_string(frame.npix.size()) +
                    " axes; an order frame has 2");
  long long columns = frame.npix[0], rows = frame.npix.size() == 2 ? frame.npix[1] : 1;
  double step = frame.step[0];
  if (!std::isfinite(step)) return complain(command + ": " + frame.file + ": STEP(1) is not a finite number");
  // What multispec import would refuse is not written either.
  if (!(step > 0))
    return complain(command + ": " + frame.file + ": STEP(1) = " + tembrix_bridges::shortest_number(step) +
                    " is not above 0; an order's wavelengths must increase from pixel to pixel");
  std::vector<double> wstart, nptot, order, aperture, beam, aplow, aphigh;
  std::string why;
  if (!per_row(frame, "WSTART", rows, true, wstart, &why) || !per_row(frame, "NPTOT", rows, true, nptot, &why) ||
      !per_row(frame, "ORDER", rows, false, order, &why) || !per_row(frame, "APERTURE", rows, false, aperture, &why) ||
      !per_row(frame, "BEAM", rows, false, beam, &why) || !per_row(frame, "APLOW", rows, false, aplow, &why) ||
      !per_row(frame, "APHIGH", rows, false, aphigh, &why))
    return complain(command + ": " + frame.file + ": " + why);
  // The echelle orders number apertures and beams where the frame has no
  // IRAF numbers of its own.
  if (aperture.empty()) aperture = order;
  if (beam.empty()) beam = order;
  std::vector<MultispecOrder> orders(static_cast<std::size_t>(rows));
  for (std::size_t o = 0; o < orders.size(); ++o) {
    MultispecOrder& m = orders[o];
    // The rules every program applies to an order frame.
    char fault[160];
    if (order_descriptor_fault(static_cast<int>(o + 1), wstart[o], nptot[o], static_cast<int>(columns), step, fault,
                               sizeof fault))
      return complain(command + ": " + frame.file + ": " + fault);
    if (!(wstart[o] > 0))
      return complain(command + ": " + frame.file + ": WSTART(" + std::to_string(o + 1) + ") = " +
                      tembrix_bridges::shortest_number(wstart[o]) + " is not above 0, as every wavelength is");
    for (const std::vector<double>* numbers : {&aperture, &beam})
      if (!numbers->empty() && !((*numbers)[o] == std::floor((*numbers)[o]) && std::fabs((*numbers)[o]) < 2147483647.0))
        return complain(command + ": " + frame.file + ": " + (numbers == &aperture ? "APERTURE(" : "BEAM(") +
                        std::to_string(o + 1) + ") is not an integer");
    // Without the aperture descriptors and ORDER (a frame neither imported
    // from IRAF nor of the suite's programs), apertures and beams are
    // numbered by row; without APLOW and APHIGH the limits are 0.
    m.aperture = aperture.empty() ? static_cast<int>(o + 1) : static_cast<int>(aperture[o]);
    m.beam = beam.empty() ? static_cast<int>(o + 1) : static_cast<int>(beam[o]);
    m.w1 = wstart[o];
    m.dw = step;
    m.nw = static_cast<long long>(nptot[o]);
    m.aplow = aplow.empty() ? 0.0 : aplow[o];
    m.aphigh = aphigh.empty() ? 0.0 : aphigh[o];
  }
  FrameDescription image;
  image.npix = {columns, rows};
  image.start = {1.0, 1.0};
  image.step = {1.0, 1.0};
  carry_over(frame, image);
  try {
    for (const std::string& card : tembrix_bridges::multispec_cards(orders)) image.header_cards.push_back(card);
  } catch (const BridgeError& e) {
    return complain(command + ": " + frame.file + ": " + e.what());
  }
  std::vector<float> pixels = tembrix::read_pixels(words.operands[0]);
  std::string target = tembrix_env::fits_path(words.value("-o"));
  if (same_existing_file(target, frame.file))
    return complain(command + ": " + target + " is the frame itself; name another file");
  tembrix::write_frame(target, image, pixels);
  std::printf("%s\n", visible(target + ": " + std::to_string(rows) + " orders with multispec wavelengths").c_str());
  return 0;
}

}  // namespace

int multispec_command(const std::vector<std::string>& args) {
  if (args.empty()) return complain("multispec: import or export; tembrix --help tells how");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "import") return import_multispec(rest);
  if (args[0] == "export") return export_multispec(rest);
  return complain("multispec: unknown subcommand " + args[0] + "; import or export");
}
