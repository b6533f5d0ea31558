/*
 * keywords.h -- each program declares the keywords it reads, once: what
 * each holds, how many values, its default, and one line of meaning per
 * keyword or per element.  The program reads its keywords through that
 * declaration; the tembrix command builds its registry, `tembrix help`,
 * the check of overrides and the guide's keyword tables from the same
 * declarations.
 *
 * A program's declaration lives in its folder, in keywords.cpp, as
 *
 *   const struct ProgramDeclaration NAME_declaration = {...};
 *
 * and the suite's list of programs (programs/CMakeLists.txt) collects
 * them.
 */
#pragma once

/* What a keyword holds. */
enum KeywordKind {
  KEYWORD_NAME,   /* a frame or table name, at most 60 characters */
  KEYWORD_LABEL,  /* a column label, at most 60 characters */
  KEYWORD_WORD,   /* one of a few words (METHOD = optimal), at most 60 characters */
  KEYWORD_INT,    /* count integers */
  KEYWORD_REAL,   /* count single-precision reals */
  KEYWORD_DOUBLE  /* count double-precision reals */
};

/*
 * One line of a keyword's documentation: the keyword's own line, or the
 * line of one or a few of its elements.
 *
 *   elements  "name", "label", "word" for a text; the element numbers
 *             the line speaks of ("1", "3, 4", "1, 2"), or "" for all
 *   meaning   what it is, in one line
 *   unit      its unit, or ""
 *   absent    what a keyword file that leaves it out gets ("required",
 *             "0: refused", ...); null: the declared default, or
 *             "required" when there is none
 */
struct KeywordLineDoc {
  const char *elements;
  const char *meaning;
  const char *unit;
  const char *absent;
};

/*
 * A keyword a program reads.
 *
 *   name      as in the keyword file (matched without regard to case)
 *   kind      what it holds
 *   count     values read (1 for the text kinds)
 *   value     the default, written as in a keyword file ("1 1",
 *             "optimal"); null: the keyword must be given.  INPUTI,
 *             INPUTR, INPUTD and DEBUG read as zeros where absent without
 *             a default of their own.
 *   lines     lines[0..nlines-1], the first the keyword's own
 */
struct KeywordDeclaration {
  const char *name;
  enum KeywordKind kind;
  int count;
  const char *value;
  const struct KeywordLineDoc *lines;
  int nlines;
};

/* A program of the suite: its name (the executable's), a one-line summary
   and its keywords[0..nkeywords-1] in the order the program reads them. */
struct ProgramDeclaration {
  const char *name;
  const char *summary;
  const struct KeywordDeclaration *keywords;
  int nkeywords;
};

/* An array and its length, as a declaration takes them:
   {"IN_S", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kSpectrumLines)}. */
#define WITH_COUNT(array) array, static_cast<int>(sizeof(array) / sizeof((array)[0]))

/* The suite's programs, suite_programs[0..suite_program_count-1], in the
   order of the suite's list (generated from programs/CMakeLists.txt). */
extern const struct ProgramDeclaration *const suite_programs[];
extern const int suite_program_count;

/* The declaration of key in program (without regard to case), or null. */
const struct KeywordDeclaration *find_keyword_declaration(const struct ProgramDeclaration *program,
                                                          const char *key);

/* What "absent" shows for line k of keyword d: its own text, else the
   default's value, else "required" (only the keyword's own line, k = 0;
   the further lines show "" then). */
const char *keyword_absent_text(const struct KeywordDeclaration *d, int k);

/*
 * declare_keywords: makes program's declaration the one the reads below
 * go through, and hands the environment every declared default.
 *
 * Given:    program, with start_program's registration already done.
 * Returned: nothing.
 */
void declare_keywords(const struct ProgramDeclaration *program);

/*
 * read_name_keyword, read_int_keyword, read_real_keyword,
 * read_double_keyword: one declared keyword.
 *
 * Given:    key, a keyword of the declared program, of the kind the call
 *           reads (the text kinds through read_name_keyword).
 * Returned: value[0..63], a terminated text of at most 60 characters; or
 *           values[0..count-1], count as declared.
 *
 * Notes:
 * 1. A keyword neither given nor defaulted, or one that does not parse,
 *    ends the program through the environment, naming the keyword and
 *    the file.
 * 2. A read of a keyword the program did not declare, or through the
 *    wrong call, is a fault of the program: it ends with status 1 and the
 *    message "PROGRAM: keyword KEY: not declared" (or "declared as ...").
 */
void read_name_keyword(const char *key, char *value);
void read_int_keyword(const char *key, int *values);
void read_real_keyword(const char *key, float *values);
void read_double_keyword(const char *key, double *values);

/* 1 when the user gave key (in the keyword file or on the command line),
   0 when it takes its default. */
int keyword_given(const char *key);
