// tembrix barycorr: the barycentric correction of a frame's radial
// velocities and the barycentric Julian date of its mid-exposure, from its
// header cards.
//
//   tembrix barycorr FRAME [--write] [--dut1 SECONDS] [--polar X,Y]
//
// Prints one line "BARYCORR <km/s> BJD_TDB <days>"; with --write the two
// values also become header cards of the frame, which is rewritten whole
// under a temporary name and then renamed, so that a failed write leaves
// it as it was.
//
// Notes:
// 1. Cards read: DATE-OBS (the start of the exposure, ISO 8601; a date
//    alone takes its time of day from TIME-OBS or UT), TIMESYS (UTC when
//    absent; TAI and TT are taken too), EXPTIME (seconds: mid-exposure is
//    DATE-OBS + EXPTIME / 2), RA and DEC (degrees as numbers, or
//    sexagesimal texts, RA in hours: '10:01:00.5', '-05 30 00'), EQUINOX
//    and RADESYS when present (J2000 and ICRS or FK5 only), and the site:
//    OBSGEO-X, OBSGEO-Y, OBSGEO-Z (geocentric, metres), else SITELAT,
//    SITELONG (east positive) and SITEELEV (metres above the WGS84
//    ellipsoid).
// 2. The target's coordinates are taken as ICRS at J2000 as they stand:
//    the cards carry no proper motion, parallax or radial velocity.
// 3. UT1 - UTC and polar motion are 0 unless --dut1 (seconds) and --polar
//    (x and y in arcseconds) give them; each changes the correction by at
//    most a few cm/s (UT1 - UTC stays within 0.9 s).
#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bridges/multispec_wcs.h"
#include "bridges/numbers.h"
#include "command/barycentric.h"
#include "command/launcher.h"
#include "env/inspect.h"

namespace {

using tembrix_bridges::card_value;
using tembrix_bridges::read_decimal;

// A card that is missing or does not parse: what to say about it.
struct CardFault {
  std::string what;
};

const std::vector<std::string>* cards_of_frame = nullptr;

bool has_card(const std::string& key) {
  std::string value;
  return card_value(*cards_of_frame, key, value);
}

std::string card_text(const std::string& key, const std::string& what) {
  std::string value;
  if (!card_value(*cards_of_frame, key, value)) throw CardFault{key + ": missing (" + what + ")"};
  return value;
}

// "KEY = 'value'" for a message.
std::string shown(const std::string& key, const std::string& value) { return key + " = '" + value + "'"; }

double card_number(const std::string& key, const std::string& what) {
  const std::string text = card_text(key, what);
  double v;
  if (!read_decimal(text, v) || !std::isfinite(v)) throw CardFault{shown(key, text) + ": not a number"};
  return v;
}

// ---- angles -------------------------------------------------------------

std::vector<std::string> split_sexagesimal(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == ':' || c == ' ') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// "dd:mm:ss.s", "dd mm ss.s" or "dd:mm.m", an optional sign in front:
// the value in units of its first part; false when text has another form.
bool read_sexagesimal(const std::string& text, double& value) {
  std::vector<std::string> parts = split_sexagesimal(text);
  if (parts.size() < 2 || parts.size() > 3) return false;
  bool negative = parts[0][0] == '-';
  if (parts[0][0] == '-' || parts[0][0] == '+') parts[0].erase(0, 1);
  double sum = 0, unit = 1;
  for (std::size_t i = 0; i < parts.size(); ++i, unit /= 60) {
    double v;
    if (parts[i].empty() || parts[i][0] == '-' || parts[i][0] == '+' || !read_decimal(parts[i], v)) return false;
    if (i > 0 && !(v < 60)) return false;
    sum += v * unit;
  }
  value = negative ? -sum : sum;
  return true;
}

// An angle card: a number in degrees, or a sexagesimal text in units of
// sexagesimal_unit degrees (15 for an RA in hours).  Radians.
double card_angle(const std::string& key, const std::string& what, double sexagesimal_unit, double low, double high,
                  const std::string& forms) {
  const std::string text = card_text(key, what);
  double degrees, v;
  if (read_decimal(text, v))
    degrees = v;
  else if (read_sexagesimal(text, v))
    degrees = v * sexagesimal_unit;
  else
    throw CardFault{shown(key, text) + ": not " + forms};
  if (!(degrees >= low && degrees <= high))
    throw CardFault{shown(key, text) + ": outside " + tembrix_bridges::shortest_number(low) + " to " +
                    tembrix_bridges::shortest_number(high) + " degrees"};
  return degrees * ERFA_DD2R;
}

// ---- the time -------------------------------------------------------------

struct CalendarTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
};

