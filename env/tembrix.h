/*
 * tembrix.h -- the environment as the reduction programs see it.
 *
 * Keywords, frames with descriptors, tables, terminal output and memory,
 * stored in plain files: keywords in a text file, frames and tables in FITS
 * (docs/formats.md gives the layout).  Every operation returns a status;
 * 0 means success.  An operation that cannot do its job (a frame that does
 * not exist, a missing keyword or descriptor, an unreadable file, a full
 * disk, a file whose header promises more than it holds, ...) does not
 * return: it writes one line naming the file and the fault to standard
 * error and ends the program with exit status 2.  The exceptions are
 * stated per operation (TCTINI reports a failed creation through its
 * status, TCCSER answers -1 for a missing column).
 *
 * Outputs are all or nothing.  Between SCSPRO and SCSEPI (a registered
 * run), a new or changed frame or table is written completely under a
 * temporary name when it is closed (every write checked: a full disk is
 * fatal), and waits there: SCSEPI moves every waiting output into place
 * together, through a commit journal that the next run in the folder
 * completes should the process die between two renames.  SCETER, a fatal
 * error, the toolkit's exit(1), any other exit(), and every signal that
 * ends a process and can be caught remove them, so the run leaves none of
 * its outputs and its inputs as they were; temporaries of a process killed
 * outright are removed by the next run that writes into their folder.
 * Within the run a waiting output is what its name stands for: opening it
 * again reads the waiting version.  Outside a registered run (tools and
 * test fixtures that never call SCSPRO, or after SCSEPI) a close moves its
 * output into place at once.
 *
 * Numeric codes shared by frames and tables:
 *   data types   4 = 32-bit integer, 10 = single float, 18 = double
 *   frame modes  0 = read only, 1 = new frame
 *   table modes  0 = read only, 2 = read and write
 *   frame type   1 = image
 *
 * Pixel positions are one-based and linear over the whole frame, row after
 * row.  Keyword and descriptor elements are one-based.
 *
 * Tools and tests that want a whole frame description or a whole table at
 * once (typed columns, texts included) use env/inspect.h.
 */
#pragma once

#include <cstddef>

/* ---------------------------------------------------------------- run -- */

/* Registers the program and starts a run; always the first call.  The
   name heads every fatal message ("PROGRAM: FILE: what is wrong"); the
   keyword file is read afresh at the next keyword request.  Outputs still
   waiting from an earlier registration that never reached SCSEPI are
   dropped. */
int SCSPRO(const char *program);
/* Closes the run: every frame and table still open is closed as it stands,
   then every waiting output is moved into place (all of them, or none
   when a close fails), and a progress line still showing is ended. */
int SCSEPI(void);
/* Writes text as one line to standard error (and the log) and ends the
   program with exit status code.  None of the run's outputs is kept. */
[[noreturn]] int SCETER(int code, const char *text);

/* ----------------------------------------------------------- terminal -- */

/* The log: when TEMBRIX_LOG names a file, every SCTPUT line, every
   progress line and every fatal line of the layer is appended to it,
   whatever the terminal; a process's first line there is preceded by the
   program's name. */

/* One line to standard output and to the log. */
int SCTPUT(const char *text);
/* A progress line of at most width characters: shown on standard error,
   replacing the previous one, when standard error is a terminal, and
   written to the log (without trailing blanks) in any case.  A line of
   blanks erases the progress line and is not logged. */
int SCTDIS(const char *text, int width);

/* ----------------------------------------------------------- keywords -- */

/* Keywords come from the file named by TEMBRIX_KEYWORDS, else keywords.txt
   in the working directory (docs/formats.md).  A keyword that is missing,
   does not parse as the type asked for, or has fewer values than asked for
   ends the program, naming the keyword and the file; INPUTI, INPUTR, INPUTD
   and DEBUG instead read as zeros where absent or short. */

/* Character keyword: the value from character felem on, written to values
   as a terminated string (values must hold maxvals + 1 bytes); *actvals
   receives its length.  A value longer than maxvals is fatal. */
int SCKGETC(const char *key, int felem, int maxvals, int *actvals, char *values);
/* Numeric keywords: maxvals values from element felem on; *actvals is
   maxvals.  *unit and *null are set to 0. */
int SCKRDI(const char *key, int felem, int maxvals, int *actvals, int *values,
           int *unit, int *null);
int SCKRDR(const char *key, int felem, int maxvals, int *actvals, float *values,
           int *unit, int *null);
int SCKRDD(const char *key, int felem, int maxvals, int *actvals, double *values,
           int *unit, int *null);

/* A program's default for keyword key: reads that find no line for key
   in the keyword file (or on the command line) read value instead, as if
   the file held "KEY = value"; messages about it say "in its default".
   SCSPRO forgets every default; a later call for the same key replaces
   its value. */
