/*
 * inspect.h -- whole frames and whole tables at once, for tools and tests.
 *
 * The programs see the environment through tembrix.h, one element at a
 * time.  Tools (`tembrix show`) and test kits want the whole thing: every
 * descriptor of a frame, every column of a table with its values.  This
 * header gives exactly that, over the same files and the same rules as
 * tembrix.h (docs/formats.md), and keeps CFITSIO out of its callers.
 *
 * Names are resolved as tembrix.h resolves them: NAME is the file NAME
 * when its last component has an extension, NAME.fits otherwise.  Errors
 * are handled as in tembrix.h: a file that is missing, damaged or not of
 * the kind asked for, or a table that cannot be written, ends the program
 * with one line "PROGRAM: FILE: what is wrong" on standard error and exit
 * status 2.
 *
 * Example: a test kit writes a line table and reads it back.
 *
 *   tembrix::TableContents t;
 *   t.rows = 2;
 *   t.columns.push_back(tembrix::number_column("order", tembrix::ColumnType::Int, {101, 102}));
 *   t.columns.push_back(tembrix::number_column("lambda", tembrix::ColumnType::Double,
 *                                              {4000.25, 4010.5}, "Angstroem", "F10.3"));
 *   t.columns.push_back(tembrix::text_column("ion", {"Th I", "Ar II"}));
 *   tembrix::write_table(dir + "/lines", t);
 *   tembrix::TableContents back = tembrix::read_table(dir + "/lines");
 *   // back.columns[1].numbers[0] == 4000.25, back.columns[2].texts[1] == "Ar II"
 */
#pragma once

#include <string>
#include <vector>

