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
//    kept as text, one entry per name in a hash map; each request parses
//    the value as the type it asks for, since the file does not say which
//    type a keyword has.
// 2. INPUTI, INPUTR, INPUTD and DEBUG are optional: absent, or shorter than
//    asked for, they deliver zeros.  Every other keyword must be there with
//    enough values.
// 3. Messages name the file and line of the keyword.  When tembrix run
//    passes a merged copy, TEMBRIX_KEYWORDS_ORIGIN says which user file its
//    first lines are and that the rest came from the command line, so that
//    the copy itself is never named.
// 4. The readers below report faults to their caller; the SCK* operations
//    at the end turn a fault into the fatal-error path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "env/internal.h"
#include "env/keywords.h"
#include "env/tembrix.h"

namespace tembrix_env {
namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// A part text[begin, end) of the keyword text: lines are taken apart in
// place, without copies.
struct Span {
  std::size_t begin, end;
};

// The blank space trim() removes.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Span trimmed(const std::string& text, Span s) {
  while (s.begin < s.end && blank(text[s.begin])) ++s.begin;
  while (s.end > s.begin && blank(text[s.end - 1])) --s.end;
  return s;
}

// The line up to a '#' outside double quotes.
Span before_comment(const std::string& text, Span line) {
  bool quoted = false;
  for (std::size_t i = line.begin; i < line.end; ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '#' && !quoted) return {line.begin, i};
  }
  return line;
}

bool holds(const std::string& text, Span s, char c) {
  return std::memchr(text.data() + s.begin, c, s.end - s.begin) != nullptr;
}

bool from_command_line(const KeywordOrigin& origin, long line) {
  return origin.file_lines >= 0 && line > origin.file_lines;
}

// "in FILE, line N", "on the command line" or "in its default", for a
// keyword's messages.
std::string place_of(const KeywordOrigin& origin, long line) {
  if (line == 0) return "in its default";
  if (from_command_line(origin, line)) return "on the command line";
  return "in " + origin.file + ", line " + std::to_string(line);
}

// Subject and start of a message about line number line of the text.
KeywordError line_fault(const KeywordOrigin& origin, long line, const std::string& what) {
  if (from_command_line(origin, line)) return {"command line", what};
  return {origin.file, "line " + std::to_string(line) + ": " + what};
}

bool parse_line(const std::string& text, Span line, long number, KeywordSet& set, KeywordError& error) {
  if (holds(text, line, '\0')) {
    error = line_fault(set.origin, number, "contains a NUL byte");
    return false;
  }
  Span content = trimmed(text, before_comment(text, line));
  if (content.begin == content.end) return true;
  std::size_t eq = text.find('=', content.begin);
  Span name = eq < content.end ? trimmed(text, Span{content.begin, eq}) : Span{0, 0};
  if (name.begin == name.end || holds(text, name, ' ') || holds(text, name, '\t')) {
    error = line_fault(set.origin, number, "expected NAME = value");
    return false;
  }
  // A later line replaces the entry: "a later line wins".
  std::string name_text = text.substr(name.begin, name.end - name.begin);
  Span value = trimmed(text, Span{eq + 1, content.end});
  KeywordLine& entry = set.by_name[upper(name_text)];
  entry.name = std::move(name_text);
  entry.value.assign(text, value.begin, value.end - value.begin);
  entry.line = number;
  return true;
}

bool optional_keyword(const std::string& key) {
  return same_name(key, "INPUTI") || same_name(key, "INPUTR") || same_name(key, "INPUTD") ||
         same_name(key, "DEBUG");
}

// The line for key: the text's, else the program's default, else null.
const KeywordLine* find_line(const KeywordSet& set, const std::string& key) {
  const std::string name = upper(key);
  auto it = set.by_name.find(name);
  if (it != set.by_name.end()) return &it->second;
  auto d = set.defaults.find(name);
  return d == set.defaults.end() ? nullptr : &d->second;
}

KeywordError missing(const KeywordSet& set, const std::string& key) {
  const KeywordOrigin& origin = set.origin;
  if (origin.file.empty() && origin.file_lines >= 0)
    return {"keyword " + key, "missing: no keyword file, and not given on the command line"};
  return {"keyword " + key, "missing in " + origin.file};
}

KeywordError value_fault(const KeywordSet& set, const KeywordLine& k, const std::string& key,
                         const std::string& what) {
  return {"keyword " + key, what + " " + place_of(set.origin, k.line)};
}

