// Descriptors: named values attached to a frame.
//
// Notes:
// 1. Numbers are kept as doubles with a type letter ('I', 'R', 'D'); every
//    int and float is exact as a double, so a descriptor reads back as it
//    was written.  A read converts to the requested type; an int read of a
//    value that is not a whole number in int range is refused.
// 2. Writing numbers of a wider type into an existing descriptor widens it
//    (I < R < D); narrower numbers are stored in its existing type.  A
//    character descriptor takes only characters, and numbers only numbers.
// 3. Copy mode 4 of a descriptor the source lacks does nothing: frames from
//    other tools often have no LHCUTS, CUNIT or IDENT.  Mode 3 takes every
//    descriptor and ordinary header card of the source that the target does
//    not have yet, so values the program wrote before it stay.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fitsio.h>

#include "env/frame_store.h"
#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

std::string descriptor_name(const char* descr) { return trim(descr != nullptr ? descr : ""); }

[[noreturn]] void descriptor_fail(const Frame& frame, const std::string& name, const std::string& what) {
  fail(frame.path, "descriptor " + name + ": " + what);
}

const Descriptor& existing(Frame& frame, const std::string& name) {
  const Descriptor* d = find_descriptor(frame, name);
  if (d == nullptr) descriptor_fail(frame, name, "missing");
  return *d;
}

Frame& writable_frame(int imno, const std::string& name) {
  Frame& frame = frame_of(imno);
  if (!frame.is_new) descriptor_fail(frame, name, "cannot write: the frame is open read only");
  return frame;
}

bool convert(double v, int& out) {
  if (v != std::floor(v) || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}
bool convert(double v, float& out) {
  out = static_cast<float>(v);
  return true;
}
bool convert(double v, double& out) {
  out = v;
  return true;
}

template <typename T>
int read_numbers(int imno, const char* descr, int felem, int maxvals, int* actvals, T* values, int* unit,
                 int* null) {
  Frame& frame = frame_of(imno);
  std::string name = descriptor_name(descr);
  const Descriptor& d = existing(frame, name);
  if (d.type == 'C') descriptor_fail(frame, name, "holds characters, not numbers");
  // A descriptor shorter than the request delivers what it has: callers
  // ask for as many values as they could use (one per row, say) and look
  // at *actvals.  Only a first element beyond its end is refused.
  const long long size = static_cast<long long>(d.numbers.size());
  if (felem < 1 || felem > size)
    descriptor_fail(frame, name, std::to_string(size) + " values, element " + std::to_string(felem) +
                                     " asked for");
  const int delivered = static_cast<int>(std::min<long long>(maxvals > 0 ? maxvals : 0, size - felem + 1));
  for (int i = 0; i < delivered; ++i) {
    double v = d.numbers[static_cast<std::size_t>(felem) - 1 + i];
    if (!convert(v, values[i]))
      descriptor_fail(frame, name, "element " + std::to_string(felem + i) + " is not an integer");
  }
  if (actvals != nullptr) *actvals = delivered;
  if (unit != nullptr) *unit = 0;
  if (null != nullptr) *null = 0;
  return 0;
}

int type_rank(char t) { return t == 'I' ? 0 : t == 'R' ? 1 : 2; }

template <typename T>
int write_numbers(int imno, const char* descr, const T* values, int felem, int nval, char type) {
  std::string name = descriptor_name(descr);
  Frame& frame = writable_frame(imno, name);
  if (name.empty()) fail(frame.path, "a descriptor needs a name");
  if (felem < 1) descriptor_fail(frame, name, "cannot write from element " + std::to_string(felem));
  if (nval <= 0) return 0;
  Descriptor* d = find_descriptor(frame, name);
  if (d == nullptr) {
    frame.descriptors.push_back(Descriptor{name, type, {}, ""});
    d = &frame.descriptors.back();
  }
  if (d->type == 'C') descriptor_fail(frame, name, "holds characters; cannot write numbers");
  if (type_rank(type) > type_rank(d->type)) d->type = type;
  std::size_t end = static_cast<std::size_t>(felem) - 1 + nval;
  if (d->numbers.size() < end) d->numbers.resize(end, 0.0);
  for (int i = 0; i < nval; ++i) {
    double v = static_cast<double>(values[i]);
    // Stored in the descriptor's own type: a double written into a float
    // descriptor reads back as that float.
    if (d->type == 'R') v = static_cast<float>(v);
    d->numbers[static_cast<std::size_t>(felem) - 1 + i] = v;
  }
  return 0;
}

// The number an ordinary header card holds: "KEY     =  value / comment".
bool card_number(const HeaderCard& card, double* value) {
  if (card.records.empty()) return false;
  const std::string& record = card.records[0];
  if (record.size() < 10 || record.compare(8, 2, "= ") != 0) return false;
  std::string text = record.substr(10);
  text = trim(text.substr(0, text.find('/')));
  // FITS writes exponents of doubles with D as well as E.
  std::replace(text.begin(), text.end(), 'D', 'E');
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

void copy_one(Frame& to, const Descriptor& d) {
  Descriptor* old = find_descriptor(to, d.name);
  if (old != nullptr)
    *old = d;
  else
    to.descriptors.push_back(d);
}

}  // namespace
}  // namespace tembrix_env