bool read_int_digits(const std::string& s, std::size_t at, std::size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "hh:mm:ss[.sss]" from text[at..]; false when it has another form.
bool read_time_of_day(const std::string& text, std::size_t at, CalendarTime& t) {
  if (text.size() < at + 8 || text[at + 2] != ':' || text[at + 5] != ':') return false;
  if (!read_int_digits(text, at, 2, t.hour) || !read_int_digits(text, at + 3, 2, t.minute)) return false;
  const std::string seconds = text.substr(at + 6);
  return seconds.size() >= 2 && seconds[0] != '+' && seconds[0] != '-' && read_decimal(seconds, t.second);
}

// "YYYY-MM-DD" and, after 'T', the time of day; *with_time tells which.
bool read_date(const std::string& text, CalendarTime& t, bool* with_time) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !read_int_digits(text, 0, 4, t.year) ||
      !read_int_digits(text, 5, 2, t.month) || !read_int_digits(text, 8, 2, t.day))
    return false;
  *with_time = text.size() > 10;
  return !*with_time || (text[10] == 'T' && read_time_of_day(text, 11, t));
}

// UTC of mid-exposure as a two-part Julian date.
void read_mid_exposure(double& utc1, double& utc2) {
  const std::string date = card_text("DATE-OBS", "the start of the exposure");
  CalendarTime t;
  bool with_time = false;
  if (!read_date(date, t, &with_time))
    throw CardFault{shown("DATE-OBS", date) + ": not a date and time of the form 2024-03-01T21:14:05.5"};
  if (!with_time) {
    const std::string key = has_card("TIME-OBS") || !has_card("UT") ? "TIME-OBS" : "UT";
    const std::string time = card_text(key, "DATE-OBS gives the date alone");
    if (!read_time_of_day(time, 0, t)) throw CardFault{shown(key, time) + ": not a time of the form 21:14:05.5"};
  }
  std::string scale = "UTC";
  if (has_card("TIMESYS")) scale = card_text("TIMESYS", "");
  if (scale != "UTC" && scale != "TAI" && scale != "TT")
    throw CardFault{shown("TIMESYS", scale) + ": only UTC, TAI and TT are known"};
  // ERFA takes earlier dates as UTC without leap seconds; UT1 needs UTC.
  if (t.year < 1960) throw CardFault{shown("DATE-OBS", date) + ": before 1960, when UTC begins"};
  double d1, d2, tai1, tai2;
  const int status = eraDtf2d(scale.c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second, &d1, &d2);
  if (status < 0 || status > 1) throw CardFault{shown("DATE-OBS", date) + ": no such date or time of day"};
  if (scale == "UTC") {
    eraUtctai(d1, d2, &tai1, &tai2);
  } else if (scale == "TT") {
    eraTttai(d1, d2, &tai1, &tai2);
  } else {
    tai1 = d1, tai2 = d2;
  }
  const double exptime = card_number("EXPTIME", "the exposure time, for mid-exposure");
  if (exptime < 0) throw CardFault{shown("EXPTIME", card_text("EXPTIME", "")) + ": below 0"};
  tai2 += exptime / 2 / ERFA_DAYSEC;
  eraTaiutc(tai1, tai2, &utc1, &utc2);
}

