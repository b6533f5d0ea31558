// Damaged files for the tests of the readers: good frames and tables with
// one promise of their headers broken, each with the one-line message that
// refuses it (after "PROGRAM: FILE: ").  Shared by the layer's tests and
// the command's (tembrix show must refuse them alike).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace envtest {

struct DamageCase {
  const char* title;
  // Writes the damaged file into dir and returns its path.
  std::string (*make)(const std::string& dir);
  const char* message;  // after "PROGRAM: FILE: "
};

inline void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.title; }

// Every damage the readers refuse.
const std::vector<DamageCase>& damage_cases();

// A frame as the programs write one, with one descriptor (NPTOT, 3 ints),
// and a table of one double column x over 3 rows; each returns its path.
std::string good_frame(const std::string& dir);
std::string good_table(const std::string& dir);

// The file's bytes, and the bytes saved as the file.
std::string bytes_of(const std::string& path);
void save(const std::string& path, const std::string& bytes);
// Position of the card whose keyword is key, the first at or after from.
std::size_t card_position(const std::string& bytes, const std::string& key, std::size_t from = 0);
// The card at position at replaced by card, padded to 80 characters.
void replace_card(std::string& bytes, std::size_t at, const std::string& card);
// A label of n characters.
std::string long_unquoted(std::size_t n);

}  // namespace envtest