using namespace tembrix_env;

int tembrix_frame_card(int imno, const char* key_arg, const char* value) {
  const std::string key = upper(descriptor_name(key_arg));
  Frame& frame = writable_frame(imno, key);
  bool plain = !key.empty() && key.size() <= 8;
  for (char c : key) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!plain) fail(frame.path, "header card " + key + ": not a FITS keyword (1 to 8 of A-Z, 0-9, - and _)");
  const std::string text = value != nullptr ? value : "";
  for (char c : text)
    if (c < ' ' || c > '~') fail(frame.path, "header card " + key + ": the value holds a character outside printable ASCII");
  if (text.size() > 68) fail(frame.path, "header card " + key + ": a value of more than 68 characters");
  HeaderCard wanted{key, {}};
  if (is_reserved_card(wanted, 99) || key == "HISTORY" || key == "COMMENT" || is_header_descriptor(key))
    fail(frame.path, "header card " + key + ": the layer writes this card itself");
  // A FITS string: quotes doubled, at least eight characters inside.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  if (quoted.size() < 9) quoted.append(9 - quoted.size(), ' ');
  quoted += "'";
  char card[FLEN_CARD];
  int status = 0;
  fits_make_key(key.c_str(), const_cast<char*>(quoted.c_str()), nullptr, card, &status);
  if (status != 0) fail(frame.path, "header card " + key + ": cannot be formed");
  HeaderCard made{key, {card}};
  for (HeaderCard& c : frame.cards)
    if (c.key == key) {
      c = made;
      return 0;
    }
  frame.cards.push_back(made);
  return 0;
}

int tembrix_frame_copy_cards(int from, int to) {
  Frame& source = frame_of(from);
  Frame& target = frame_of(to);
  if (!target.is_new) fail(target.path, "cannot copy header cards: the frame is open read only");
  for (const HeaderCard& c : source.cards)
    if (find_card(target, c) == nullptr) target.cards.push_back(c);
  return 0;
}

int tembrix_frame_number(int imno, const char* name_arg, double* value) {
  Frame& frame = frame_of(imno);
  std::string name = descriptor_name(name_arg);
  if (const Descriptor* d = find_descriptor(frame, name)) {
    if (d->type == 'C' || d->numbers.empty()) return 0;
    *value = d->numbers[0];
    return 1;
  }
  HeaderCard wanted;
  wanted.key = upper(name);
  const HeaderCard* card = find_card(frame, wanted);
  return card != nullptr && card_number(*card, value) ? 1 : 0;
}

int SCDRDD(int imno, const char* descr, int felem, int maxvals, int* actvals, double* values, int* unit,
           int* null) {
  return read_numbers(imno, descr, felem, maxvals, actvals, values, unit, null);
}