namespace tembrix {

/* ------------------------------------------------------------- frames -- */

/* One descriptor as SCDRDx / SCDRDC read it. */
struct FrameDescriptor {
  std::string name;
  char type = 'D';              /* 'I' ints, 'R' floats, 'D' doubles, 'C' characters */
  std::vector<double> numbers;  /* I, R, D: element k at numbers[k-1] (exact as doubles) */
  std::string text;             /* C: the characters */
};

struct FrameDescription {
  std::string file;                  /* the file read */
  int bitpix = -32;                  /* of the pixels in the file (others are read as floats) */
  long long pixels = 0;              /* NPIX(1) x NPIX(2) x ... */
  std::vector<long long> npix;       /* NPIX(n) at npix[n-1], n = 1..NAXIS; NAXIS = npix.size() */
  std::vector<double> start, step;   /* START(n), STEP(n) at [n-1] */
  std::vector<FrameDescriptor> descriptors;
  std::vector<std::string> header_cards;
};

/*
 * describe_frame: the geometry, every descriptor and the ordinary header
 * cards of the frame name.
 *
 * Returned: descriptors[0..] every descriptor a program can read, in this
 *           order: NAXIS, NPIX, START, STEP, IDENT (when the frame has
 *           one), then the others in the order of the file;
 *           header_cards[0..] the other cards of the primary header
 *           (DATE-OBS, HISTORY, ...) as 80-character records with the
 *           trailing blanks removed, CONTINUE records of long values
 *           after their card.
 *
 * Notes:
 *  1. The frame is checked as SCFOPN checks it: a file whose header
 *     promises more pixels than it holds is refused as truncated.
 *  2. Pixels are not read; SCFOPN and SCFGET do that.
 */
FrameDescription describe_frame(const std::string& name);

/*
 * read_pixels: every pixel of the frame name, as SCFGET reads them.
 *
 * Returned: pixels[0..NPIX(1) x NPIX(2) x ... - 1], row after row.
 *
 * Notes:
 *  1. Pixels of another BITPIX are converted as SCFGET converts them
 *     (BSCALE and BZERO applied, BLANK pixels NaN).
 */
std::vector<float> read_pixels(const std::string& name);

/*
 * write_frame: writes the new frame name, replacing a file of that name.
 *
 * Given:    frame.npix[0..naxis-1] (each >= 1), frame.start and frame.step
 *           with naxis values each; frame.descriptors[0..] the descriptors
 *           (type 'I', 'R', 'D' or 'C'); frame.header_cards[0..] further
 *           primary header cards, records of at most 80 printable ASCII
 *           characters; pixels[0..npix[0] x npix[1] x ... - 1].
 *
 * Notes:
 *  1. The geometry is npix, start and step: descriptors named NAXIS,
 *     NPIX, START or STEP are not written.  IDENT becomes OBJECT.
 *  2. Header cards that describe the data layout are not written, as in
 *     the bulk copy (docs/formats.md): SIMPLE, BITPIX, NAXISn, OBJECT,
 *     CRVALn, CRPIXn, CDELTn of the frame's axes, ...  A CONTINUE record
 *     belongs to the card before it.
 *  3. Sizes, types and records are checked before anything is written; a
 *     violation is fatal, naming the frame and what is wrong.  The file
 *     appears as write_table's does.
 */
void write_frame(const std::string& name, const FrameDescription& frame, const std::vector<float>& pixels);

/* ------------------------------------------------------------- tables -- */

/* Int: 32-bit integers (TCCINI type 4), Float: single (10), Double (18),
   Text: one string per row; Other: any other kind of column (vectors,
   logicals, ...), which is read as its kind only and cannot be written. */
enum class ColumnType { Int, Float, Double, Text, Other };

struct TableColumn {
  std::string label;               /* without a leading ':' */
  ColumnType type = ColumnType::Double;
  std::string unit;                /* may be empty */
  std::string format;              /* display format ("F8.2", "E18.8", "I4", "A10"); may be empty */
  std::vector<double> numbers;     /* Int, Float, Double: row r at numbers[r-1] */
  std::vector<std::string> texts;  /* Text: row r at texts[r-1] */
  std::vector<bool> nulls;         /* Int, Float, Double: row r is null at nulls[r-1] */
  std::string fits_form;           /* set on reading: the column's FITS form ("1J", "20A", "3E") */
};

struct TableContents {
  std::string file;                  /* set on reading: the file read */
  long long rows = 0;
  std::vector<TableColumn> columns;  /* in the table's order, without the selection */
  std::vector<bool> selected;        /* row r selected at selected[r-1] */
};

/* Column builders for write_table: every row given, no nulls. */
TableColumn number_column(const std::string& label, ColumnType type, const std::vector<double>& numbers,
                          const std::string& unit = "", const std::string& format = "");
TableColumn text_column(const std::string& label, const std::vector<std::string>& texts,
                        const std::string& unit = "", const std::string& format = "");

/*
 * read_table: every column of the table name with its values, the row
 * count and every row's selection.
 *
 * Returned: rows; columns[0..] each with numbers[0..rows-1] and
 *           nulls[0..rows-1] (Int, Float, Double), texts[0..rows-1]
 *           (Text) or no values (Other); selected[0..rows-1].
 *
 * Notes:
 *  1. Numbers are the stored values as doubles (ints and floats exactly).
 *     A null element has nulls true and numbers NaN.
 *  2. Columns of the other numeric FITS types read as TCERDD reads them:
 *     B and I as Int, K and unsigned 32-bit as Double.
 *  3. Texts lose their trailing blanks (they are not significant in FITS).
 *  4. Rows are selected when the table has no selection column.
 */
TableContents read_table(const std::string& name);

/*
 * write_table: writes table as the new table name, replacing a file of
 * that name.
 *
 * Given:    table.rows >= 0; every column with a label that no other column
 *           has (without regard to case and a leading ':'; "_SELECT" is
 *           reserved), of type Int, Float, Double or Text, with
 *           numbers[0..rows-1] or texts[0..rows-1] as its type asks;
 *           nulls empty (none) or nulls[0..rows-1]; selected empty (every
 *           row selected) or selected[0..rows-1].
 *
 * Notes:
 *  1. Int values must be whole numbers above INT_MIN (the null) up to
 *     INT_MAX; Float values are stored as the nearest float.  A NaN in any
 *     number column, like a row flagged in nulls, is stored as a null.
 *  2. Texts hold printable ASCII characters only (FITS allows no others);
 *     a Text column is as wide as its longest text.  Its display format,
 *     when given, has the form Aw; a number column's is one of Iw (Int
 *     only; a real column asked for Iw gets Fw.0, the same digits), Fw.d,
 *     Ew.d, Dw.d, Gw.d.
 *  3. The selection column is written only when some row is not selected.
 *  4. The file appears as a program's outputs do: at once outside a
 *     registered run, at SCSEPI inside one (tembrix.h).
 *  5. Sizes and every rule above are checked before anything is written;
 *     a violation is fatal, naming the table, the column and the row.
 */
void write_table(const std::string& name, const TableContents& table);

/* ------------------------------------------------------------ either -- */

enum class FileKind { Frame, Table };

/* Whether name is a frame (pixels in the primary HDU) or a table (a
   binary table first extension); fatal when it is neither. */
FileKind kind_of(const std::string& name);

}  // namespace tembrix
