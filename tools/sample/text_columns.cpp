// Numbers of plain text tables (text_columns.h).
#include "tools/sample/text_columns.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

[[noreturn]] void refuse(const std::string& path, int line, const std::string& what) {
  throw std::runtime_error(path + ", line " + std::to_string(line) + ": " + what);
}

double parse_number(const std::string& word, const std::string& path, int line) {
  char* end = nullptr;
  // strtod sets errno only on a range error, so errno is cleared first; a stale ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const double value = std::strtod(word.c_str(), &end);
  // end at the start means no digits, a non-null end means trailing text such as "5000A", and
  // isfinite refuses "nan" and "inf", which strtod accepts.
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    refuse(path, line, "\"" + word + "\" is not a finite number");
  return value;
}

}  // namespace

std::vector<std::vector<double>> read_text_columns(const std::string& path, int ncolumns) {
  if (ncolumns < 1)
    throw std::invalid_argument("read_text_columns: ncolumns " + std::to_string(ncolumns) + " is below 1");
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  std::vector<std::vector<double>> rows;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    // Text from '#' on is dropped before splitting; with no '#', find gives npos and substr keeps
    // the whole line.
    std::istringstream words(text.substr(0, text.find('#')));
    std::vector<double> row;
    std::string word;
    // Reading stops after ncolumns words, so later words are never parsed, even if they are not
    // numbers.
    while (static_cast<int>(row.size()) < ncolumns && words >> word)
      row.push_back(parse_number(word, path, line));
    if (row.empty()) continue;
    if (static_cast<int>(row.size()) < ncolumns)
      refuse(path, line, std::to_string(row.size()) + " of " + std::to_string(ncolumns) + " numbers");
    rows.push_back(row);
  }
  // getline ends the loop at end of file or on failure alike; only bad() marks a real read error.
  if (in.bad()) throw std::runtime_error(path + ": read error");
  return rows;
}