int tembrix_keyword_default(const char *key, const char *value);
/* 1 when the keyword file (or the command line) gives key, a default not
   counted; else 0.  A keyword file that cannot be read ends the program
   as the reads do. */
int tembrix_keyword_given(const char *key);

/* ------------------------------------------------------------- frames -- */

/* Opens an existing frame read only; dattype 10, newopn 0, filtype 1.  A
   file whose header promises more pixels or descriptor values than it
   holds is refused as truncated. */
int SCFOPN(const char *name, int dattype, int newopn, int filtype, int *imno);
/* Creates a new frame of size float pixels; dattype 10, iomode 1, filtype 1.
   The frame appears under its name when SCFCLO closes it outside a run,
   at SCSEPI inside one. */
int SCFCRE(const char *name, int dattype, int iomode, int filtype, int size, int *imno);
/* Reads size pixels from linear position felem; *actsize gets the count
   read, less than size where the frame ends first.  A felem outside the
   frame is fatal. */
int SCFGET(int imno, int felem, int size, int *actsize, float *buf);
/* Stores size pixels from linear position felem of a new frame; pixels
   never stored read as 0.0. */
int SCFPUT(int imno, int felem, int size, const float *buf);
/* Closes the frame; a new frame is written with its descriptors, to be
   moved into place under its name (at once outside a run, at SCSEPI inside
   one).  Its shape is NPIX(1) x NPIX(2) ... as written or copied
   (one-dimensional without NPIX); the product must be the size it was
   created with. */
int SCFCLO(int imno);

/* -------------------------------------------------------- descriptors -- */

/* Read up to maxvals values from element felem on; *actvals gets the count
   delivered, fewer when the descriptor ends sooner.  A missing descriptor,
   a first element past its end, or an int read of a value that is not a
   whole number is fatal. */
int SCDRDD(int imno, const char *descr, int felem, int maxvals, int *actvals,
           double *values, int *unit, int *null);
int SCDRDR(int imno, const char *descr, int felem, int maxvals, int *actvals,
           float *values, int *unit, int *null);
int SCDRDI(int imno, const char *descr, int felem, int maxvals, int *actvals,
           int *values, int *unit, int *null);
/* Character descriptor: at most maxvals characters from felem on, as a
   terminated string (values must hold maxvals + 1 bytes). */
int SCDRDC(int imno, const char *descr, int noelm, int felem, int maxvals,
           int *actvals, char *values, int *unit, int *null);

/* The first number of descriptor name of frame imno or, where it has no
   such descriptor, of its ordinary header card name (as frames from other
   tools carry EXPTIME or AIRMASS): 1 with *value set, or 0 when the frame
   has neither or it holds no number. */
int tembrix_frame_number(int imno, const char *name, double *value);

/* An ordinary header card KEY = 'value' of the new frame imno (BUNIT,
   CTYPE1, CUNIT1, ...), replacing a card of that key it has (one a bulk
   copy brought, say).  The key is 1 to 8 of A-Z, 0-9, - and _ (given in
   any case); the value printable ASCII of at most 68 characters.  Cards
   the layer writes itself (the structure, the world coordinates of START
   and STEP, OBJECT for IDENT, HISTORY, COMMENT) are refused, fatally, as
   is a frame opened read only. */
int tembrix_frame_card(int imno, const char *key, const char *value);

/* Copies every ordinary header card of frame from (DATE-OBS, EXPTIME,
   HISTORY, ...) that the new frame to does not have yet, and none of its
   descriptors: for an output of another layout (one spectrum merged from
   a frame of orders), whose descriptors it writes itself.  Cards count as
   present as in SCDCOP's mask 3: by key, commentary cards word for word. */
int tembrix_frame_copy_cards(int from, int to);

/* Write nval values as elements felem .. felem + nval - 1 of a new frame,
   creating the descriptor or extending it as needed (a gap holds zeros or
   blanks); other elements keep their values.  A descriptor written with a
   wider type (I < R < D) than it has takes that type. */
int SCDWRD(int imno, const char *descr, const double *values, int felem, int nval, int *unit);
int SCDWRR(int imno, const char *descr, const float *values, int felem, int nval, int *unit);
int SCDWRI(int imno, const char *descr, const int *values, int felem, int nval, int *unit);
int SCDWRC(int imno, const char *descr, int noelm, const char *values, int felem,
           int nval, int *unit);

/* Copies descriptors from frame from to the new frame to.  mask 4: the
   descriptor named dsc, replacing the target's; nothing when the source
   lacks it.  mask 3: every descriptor and ordinary header card of the
   source that the target does not have yet (dsc is not used). */
