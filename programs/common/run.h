/*
 * run.h -- the frame of every program's run: registration, the refusal of
 * input that cannot be used, and the keywords every program reads.
 */
#pragma once

#include "programs/common/keywords.h"

/* ------------------------------------------------------------- the run -- */

/* Registers the program with the environment, writes its name and a
   newline to standard output, and makes its declaration the one its
   keywords are read through (declare_keywords). */
void start_program(const struct ProgramDeclaration *program);

/*
 * refuse_input, refuse_input_status: end the program over input it cannot
 * use.
 *
 * Given:    input, the name of the keyword, frame or table at fault;
 *           reason_format and its arguments, as for printf; status, the
 *           exit status (refuse_input: 2).
 * Returned: never.  Standard error receives the one line
 *           "PROGRAM: INPUT: reason", and the program ends with that status
 *           through the environment, which leaves no output behind.
 */
[[noreturn]] void refuse_input(const char *input, const char *reason_format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void refuse_input_status(int status, const char *input, const char *reason_format, ...)
    __attribute__((format(printf, 3, 4)));

/* One lasting line (SCTPUT: standard output and the log), as printf
   composes it; at most 511 characters. */
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ------------------------------------------------------------- outputs -- */

/* A frame or table a program names in a keyword: the keyword, the name,
   and what the program does with it: 0 reads it, 1 writes it (a new
   file), 2 reads it and writes it back changed (a table given columns). */
struct FileKeyword {
  const char *key;
  const char *name;
  int output;
};

/*
 * refuse_shared_outputs: refuses, before any work, a run that could not
 * write its outputs: one that would write over one of its own inputs or
 * write one file twice, or an output whose place cannot take it.
 *
 * Given:    files[0..nfiles-1].
 * Returned: only when every output names a file of its own and can be
 *           written; otherwise the run is refused (refuse_input, the
 *           output's keyword) naming the other keyword and the name, or
 *           the name and the reason its place will not do.
 *
 * Notes:
 * 1. Names are compared as files (tembrix_same_file): "a", "a.fits" and
 *    "./a.fits" are one.
 * 2. An output that may replace an input (fluxapply's OUT_S = IN_S) is
 *    simply not listed with it.  A file read and written back (output 2)
 *    may be another keyword's input too: it only gains columns.
 * 3. Places are tested by tembrix_check_place, with the output's own
 *    mode: a new file's folder must exist and be writable; a file read and
 *    written back must exist, be plain FITS, and lie in a writable folder.
 *    Without this test a program would find out only at its end, after
 *    its work and after writing its other outputs.
 */
void refuse_shared_outputs(const struct FileKeyword *files, int nfiles);

/* ------------------------------------------------------------ keywords -- */

/* A name keyword and where its value goes: a frame, table or column name
   of at most 60 characters, terminated, in value[0..63]. */
struct NameKeyword {
  const char *key;
  char *value;
};

/* The parameter keywords, zero-based: inputi[0] is INPUTI(1). */
struct ParameterKeywords {
  int inputi[8];
  float inputr[8];
  double inputd[8];
  int debug;
};

/*
 * read_program_keywords: the keywords every program starts with.
 *
 * Given:    names[0..nnames-1], the program's name keywords in the order it
 *           reads them; INPUTI, INPUTR, INPUTD and DEBUG declared by the
 *           program (8, 8, 8 and 1 values).
 * Returned: each names[k].value filled; *params holds INPUTI(1..8),
 *           INPUTR(1..8), INPUTD(1..8) and DEBUG, read in that order after
 *           the names.
 *
 * Notes:
 * 1. A missing name keyword, or one longer than 60 characters, ends the
 *    program through the environment, naming the keyword.  The parameter
 *    keywords read as zeros where the keyword file lacks them.
 */
void read_program_keywords(const struct NameKeyword *names, int nnames,
                           struct ParameterKeywords *params);

