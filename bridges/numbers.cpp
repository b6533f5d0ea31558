// Numbers as text and back (numbers.h).
#include "bridges/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tembrix_bridges {
namespace {

bool reads_back(const char* text, double v, bool single) {
  double back = std::strtod(text, nullptr);
  return single ? static_cast<float>(back) == static_cast<float>(v) : back == v;
}

}  // namespace

bool decimal_form(const std::string& s) {
  std::string::size_type i = 0, n = s.size(), digits = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (i < n && s[i] == '.')
    for (++i; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::string::size_type exponent = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

std::string shortest_number(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char text[64];
  int digits = 1;
  for (; digits <= (single ? 9 : 17); ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (reads_back(text, v, single)) break;
  }
  double magnitude = std::fabs(v);
  if (std::strchr(text, 'e') != nullptr && magnitude >= 1e-4 && magnitude < 1e15) {
    // The same digits without the exponent; log10 may miss a power of ten
    // by one, so the plain form is kept only when it reads back.
    char plain[64];
    int decimals = std::max(0, digits - 1 - static_cast<int>(std::floor(std::log10(magnitude))));
    std::snprintf(plain, sizeof plain, "%.*f", decimals, v);
    if (reads_back(plain, v, single)) return plain;
  }
  return text;
}

bool read_decimal(const std::string& s, double& value) {
  if (!decimal_form(s)) return false;
  errno = 0;
  value = std::strtod(s.c_str(), nullptr);
  // Underflow keeps strtod's nearest value; only an overflow loses it.
  return !(errno == ERANGE && std::isinf(value));
}

}  // namespace tembrix_bridges