int SCDCOP(int from, int to, int mask, const char *dsc);

/* ------------------------------------------------------------- tables -- */

/* Opens an existing table, mode 0 (read only) or 2 (read and write).  A
   table opened in mode 2 is written back on close only when it was
   changed; any write to a mode-0 table is fatal. */
int TCTOPN(const char *name, int mode, int *tid);
/* Creates a new table (tmode 1, storage 1; allcol and allrow are initial
   room, and the table grows past them).  The table appears under its name
   only when TCTCLO closes it.  Returns a non-zero status, after a message
   on standard error, instead of ending the program when the table cannot
   be created; every later call on that id then does nothing and returns
   a non-zero status.  (A name that an unfinished commit of an ended run
   holds is fatal, as for every operation: docs/formats.md.)  The table
   appears under its name as a new frame does (SCFCRE). */
int TCTINI(const char *name, int tmode, int storage, int allcol, int allrow, int *tid);
/* Closes the table; a new table, or one opened in mode 2 and changed, is
   written, to be moved into place under its name (at once outside a run,
   at SCSEPI inside one). */
int TCTCLO(int tid);
/* *nrow receives the number of rows, *ncol the number of columns (the
   selection is not a column), *nsort 0, *allcol and *allrow the room. */
int TCIGET(int tid, int *ncol, int *nrow, int *nsort, int *allcol, int *allrow);
/* Column number for label (matched without regard to case, a leading ':'
   ignored), or -1 in *column when there is none. */
int TCCSER(int tid, const char *label, int *column);
/* New column of one element per row: dtype 4, 10 or 18, display format
   form (e.g. "E18.8"; FITS's TDISP forms, Iw for integers only), unit and
   label (printable ASCII, at most 68 characters); *column receives its
   number. */
int TCCINI(int tid, int dtype, int items, const char *form, const char *unit,
           const char *label, int *column);
/* Element reads, converted to the requested type (an int read of a real
   rounds to the nearest, halves away from zero); *null is 1 for a null
   element, whose value then reads as the null value of TCMNUL.  A column
   or row that does not exist (column -1 included) is fatal. */
int TCERDD(int tid, int row, int column, double *value, int *null);
int TCERDR(int tid, int row, int column, float *value, int *null);
int TCERDI(int tid, int row, int column, int *value, int *null);
/* Element writes, converted to the column's type; writing past the last
   row grows the table (new rows selected, other columns null).  Writing
   the null value of the type written, or a NaN, stores a null. */
int TCEWRD(int tid, int row, int column, const double *value);
int TCEWRR(int tid, int row, int column, const float *value);
int TCEWRI(int tid, int row, int column, const int *value);
/* *selected is non-zero when the row is selected. */
int TCSGET(int tid, int row, int *selected);
/* Sets (*flag non-zero) or clears the selection of a row. */
int TCSPUT(int tid, int row, const int *flag);
/* The null values INT_MIN, -FLT_MAX and -DBL_MAX; every real value is
   greater than the double null. */
int TCMNUL(int *inull, float *rnull, double *dnull);

/* -------------------------------------------------------------- names -- */

/* Non-zero when the frame or table names a and b denote one file.  Each
   name becomes its file as the operations above open it (the name, or the
   name with ".fits" when it has no extension); two files are one when they
   are the same existing file, or, where one does not exist yet, when their
   folders are the same folder and their last components are equal.  So
   "a", "a.fits" and "./a.fits" are one file. */
int tembrix_same_file(const char *a, const char *b);

/* Whether the frame or table name can be written where it is named, so
   that a program can refuse a place that would fail it before any work.
   mode 1: a new file (or one replacing a file of that name): its folder
   must exist and let this process create files, and name must not be a
   folder.  mode 2: an existing file rewritten (a table opened in mode 2
   and changed): the file must exist as a plain, readable, uncompressed
   FITS file, and its folder must let this process create files (the new
   version is written beside it and renamed over it).  Also refused: a
   file of another user in a folder with the sticky bit, which could not
   be replaced.  Returns 0 when the place will do, else non-zero with the
   reason, a terminated text ("the folder data/out does not exist"), in
   reason[0..size-1].  Nothing is created or changed. */
int tembrix_check_place(const char *name, int mode, char *reason, int size);

/* ------------------------------------------------------------- memory -- */

/* A block of nbytes, aligned for doubles; ends the program (status 2) with
   "PROGRAM: out of memory: cannot allocate N bytes" when the memory cannot
   be had (after SCSPRO, the standard allocator's failures end the same
   way, without the size).  A request for 0 bytes gives a valid block. */
void *osmmget(std::size_t nbytes);
/* Releases a block from osmmget; a null pointer is ignored. */
void osmmfree(void *block);
