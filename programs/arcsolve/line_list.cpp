/*
 * new_line_list, free_line_list: the fields of a line or slit list as
 * one-based vectors of equal capacity.
 */
#include "numkit/core/arrays.h"
#include "programs/arcsolve/arcsolve.h"

LineList new_line_list(int capacity, int with_offsets) {
  // A capacity of 0 is accepted; a negative one ends the run through toolkit_errorf.
  if (capacity < 0) toolkit_errorf("new_line_list: capacity %d below 0", capacity);
  LineList list;
  list.order = dvector(1, capacity);
  list.lambda = dvector(1, capacity);
  list.x = dvector(1, capacity);
  list.y = dvector(1, capacity);
  // s is allocated only for slit lists; it stays null otherwise.
  list.s = with_offsets ? dvector(1, capacity) : nullptr;
  list.xc = dvector(1, capacity);
  list.wavec = dvector(1, capacity);
  list.reject = ivector(1, capacity);
  return list;
}

// capacity must equal the one passed to new_line_list, since each vector is freed with those
// bounds; the list is then reset to empty.
void free_line_list(LineList *list, int capacity) {
  free_ivector(list->reject, 1, capacity);
  free_dvector(list->wavec, 1, capacity);
  free_dvector(list->xc, 1, capacity);
  if (list->s != nullptr) free_dvector(list->s, 1, capacity);
  free_dvector(list->y, 1, capacity);
  free_dvector(list->x, 1, capacity);
  free_dvector(list->lambda, 1, capacity);
  free_dvector(list->order, 1, capacity);
  *list = LineList{};
}
