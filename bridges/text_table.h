/*
 * text_table.h -- tables as plain text: columns separated by blanks (line
 * lists, standard-star files) or by commas (CSV from spreadsheets), read
 * into and written from the table layout of env/inspect.h.
 *
 * The text layout, read and written alike:
 *
 *   # units Angstroem,1e-16 erg cm-2 s-1 A-1     (optional)
 *   lambda,flux                                  (optional header line)
 *   3220,1234.5
 *   3280,
 *
 * - '#' outside double quotes starts a comment that runs to the end of the
 *   line; blank lines and comment lines are skipped.  Lines end with LF or
 *   CR LF; a UTF-8 byte-order mark at the start is skipped.
 * - The first line that holds a cell decides the separator for the whole
 *   file: CSV when it has a comma outside quotes, blanks and tabs otherwise.
 * - A cell in double quotes is a text ("" inside stands for one quote);
 *   any other cell is a finite number as C's strtod reads it, or a null:
 *   an empty CSV cell, IRAF's INDEF, or nan.  Infinities are refused: a
 *   table reads them back as nulls.
 * - The first such line is a header when none of its cells is a number:
 *   its cells are the labels.  Without a header the columns are named by
 *   the caller or col1, col2, ... .
 * - A comment "# units U" before the first data line gives units: in a
 *   CSV file one per column (a single unit applies to column 1); in a
 *   blank-separated file the whole rest of the line is column 1's unit,
 *   as in IRAF's line lists ("# units Angstroms").
 * - In a blank-separated file a row may end in an unquoted label, as in
 *   IRAF's line lists ("4158.590  Ar I"): a word that starts with a
 *   letter, is no number or null (inf, nan, INDEF), and follows at least
 *   one number, with every cell before it a number or a null, starts the
 *   label, which runs to the end of the line (its words joined by single
 *   blanks).  The label is a text cell of the last column.  A row may
 *   also leave out the last cell of a text column: an empty text.
 * - A column labelled _SELECT holds the rows' selection: 1 selected, 0 not.
 */
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "bridges/numbers.h"
#include "env/inspect.h"

namespace tembrix_bridges {

struct TextTableOptions {
  std::vector<std::string> labels;  /* empty: from the header line, else col1, col2, ... */
  std::vector<std::string> units;   /* empty: from "# units", else none */
};

/*
 * parse_text_table: the table that text, the contents of file, holds.
 *
 * Given:    text, the whole file; file, its name for messages; options.
 * Returned: rows; columns[0..ncol-1], each Double (numbers[0..rows-1],
 *           nulls[0..rows-1]) or Text (texts[0..rows-1]); selected empty
 *           (every row selected) or, from a _SELECT column,
 *           selected[0..rows-1]; when row_lines is given, (*row_lines)
 *           [0..rows-1] the line of the file that each row came from.
 *
 * Notes:
 *  1. A column is Text when its first cell that is not a null is quoted
 *     (or a label), Double otherwise; a quoted cell in a number column,
 *     or an unquoted one (other than an empty CSV cell, which is an empty
 *     text) in a text column, is refused.
 *  2. Refused with BridgeError "FILE: line N: reason" (or "FILE: reason"):
 *     a row with more or fewer cells than the table has columns, a line of
 *     more than 999 cells (the most columns a FITS table has), a cell that
 *     is not a number in a number column, an infinity or a number beyond
 *     the range of doubles, an unterminated quote, a NUL byte, a label
 *     that is empty, repeated (without regard to case), that begins with
 *     ':' after its one leading ':' is dropped, has blanks at either end,
 *     or is not printable ASCII of at most 68 characters with quotes
 *     counted twice (units alike), a text that is not printable ASCII, a
 *     _SELECT value other than 0 or 1, options.labels or options.units of
 *     another count than the columns, and a file without any column.
 *  3. Numbers keep every bit: the double nearest to the decimal text.
 *  4. The file is read line by line, each cell going straight into its
 *     column: the memory needed is that of the table, whatever the text.
 */
tembrix::TableContents parse_text_table(const std::string& text, const std::string& file,
                                        const TextTableOptions& options, std::vector<long long>* row_lines = nullptr);

/* read_text_table: the same, read from the stream in (a file opened in
   binary mode); a read error is refused as "FILE: cannot read: read
   error". */
tembrix::TableContents read_text_table(std::istream& in, const std::string& file, const TextTableOptions& options,
                                       std::vector<long long>* row_lines = nullptr);

/*
 * format_text_table: table as CSV text in the layout above: a units
 * comment when a column has a unit, the header line, one line per row.
 *
 * Given:    table as read_table returns it (or as write_table takes it:
 *           nulls and selected may be empty); selected_only: only the
 *           selected rows.
 * Returned: the text; left_out[0..] the labels of the columns that have no
 *           text form (Other: vectors, logicals, ...), which are left out.
 *
 * Notes:
 *  1. Numbers are written with the fewest digits that read back to the
 *     same double (a float column's values as the doubles they are), a null
 *     as an empty cell, texts always quoted; so parse_text_table gives back
 *     every value, Int and Float columns as Double ones.
 *  2. A label or unit is quoted when it holds a comma, a quote, a '#',
 *     blanks at either end, or could be read as a number or a null.
 *  3. When some row is not selected (and not only the selected rows are
 *     written), a last column _SELECT gives each row's selection, 1 or 0,
 *     which parse_text_table reads back.
 */
std::string format_text_table(const tembrix::TableContents& table, bool selected_only,
                              std::vector<std::string>& left_out);

}  // namespace tembrix_bridges
