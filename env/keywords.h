// The keyword reader's inner entry points: parsing a keyword text and
// reading values from it, each reporting a fault to its caller instead of
// ending the program.  SCKGETC, SCKRDI, SCKRDR and SCKRDD wrap them with the
// fatal-error path; the tembrix command and the fuzz target use them
// directly.  Not seen by the programs.
#pragma once

#include <string>
#include <unordered_map>

namespace tembrix_env {

// Where the lines of a keyword text came from, so that messages name the
// user's file and line, or the command line.
struct KeywordOrigin {
  std::string file;      // the file named in messages; "" when there is none
  long file_lines = -1;  // lines 1..file_lines are that file's, with its
                         // numbers; later lines were given on the command
                         // line.  -1: every line is the file's.
};

struct KeywordLine {
  std::string name;   // as written
  std::string value;  // comment removed, trimmed, quotes kept
  long line = 0;      // number in the text, from 1
};

struct KeywordSet {
  KeywordOrigin origin;
  // Upper-cased name -> the last line for that name.
  std::unordered_map<std::string, KeywordLine> by_name;
  // Upper-cased name -> the value a program declared for a keyword the
  // text leaves out (line 0).  Parsing a text keeps them.
  std::unordered_map<std::string, KeywordLine> defaults;
};

// A fault, written as "PROGRAM: subject: what".
struct KeywordError {
  std::string subject, what;
};

/*
 * parse_keyword_text: the keywords of a whole keyword text.
 *
 * Given:    text, the bytes of a keyword file (any bytes); origin, for
 *           messages.
 * Returned: true and set filled, or false and error (set then holds what
 *           came before the faulty line).
 *
 * Notes:
 *  1. A UTF-8 byte-order mark at the start is skipped.  Lines end at '\n';
 *     a '\r' before it is blank space.
 *  2. A line holding a NUL byte is refused: C strings would cut its value
 *     short without a word.
 *  3. Every line is checked here, also lines a later line replaces.
 */
bool parse_keyword_text(const std::string& text, const KeywordOrigin& origin, KeywordSet& set,
                        KeywordError& error);

// The whole contents of the file at path (a regular file, a pipe or
// /proc/self/fd/N) in text; false and a fault naming path when it cannot be
// read (a folder, for one).
bool read_keyword_bytes(const std::string& path, std::string& text, KeywordError& error);

// read_keyword_bytes, then parse_keyword_text.
bool load_keyword_file(const std::string& path, const KeywordOrigin& origin, KeywordSet& set,
                       KeywordError& error);

/*
 * keyword_numbers: maxvals values of keyword key from element felem on.
 *
 * Given:    set; key, matched without regard to case; felem >= 1; values
 *           with room for maxvals elements.
 * Returned: true and values[0..maxvals-1], or false and error (values then
 *           undefined).
 *
 * Notes:
 *  1. Values are separated by blanks or commas; a comma with no value
 *     before it, or a trailing one, is an empty element and refused, since
 *     skipping it would shift every later element.
 *  2. An int must be written as an integer; reals are converted by strtof
 *     or strtod, so that a float keyword is the correctly rounded float of
 *     its text.  Infinities and NaNs are refused.
 *  3. INPUTI, INPUTR, INPUTD and DEBUG read as zeros where absent or short;
 *     every other keyword must have felem - 1 + maxvals values.
 */
bool keyword_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                     int* values, KeywordError& error);
bool keyword_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                     float* values, KeywordError& error);
bool keyword_numbers(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                     double* values, KeywordError& error);

// keyword_text: the character value of key from character felem (>= 1)
// on, at most maxvals characters; one pair of surrounding double quotes is
// removed.  A longer value is a fault.
bool keyword_text(const KeywordSet& set, const std::string& key, int felem, int maxvals,
                  std::string& value, KeywordError& error);

// The value of TEMBRIX_KEYWORDS_ORIGIN for an origin: "LINES:FILE", LINES
// in decimal (see docs/formats.md); and back.  The reading gives false for
// a malformed text.
std::string keyword_origin_text(const KeywordOrigin& origin);
bool parse_keyword_origin(const std::string& text, KeywordOrigin& origin);

}  // namespace tembrix_env
