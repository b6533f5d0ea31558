// Keywords: the program's parameters, read from a plain-text file.
//
// The file is TEMBRIX_KEYWORDS, else keywords.txt in the working directory.
// One keyword per line, NAME = values; '#' outside double quotes starts a
// comment; numbers are separated by blanks or commas; a character value is
// the rest of the line, trimmed, with one pair of surrounding double quotes
// removed.  Names match without regard to case; a later line for the same
// name replaces an earlier one.
//
// Notes:
// 1. The file is read whole at the first keyword request after SCSPRO and
//    kept as text; each request parses the value as the type it asks for,
//    since the file does not say which type a keyword has.
// 2. INPUTI, INPUTR, INPUTD and DEBUG are optional: absent, or shorter than
//    asked for, they deliver zeros.  Every other keyword must be there with
//    enough values.
// 3. Integers must be written as integers ("3", not "3.0"); reals are
//    converted by strtof or strtod, so that a single-precision keyword is
//    the correctly rounded float of its text.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "env/internal.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

struct Keyword {
  std::string name;
  std::string value;  // comment removed, trimmed, quotes kept
};

struct KeywordFile {
  bool loaded = false;
  std::string path;  // as named in messages
  std::vector<Keyword> keywords;
};

KeywordFile& keyword_file() {
  static KeywordFile* file = new KeywordFile();
  return *file;
}

std::string keyword_path() {
  const char* env = std::getenv("TEMBRIX_KEYWORDS");
  if (env != nullptr && *env != '\0') return env;
  // The absolute path tells the user where the file was looked for.
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) != nullptr) return std::string(cwd.data()) + "/keywords.txt";
  return "keywords.txt";
}

std::string without_comment(const std::string& line) {
  bool quoted = false;
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

void load(KeywordFile& file) {
  file.path = keyword_path();
  file.keywords.clear();
  std::ifstream in(file.path);
  if (!in) fail(file.path, "cannot read the keyword file: " + errno_text());
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string text = trim(without_comment(line));
    if (text.empty()) continue;
    std::string::size_type eq = text.find('=');
    std::string name = eq == std::string::npos ? "" : trim(text.substr(0, eq));
    if (name.empty() || name.find_first_of(" \t") != std::string::npos)
      fail(file.path, "line " + std::to_string(number) + ": expected NAME = value");
    Keyword k{name, trim(text.substr(eq + 1))};
    bool replaced = false;
    for (Keyword& old : file.keywords)
      if (same_name(old.name, name)) {
        old = k;
        replaced = true;
      }
    if (!replaced) file.keywords.push_back(k);
  }
  file.loaded = true;
}

bool optional_keyword(const std::string& key) {
  return same_name(key, "INPUTI") || same_name(key, "INPUTR") || same_name(key, "INPUTD") ||
         same_name(key, "DEBUG");
}

// The keyword's text, or null when the file does not have it.
const Keyword* find(const std::string& key) {
  KeywordFile& file = keyword_file();
  if (!file.loaded || file.path != keyword_path()) load(file);
  for (const Keyword& k : file.keywords)
    if (same_name(k.name, key)) return &k;
  return nullptr;
}

[[noreturn]] void keyword_fail(const std::string& key, const std::string& what) {
  fail("keyword " + key, what + " in " + keyword_file().path);
}

std::vector<std::string> split_numbers(const std::string& text) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  return tokens;
}

bool parse(const std::string& s, int& v) {
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

bool parse(const std::string& s, float& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtof(s.c_str(), &end);
  return *end == '\0' && !(errno == ERANGE && std::isinf(v));
}

bool parse(const std::string& s, double& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && !(errno == ERANGE && std::isinf(v));
}

const char* type_words(int*) { return "an integer"; }
const char* type_words(float*) { return "a real number"; }
const char* type_words(double*) { return "a real number"; }

// Shared by SCKRDI, SCKRDR and SCKRDD.
template <typename T>
int read_numbers(const char* key_arg, int felem, int maxvals, int* actvals, T* values, int* unit,
                 int* null) {
  std::string key = trim(key_arg != nullptr ? key_arg : "");
  if (unit != nullptr) *unit = 0;
  if (null != nullptr) *null = 0;
  if (felem < 1) keyword_fail(key, "first element " + std::to_string(felem) + " asked for");
  const Keyword* k = find(key);
  bool optional = optional_keyword(key);
  if (k == nullptr && !optional) keyword_fail(key, "missing");
  std::vector<std::string> tokens = k != nullptr ? split_numbers(k->value) : std::vector<std::string>();
  std::vector<T> parsed(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (!parse(tokens[i], parsed[i]))
      keyword_fail(key, "\"" + tokens[i] + "\" is not " + type_words(values));
  long needed = static_cast<long>(felem) - 1 + (maxvals > 0 ? maxvals : 0);
  if (!optional && needed > static_cast<long>(parsed.size()))
    keyword_fail(key, std::to_string(parsed.size()) + (parsed.size() == 1 ? " value" : " values") +
                          ", " + std::to_string(needed) + " needed");
  int delivered = 0;
  for (int i = 0; i < maxvals; ++i) {
    std::size_t index = static_cast<std::size_t>(felem) - 1 + i;
    values[i] = index < parsed.size() ? parsed[index] : T(0);
    ++delivered;
  }
  if (actvals != nullptr) *actvals = delivered;
  return 0;
}

std::string character_value(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') return raw.substr(1, raw.size() - 2);
  return raw;
}

}  // namespace

void forget_keywords() { keyword_file().loaded = false; }

}  // namespace tembrix_env

using namespace tembrix_env;

int SCKGETC(const char* key_arg, int felem, int maxvals, int* actvals, char* values) {
  std::string key = trim(key_arg != nullptr ? key_arg : "");
  if (felem < 1) keyword_fail(key, "first character " + std::to_string(felem) + " asked for");
  const Keyword* k = find(key);
  if (k == nullptr) keyword_fail(key, "missing");
  std::string value = character_value(k->value);
  std::string part = static_cast<std::size_t>(felem) <= value.size() ? value.substr(felem - 1) : "";
  if (maxvals < 0) maxvals = 0;
  if (part.size() > static_cast<std::size_t>(maxvals))
    keyword_fail(key, "value of " + std::to_string(part.size()) + " characters, at most " +
                          std::to_string(maxvals) + " allowed");
  std::memcpy(values, part.c_str(), part.size() + 1);
  if (actvals != nullptr) *actvals = static_cast<int>(part.size());
  return 0;
}

int SCKRDI(const char* key, int felem, int maxvals, int* actvals, int* values, int* unit, int* null) {
  return read_numbers(key, felem, maxvals, actvals, values, unit, null);
}

int SCKRDR(const char* key, int felem, int maxvals, int* actvals, float* values, int* unit,
           int* null) {
  return read_numbers(key, felem, maxvals, actvals, values, unit, null);
}

int SCKRDD(const char* key, int felem, int maxvals, int* actvals, double* values, int* unit,
           int* null) {
  return read_numbers(key, felem, maxvals, actvals, values, unit, null);
}
