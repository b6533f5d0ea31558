/*
 * dwrite_column, write_column, iwrite_column, dread_column, read_column,
 * iread_column: an array of coefficients to and from consecutive rows of
 * one table column.  The three element types share one writer and one
 * reader; only the element calls, the type code and the display format
 * differ.
 */
#include <cstdio>
#include <cstdlib>

#include "env/tembrix.h"
#include "programs/arcsolve/arcsolve.h"

namespace {

// Overload resolution on the value pointer's type picks the table call, so write_values and
// read_values below need no switch on the element type.
int write_element(int tid, int row, int column, const double *value) {
  return TCEWRD(tid, row, column, value);
}
int write_element(int tid, int row, int column, const float *value) {
  return TCEWRR(tid, row, column, value);
}
int write_element(int tid, int row, int column, const int *value) {
  return TCEWRI(tid, row, column, value);
}

int read_element(int tid, int row, int column, double *value, int *null) {
  return TCERDD(tid, row, column, value, null);
}
int read_element(int tid, int row, int column, float *value, int *null) {
  return TCERDR(tid, row, column, value, null);
}
int read_element(int tid, int row, int column, int *value, int *null) {
  return TCERDI(tid, row, column, value, null);
}

// Rows first to first + count - 1 receive values[0] to values[count - 1]; with first = 5 and count
// = 3, rows 5, 6 and 7 get values[0..2]. The result is the status of the last element write, or 0
// when count is 0.
template <typename T>
int write_values(int tid, const char *label, const T *values, int first, int count, int type,
                 const char *format) {
  int column;
  TCCSER(tid, label, &column);
  // A label that TCCSER does not find (column -1) gets a new column with this type code and format
  // and an empty unit, so writing to an absent label still succeeds.
  if (column == -1) TCCINI(tid, type, 1, format, "", label, &column);
  int status = 0;
  // Each write overwrites status, so only the last element's status reaches the caller.
  for (int i = 0; i < count; i++) status = write_element(tid, first + i, column, &values[i]);
  return status;
}

template <typename T>
int read_values(int tid, const char *label, int first, int count, T *values, int *null) {
  int column;
  TCCSER(tid, label, &column);
  // A missing input column ends the program with exit status 1, so a caller never receives a
  // status for it.
  if (column == -1) {
    std::printf("error: quarn input parameter %s doesn't exist\n", label);
    std::exit(1);
  }
  int status = 0;
  // The same null pointer goes to every element read, so afterwards it holds whatever the last
  // read left there.
  for (int i = 0; i < count; i++) status = read_element(tid, first + i, column, &values[i], null);
  return status;
}

}  // namespace

int dwrite_column(int tid, const char *label, const double *values, int first, int count) {
  return write_values(tid, label, values, first, count, 18, "E18.8");
}

int write_column(int tid, const char *label, const float *values, int first, int count) {
  return write_values(tid, label, values, first, count, 10, "E18.8");
}

int iwrite_column(int tid, const char *label, const int *values, int first, int count) {
  return write_values(tid, label, values, first, count, 4, "I4");
}

int dread_column(int tid, const char *label, int first, int count, double *values, int *null) {
  return read_values(tid, label, first, count, values, null);
}

int read_column(int tid, const char *label, int first, int count, float *values, int *null) {
  return read_values(tid, label, first, count, values, null);
}

int iread_column(int tid, const char *label, int first, int count, int *values, int *null) {
  return read_values(tid, label, first, count, values, null);
}