// The number fields of a value.  Blanks and commas separate them; a comma
// with no field since the previous one (or the start), or a last comma with
// none after it, leaves an empty field whose element number goes to
// *empty_element.
bool split_numbers(const std::string& text, std::vector<std::string>& fields, int* empty_element) {
  fields.clear();
  std::string field;
  std::size_t fields_at_comma = 0;
  bool comma_seen = false;
  for (char c : text + " ") {
    if (c != ' ' && c != '\t' && c != ',') {
      field += c;
      continue;
    }
    if (!field.empty()) fields.push_back(field);
    field.clear();
    if (c != ',') continue;
    if (fields.size() == fields_at_comma) {
      *empty_element = static_cast<int>(fields.size()) + 1;
      return false;
    }
    fields_at_comma = fields.size();
    comma_seen = true;
  }
  if (comma_seen && fields.size() == fields_at_comma) {
    *empty_element = static_cast<int>(fields.size()) + 1;
    return false;
  }
  return true;
}

bool parse_number(const std::string& s, int& v) {
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

bool parse_number(const std::string& s, float& v) {
  char* end = nullptr;
  v = std::strtof(s.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

bool parse_number(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

const char* type_words(int*) { return "an integer"; }
const char* type_words(float*) { return "a real number"; }
const char* type_words(double*) { return "a real number"; }

// Shared by the int, float and double readers.
template <typename T>
bool read_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals, T* values,
                  KeywordError& error) {
  const KeywordLine* k = find_line(set, key);
  bool optional = optional_keyword(key);
  if (felem < 1) {
    error = {"keyword " + key, "first element " + std::to_string(felem) + " asked for"};
    return false;
  }
  if (k == nullptr && !optional) {
    error = missing(set, key);
    return false;
  }
  std::vector<std::string> fields;
  int empty_element = 0;
  if (k != nullptr && !split_numbers(k->value, fields, &empty_element)) {
    error = value_fault(set, *k, key, "element " + std::to_string(empty_element) + " is empty");
    return false;
  }
  std::vector<T> parsed(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!parse_number(fields[i], parsed[i])) {
      error = value_fault(set, *k, key, "\"" + fields[i] + "\" is not " + type_words(values));
      return false;
    }
  long needed = static_cast<long>(felem) - 1 + (maxvals > 0 ? maxvals : 0);
  if (!optional && needed > static_cast<long>(parsed.size())) {
    std::string count = std::to_string(parsed.size()) + (parsed.size() == 1 ? " value" : " values");
    error = value_fault(set, *k, key, count + ", " + std::to_string(needed) + " needed");
    return false;
  }
  for (int i = 0; i < maxvals; ++i) {
    std::size_t index = static_cast<std::size_t>(felem) - 1 + static_cast<std::size_t>(i);
    values[i] = index < parsed.size() ? parsed[index] : T(0);
  }
  return true;
}

std::string character_value(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') return raw.substr(1, raw.size() - 2);
  return raw;
}

}  // namespace

bool parse_keyword_text(const std::string& text, const KeywordOrigin& origin, KeywordSet& set,
                        KeywordError& error) {
  set.origin = origin;
  set.by_name.clear();
  std::string::size_type start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  long number = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!parse_line(text, Span{start, end}, ++number, set, error)) return false;
    start = end + 1;
  }
  return true;
}

bool read_keyword_bytes(const std::string& path, std::string& text, KeywordError& error) {
  text.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool failed = fd < 0;
  char buf[65536];
  while (!failed) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (failed) error = {path, "cannot read the keyword file: " + errno_text()};
  if (fd >= 0) close(fd);
  return !failed;
}

bool load_keyword_file(const std::string& path, const KeywordOrigin& origin, KeywordSet& set,
                       KeywordError& error) {
  std::string text;
  return read_keyword_bytes(path, text, error) && parse_keyword_text(text, origin, set, error);
}

bool keyword_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                     int* values, KeywordError& error) {
  return read_numbers(set, key, felem, maxvals, values, error);
}

bool keyword_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                     float* values, KeywordError& error) {
  return read_numbers(set, key, felem, maxvals, values, error);
}

bool keyword_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                     double* values, KeywordError& error) {
  return read_numbers(set, key, felem, maxvals, values, error);
}

bool keyword_text(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                  std::string& value, KeywordError& error) {
  if (felem < 1) {
    error = {"keyword " + key, "first character " + std::to_string(felem) + " asked for"};
    return false;
  }
  const KeywordLine* k = find_line(set, key);
  if (k == nullptr) {
    error = missing(set, key);
    return false;
  }
  std::string whole = character_value(k->value);
  value = static_cast<std::size_t>(felem) <= whole.size() ? whole.substr(felem - 1) : "";
  if (maxvals < 0) maxvals = 0;
  if (value.size() > static_cast<std::size_t>(maxvals)) {
    error = value_fault(set, *k, key,
                        "value of " + std::to_string(value.size()) + " characters, at most " +
                            std::to_string(maxvals) + " allowed");
    return false;
  }
  return true;
}

