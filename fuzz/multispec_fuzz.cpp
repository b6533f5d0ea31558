// Fuzz target: IRAF multispec header cards from bytes, one card a line
// (80 characters at most; NAXIS1 and NAXIS2 among them give the image's
// size, else 100 x 1), read as `tembrix multispec import` reads them.
// Orders that are read must come back bit for bit from the cards that
// `multispec export` writes for them.
//
// A refusal (BridgeError) ends the input; a crash, a sanitizer report or
// orders that do not come back are a fault to fix.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridges/bridge_error.h"
#include "bridges/multispec_wcs.h"
#include "bridges/numbers.h"

namespace {

using tembrix_bridges::MultispecOrder;

const long long kMostColumns = 1000000, kMostLines = 2000;

std::vector<std::string> records_of(const uint8_t* data, size_t size) {
  std::vector<std::string> records;
  std::string all(reinterpret_cast<const char*>(data), size);
  for (std::string::size_type pos = 0; pos < all.size();) {
    std::string::size_type end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    records.push_back(all.substr(pos, std::min<std::string::size_type>(end - pos, 80)));
    pos = end + 1;
  }
  return records;
}

// The value of the card key as a whole number in 1..most, else fallback.
long long axis(const std::vector<std::string>& records, const char* key, long long fallback, long long most) {
  std::string text;
  double v = 0;
  if (!tembrix_bridges::card_value(records, key, text) || !tembrix_bridges::read_decimal(text, v) ||
      v != std::floor(v) || v < 1 || v > static_cast<double>(most))
    return fallback;
  return static_cast<long long>(v);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_order(const MultispecOrder& a, const MultispecOrder& b) {
  return a.aperture == b.aperture && a.beam == b.beam && same_bits(a.w1, b.w1) && same_bits(a.dw, b.dw) &&
         a.nw == b.nw && same_bits(a.aplow, b.aplow) && same_bits(a.aphigh, b.aphigh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> records = records_of(data, size);
  for (const std::string& r : records) tembrix_bridges::is_coordinate_card(r);
  long long columns = axis(records, "NAXIS1", 100, kMostColumns), lines = axis(records, "NAXIS2", 1, kMostLines);
  std::vector<MultispecOrder> orders;
  std::vector<std::string> cards;
  try {
    orders = tembrix_bridges::read_multispec(records, columns, lines, "fuzz.fits");
    cards = tembrix_bridges::multispec_cards(orders);
  } catch (const tembrix_bridges::BridgeError&) {
    return 0;
  }
  // FITS does not keep a card's trailing blanks.
  for (std::string& c : cards) c.erase(c.find_last_not_of(' ') + 1);
  std::vector<MultispecOrder> back;
  try {
    back = tembrix_bridges::read_multispec(cards, columns, lines, "export.fits");
  } catch (const tembrix_bridges::BridgeError& e) {
    std::fprintf(stderr, "multispec_fuzz: the exported cards are refused: %s\n", e.what());
    std::abort();
  }
  if (back.size() != orders.size()) std::abort();
  for (std::size_t o = 0; o < orders.size(); ++o)
    if (!same_order(orders[o], back[o])) {
      std::fprintf(stderr, "multispec_fuzz: spec%zu does not come back\n", o + 1);
      std::abort();
    }
  return 0;
}
