// Reading a program's keywords through its declaration (keywords.h).
#include "programs/common/keywords.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "env/tembrix.h"

namespace {

// Set by declare_keywords. Every read and keyword_given looks keys up here, so any call made
// before declare_keywords ends with "not declared".
const ProgramDeclaration *declared = nullptr;

// Phrases for the fault messages. A value outside the enum falls through the switch and gets "?".
const char *kind_words(KeywordKind kind) {
  switch (kind) {
    case KEYWORD_NAME: return "a name";
    case KEYWORD_LABEL: return "a column label";
    case KEYWORD_WORD: return "a word";
    case KEYWORD_INT: return "integers";
    case KEYWORD_REAL: return "reals";
    case KEYWORD_DOUBLE: return "double reals";
  }
  return "?";
}

// A read the program itself got wrong: no user can mend it.
[[noreturn]] void program_fault(const char *key, const char *what) {
  // Standard output is flushed first so that what the program already printed comes out before the
  // message. The exit status is always 1.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: keyword %s: %s\n", declared != nullptr ? declared->name : "program", key, what);
  std::exit(1);
}

bool is_text(KeywordKind kind) { return kind == KEYWORD_NAME || kind == KEYWORD_LABEL || kind == KEYWORD_WORD; }

// The declaration of key, checked to be read by a call for one of kinds.
const KeywordDeclaration &declaration_of(const char *key, bool text, KeywordKind number_kind) {
  const KeywordDeclaration *d = declared != nullptr ? find_keyword_declaration(declared, key) : nullptr;
  if (d == nullptr) program_fault(key, "not declared");
  // A text read accepts any of the three text kinds, while a number read needs the exact kind. For
  // example, an INT keyword read with read_real_keyword gives "declared as integers, read as
  // reals".
  if (text ? !is_text(d->kind) : d->kind != number_kind) {
    char what[96];
    std::snprintf(what, sizeof what, "declared as %s, read as %s", kind_words(d->kind),
                  text ? "a text" : kind_words(number_kind));
    program_fault(key, what);
  }
  return *d;
}

}  // namespace

// This is a linear, case-blind search, and the first matching declaration wins when two have the
// same name.
const KeywordDeclaration *find_keyword_declaration(const ProgramDeclaration *program, const char *key) {
  for (int k = 0; k < program->nkeywords; ++k)
    if (strcasecmp(program->keywords[k].name, key) == 0) return &program->keywords[k];
  return nullptr;
}

// Some worked cases: k = 0 with absent null and value "1 1" gives "1 1"; k = 0 with both null
// gives "required"; k = 1 with absent null gives "".
const char *keyword_absent_text(const KeywordDeclaration *d, int k) {
  if (d->lines[k].absent != nullptr) return d->lines[k].absent;
  if (k > 0) return "";
  return d->value != nullptr ? d->value : "required";
}

// Only keywords with a non-null value are handed to the environment as defaults. The others must
// come from the user.
void declare_keywords(const ProgramDeclaration *program) {
  declared = program;
  for (int k = 0; k < program->nkeywords; ++k)
    if (program->keywords[k].value != nullptr)
      tembrix_keyword_default(program->keywords[k].name, program->keywords[k].value);
}

void read_name_keyword(const char *key, char *value) {
  declaration_of(key, true, KEYWORD_NAME);
  int count;
  // At most 60 characters are asked for whatever text kind is declared, and the declared count
  // plays no part here.
  SCKGETC(key, 1, 60, &count, value);
}

void read_int_keyword(const char *key, int *values) {
  const KeywordDeclaration &d = declaration_of(key, false, KEYWORD_INT);
  int count, unit, null;
  // The declared count sets how many values are read, so values must have room for d.count
  // elements.
  SCKRDI(key, 1, d.count, &count, values, &unit, &null);
}

void read_real_keyword(const char *key, float *values) {
  const KeywordDeclaration &d = declaration_of(key, false, KEYWORD_REAL);
  int count, unit, null;
  SCKRDR(key, 1, d.count, &count, values, &unit, &null);
}

void read_double_keyword(const char *key, double *values) {
  const KeywordDeclaration &d = declaration_of(key, false, KEYWORD_DOUBLE);
  int count, unit, null;
  SCKRDD(key, 1, d.count, &count, values, &unit, &null);
}

// Only the declaration is checked here, not its kind.
int keyword_given(const char *key) {
  if (declared == nullptr || find_keyword_declaration(declared, key) == nullptr) program_fault(key, "not declared");
  return tembrix_keyword_given(key);
}