std::string keyword_origin_text(const KeywordOrigin& origin) {
  return std::to_string(origin.file_lines) + ":" + origin.file;
}

bool parse_keyword_origin(const std::string& text, KeywordOrigin& origin) {
  std::string::size_type colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 18) return false;
  long lines = 0;
  for (std::string::size_type i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    lines = lines * 10 + (text[i] - '0');
  }
  origin.file = text.substr(colon + 1);
  origin.file_lines = lines;
  // Lines from a file need a file to name.
  return !(origin.file.empty() && lines > 0);
}

namespace {

struct KeywordState {
  bool loaded = false;
  std::string path, origin_text;  // what the keywords were loaded from
  KeywordSet set;
};

KeywordState& keyword_state() {
  static KeywordState* state = new KeywordState();
  return *state;
}

std::string keyword_path() {
  const char* env = std::getenv("TEMBRIX_KEYWORDS");
  if (env != nullptr && *env != '\0') return env;
  // The absolute path tells the user where the file was looked for.
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) != nullptr) return std::string(cwd.data()) + "/keywords.txt";
  return "keywords.txt";
}

std::string origin_variable() {
  const char* env = std::getenv("TEMBRIX_KEYWORDS_ORIGIN");
  return env != nullptr ? env : "";
}

// The keywords of this run, loaded when first asked for (again when the
// file named has changed since).
const KeywordSet& keywords() {
  KeywordState& state = keyword_state();
  std::string path = keyword_path(), origin_text = origin_variable();
  if (state.loaded && state.path == path && state.origin_text == origin_text) return state.set;
  KeywordOrigin origin;
  // Without a sound origin the file names itself.
  if (origin_text.empty() || !parse_keyword_origin(origin_text, origin)) origin = KeywordOrigin{path, -1};
  KeywordError error;
  if (!load_keyword_file(path, origin, state.set, error)) fail(error.subject, error.what);
  state.loaded = true;
  state.path = path;
  state.origin_text = origin_text;
  return state.set;
}

template <typename T>
int read_keyword(const char* key_arg, int felem, int maxvals, int* actvals, T* values, int* unit,
                 int* null) {
  std::string key = trim(key_arg != nullptr ? key_arg : "");
  if (unit != nullptr) *unit = 0;
  if (null != nullptr) *null = 0;
  KeywordError error;
  if (!keyword_numbers(keywords(), key, felem, maxvals, values, error)) fail(error.subject, error.what);
  if (actvals != nullptr) *actvals = maxvals > 0 ? maxvals : 0;
  return 0;
}

}  // namespace

std::string keyword_source() {
  const KeywordState& state = keyword_state();
  if (!state.loaded) return "";
  const KeywordOrigin& origin = state.set.origin;
  long last = 0;
  for (const auto& entry : state.set.by_name) last = std::max(last, entry.second.line);
  const bool overrides = from_command_line(origin, last);
  if (origin.file.empty()) return "the command line";
  return origin.file + (overrides ? " and the command line" : "");
}

void forget_keywords() {
  keyword_state().loaded = false;
  keyword_state().set.defaults.clear();
}

}  // namespace tembrix_env

using namespace tembrix_env;

int SCKGETC(const char* key_arg, int felem, int maxvals, int* actvals, char* values) {
  std::string key = trim(key_arg != nullptr ? key_arg : "");
  std::string value;
  KeywordError error;
  if (!keyword_text(keywords(), key, felem, maxvals, value, error)) fail(error.subject, error.what);
  std::memcpy(values, value.c_str(), value.size() + 1);
  if (actvals != nullptr) *actvals = static_cast<int>(value.size());
  return 0;
}

int tembrix_keyword_default(const char* key_arg, const char* value) {
  std::string key = trim(key_arg != nullptr ? key_arg : "");
  KeywordLine& line = keyword_state().set.defaults[upper(key)];
  line.name = key;
  line.value = trim(value != nullptr ? value : "");
  line.line = 0;
  return 0;
}

int tembrix_keyword_given(const char* key_arg) {
  std::string key = trim(key_arg != nullptr ? key_arg : "");
  return keywords().by_name.count(upper(key)) > 0 ? 1 : 0;
}

int SCKRDI(const char* key, int felem, int maxvals, int* actvals, int* values, int* unit, int* null) {
  return read_keyword(key, felem, maxvals, actvals, values, unit, null);
}

int SCKRDR(const char* key, int felem, int maxvals, int* actvals, float* values, int* unit,
           int* null) {
  return read_keyword(key, felem, maxvals, actvals, values, unit, null);
}

int SCKRDD(const char* key, int felem, int maxvals, int* actvals, double* values, int* unit,
           int* null) {
  return read_keyword(key, felem, maxvals, actvals, values, unit, null);
}