// ---- the target and the site ------------------------------------------------

void read_direction(double& ra, double& dec) {
  if (has_card("EQUINOX")) {
    const double equinox = card_number("EQUINOX", "");
    if (equinox != 2000) throw CardFault{shown("EQUINOX", card_text("EQUINOX", "")) + ": RA and DEC must be J2000 or ICRS"};
  }
  if (has_card("RADESYS")) {
    const std::string system = card_text("RADESYS", "");
    if (system != "ICRS" && system != "FK5")
      throw CardFault{shown("RADESYS", system) + ": RA and DEC must be ICRS or FK5 (J2000)"};
  }
  ra = card_angle("RA", "the target's right ascension", 15, 0, 360, "degrees or hours:minutes:seconds");
  if (ra == ERFA_D2PI) ra = 0;
  dec = card_angle("DEC", "the target's declination", 1, -90, 90, "degrees or degrees:minutes:seconds");
}

// The site as OBSGEO-X/Y/Z or SITELAT/SITELONG/SITEELEV; geocentric, metres.
void read_site(double site[3]) {
  const char* const geocentric[] = {"OBSGEO-X", "OBSGEO-Y", "OBSGEO-Z"};
  const char* const geodetic[] = {"SITELAT", "SITELONG", "SITEELEV"};
  auto given = [](const char* const keys[3]) { return has_card(keys[0]) || has_card(keys[1]) || has_card(keys[2]); };
  auto others = [](const char* const keys[3], int k) {
    return std::string(keys[(k + 1) % 3]) + " and " + keys[(k + 2) % 3];
  };
  if (given(geocentric)) {
    for (int k = 0; k < 3; ++k)
      site[k] = card_number(geocentric[k], others(geocentric, k) + " give the site in part");
    const double r = std::sqrt(site[0] * site[0] + site[1] * site[1] + site[2] * site[2]);
    // Between the deepest dry land and the highest summit, with room.
    if (!(r > 6.3e6 && r < 6.4e6)) {
      char distance[32];
      std::snprintf(distance, sizeof distance, "%.0f", r);
      throw CardFault{std::string("OBSGEO-X, OBSGEO-Y, OBSGEO-Z: ") + distance +
                      " m from the Earth's centre: not a site on the Earth (metres expected)"};
    }
    return;
  }
  if (!given(geodetic))
    throw CardFault{"no site: neither OBSGEO-X, OBSGEO-Y, OBSGEO-Z nor SITELAT, SITELONG, SITEELEV"};
  const double lat = card_angle(geodetic[0], others(geodetic, 0) + " give the site in part", 1, -90, 90,
                                "degrees or degrees:minutes:seconds");
  const double lon = card_angle(geodetic[1], others(geodetic, 1) + " give the site in part", 1, -360, 360,
                                "degrees or degrees:minutes:seconds");
  const double height = card_number(geodetic[2], others(geodetic, 2) + " give the site in part");
  if (!(height > -1000 && height < 10000))
    throw CardFault{shown("SITEELEV", card_text("SITEELEV", "")) + ": not a height on the Earth (metres expected)"};
  eraGd2gc(ERFA_WGS84, lon, lat, height, site);
}

// ---- options --------------------------------------------------------------

// --dut1 and --polar; false after a refusal in *status.
bool read_options(const CallWords& words, Observation& o, int* status) {
  const std::string command = "barycorr";
  if (words.has("--dut1")) {
    const std::string text = words.value("--dut1");
    if (!read_decimal(text, o.dut1) || !(std::fabs(o.dut1) <= 1.0)) {
      *status = complain(command + ": --dut1 " + text + ": UT1 - UTC in seconds, within 1 s of 0");
      return false;
    }
  }
  if (words.has("--polar")) {
    const std::string text = words.value("--polar");
    const std::string::size_type comma = text.find(',');
    double x = 0, y = 0;
    if (comma == std::string::npos || !read_decimal(text.substr(0, comma), x) ||
        !read_decimal(text.substr(comma + 1), y) || !(std::fabs(x) <= 1.0 && std::fabs(y) <= 1.0)) {
      *status = complain(command + ": --polar " + text + ": the pole's x,y in arcseconds, each within 1 of 0");
      return false;
    }
    o.xp = x * ERFA_DAS2R;
    o.yp = y * ERFA_DAS2R;
  }
  return true;
}