int SCDRDR(int imno, const char* descr, int felem, int maxvals, int* actvals, float* values, int* unit,
           int* null) {
  return read_numbers(imno, descr, felem, maxvals, actvals, values, unit, null);
}

int SCDRDI(int imno, const char* descr, int felem, int maxvals, int* actvals, int* values, int* unit,
           int* null) {
  return read_numbers(imno, descr, felem, maxvals, actvals, values, unit, null);
}

int SCDRDC(int imno, const char* descr, int /*noelm*/, int felem, int maxvals, int* actvals, char* values,
           int* unit, int* null) {
  Frame& frame = frame_of(imno);
  std::string name = descriptor_name(descr);
  const Descriptor& d = existing(frame, name);
  if (d.type != 'C') descriptor_fail(frame, name, "holds numbers, not characters");
  if (felem < 1) descriptor_fail(frame, name, "cannot read from character " + std::to_string(felem));
  std::string part = static_cast<std::size_t>(felem) <= d.text.size() ? d.text.substr(felem - 1) : "";
  if (part.size() > static_cast<std::size_t>(maxvals > 0 ? maxvals : 0)) part.resize(maxvals > 0 ? maxvals : 0);
  std::memcpy(values, part.c_str(), part.size() + 1);
  if (actvals != nullptr) *actvals = static_cast<int>(part.size());
  if (unit != nullptr) *unit = 0;
  if (null != nullptr) *null = 0;
  return 0;
}

int SCDWRD(int imno, const char* descr, const double* values, int felem, int nval, int* /*unit*/) {
  return write_numbers(imno, descr, values, felem, nval, 'D');
}

int SCDWRR(int imno, const char* descr, const float* values, int felem, int nval, int* /*unit*/) {
  return write_numbers(imno, descr, values, felem, nval, 'R');
}

int SCDWRI(int imno, const char* descr, const int* values, int felem, int nval, int* /*unit*/) {
  return write_numbers(imno, descr, values, felem, nval, 'I');
}

int SCDWRC(int imno, const char* descr, int /*noelm*/, const char* values, int felem, int nval,
           int* /*unit*/) {
  std::string name = descriptor_name(descr);
  Frame& frame = writable_frame(imno, name);
  if (name.empty()) fail(frame.path, "a descriptor needs a name");
  if (felem < 1) descriptor_fail(frame, name, "cannot write from character " + std::to_string(felem));
  if (nval <= 0) return 0;
  std::string text(values, strnlen(values, static_cast<std::size_t>(nval)));
  Descriptor* d = find_descriptor(frame, name);
  if (d == nullptr) {
    frame.descriptors.push_back(Descriptor{name, 'C', {}, ""});
    d = &frame.descriptors.back();
  }
  if (d->type != 'C') descriptor_fail(frame, name, "holds numbers; cannot write characters");
  std::size_t at = static_cast<std::size_t>(felem) - 1;
  if (d->text.size() < at) d->text.resize(at, ' ');
  d->text.replace(at, std::min(text.size(), d->text.size() - at), text);
  return 0;
}

int SCDCOP(int from, int to, int mask, const char* dsc) {
  Frame& source = frame_of(from);
  Frame& target = frame_of(to);
  if (!target.is_new) fail(target.path, "cannot copy descriptors: the frame is open read only");
  if (mask == 4) {
    const Descriptor* d = find_descriptor(source, descriptor_name(dsc));
    if (d != nullptr) copy_one(target, *d);
  } else if (mask == 3) {
    for (const Descriptor& d : source.descriptors)
      if (find_descriptor(target, d.name) == nullptr) target.descriptors.push_back(d);
    for (const HeaderCard& c : source.cards)
      if (find_card(target, c) == nullptr) target.cards.push_back(c);
  } else {
    fail(target.path, "descriptor copy mode " + std::to_string(mask) + " not supported (3 or 4)");
  }
  return 0;
}
