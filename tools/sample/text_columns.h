/*
 * text_columns.h -- the numbers of a plain text table: a line list, a
 * star's magnitudes, an extinction curve.
 */
#pragma once

#include <string>
#include <vector>

/*
 * read_text_columns: the rows of a text table of ncolumns numbers a line.
 *
 * Given:    path; ncolumns >= 1.
 * Returned: one vector of ncolumns values per data line, in file order.
 *
 * Notes:
 * 1. '#' starts a comment that runs to the end of the line; blank lines
 *    and lines holding only a comment are skipped.
 * 2. Numbers are separated by blanks or tabs; further numbers after the
 *    first ncolumns are allowed and ignored (a line list may carry
 *    remarks after the wavelength).
 * 3. Refused with std::runtime_error "PATH, line N: ..." : a file that
 *    cannot be read, a line with fewer than ncolumns numbers, a value that
 *    is not a finite number.
 */
std::vector<std::vector<double>> read_text_columns(const std::string& path, int ncolumns);