// ---- output ---------------------------------------------------------------

// BJD as "2459123.456789012": the whole day and the fraction, each exact
// before rounding to 1e-9 day (86 microseconds).
std::string julian_date_text(double d1, double d2) {
  double whole = std::floor(d1) + std::floor(d2);
  double fraction = (d1 - std::floor(d1)) + (d2 - std::floor(d2));
  whole += std::floor(fraction);
  fraction -= std::floor(fraction);
  long long nanodays = std::llround(fraction * 1e9);
  if (nanodays == 1000000000LL) {
    whole += 1;
    nanodays = 0;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.0f.%09lld", whole, nanodays);
  return text;
}

// A header card "KEY     = value / comment", value right-aligned to
// column 30 as FITS's fixed format has it.
std::string header_card(const std::string& key, const std::string& value, const std::string& comment) {
  char record[96];
  std::snprintf(record, sizeof record, "%-8s= %20s / %s", key.c_str(), value.c_str(), comment.c_str());
  return std::string(record).substr(0, 80);
}

// Replaces the card key in cards, or appends it.
void set_card(std::vector<std::string>& cards, const std::string& key, const std::string& record) {
  for (std::string& c : cards) {
    std::string k = c.substr(0, 8);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k == key) {
      c = record;
      return;
    }
  }
  cards.push_back(record);
}

}  // namespace

int barycorr_command(const std::vector<std::string>& args) {
  const std::string command = "barycorr";
  CallWords words;
  int status = 0;
  if (!split_words(args, {"--dut1", "--polar"}, {"--write"}, command, words, &status)) return status;
  if (words.operands.size() != 1) return complain(command + ": give one frame");
  Observation o;
  if (!read_options(words, o, &status)) return status;

  tembrix::FrameDescription frame = tembrix::describe_frame(words.operands[0]);
  if (words.has("--write") && frame.bitpix != -32)
    return complain(command + ": " + frame.file + ": BITPIX " + std::to_string(frame.bitpix) +
                    ": --write rewrites a frame's pixels as 32-bit floats, which would change these");
  Barycentric b;
  try {
    cards_of_frame = &frame.header_cards;
    read_mid_exposure(o.utc1, o.utc2);
    read_direction(o.ra, o.dec);
    read_site(o.site);
    b = barycentric_correction(o);
  } catch (const CardFault& e) {
    return complain(command + ": " + frame.file + ": " + e.what);
  } catch (const BarycentricError& e) {
    return complain(command + ": " + frame.file + ": DATE-OBS: " + e.what);
  }

  char velocity[32];
  std::snprintf(velocity, sizeof velocity, "%.6f", b.velocity / 1000.0);
  const std::string bjd = julian_date_text(b.bjd1, b.bjd2);
  if (words.has("--write")) {
    std::vector<float> pixels = tembrix::read_pixels(words.operands[0]);
    set_card(frame.header_cards, "BARYCORR",
             header_card("BARYCORR", velocity, "[km/s] barycentric correction, add to the RV"));
    set_card(frame.header_cards, "BJD_TDB",
             header_card("BJD_TDB", bjd, "[d] barycentric Julian date of mid-exposure"));
    tembrix::write_frame(frame.file, frame, pixels);
  }
  std::printf("BARYCORR %s BJD_TDB %s\n", velocity, bjd.c_str());
  return 0;
}
