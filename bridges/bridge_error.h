/*
 * bridge_error.h -- how the bridges to other formats refuse their input.
 */
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tembrix_bridges {

/* What a bridge throws when its input cannot become what was asked for:
   one line that names the file (and the line or card) and the reason.
   Nothing has been written when it is thrown.

   A fault inside a text the user typed (a selection expression) also
   carries the position of the offending character (from 1; the text's
   length + 1 for its end; 0 when the fault has no place) and, for a
   column not found, the label that was looked for, so that the command
   can suggest the nearest one. */
struct BridgeError : std::runtime_error {
  explicit BridgeError(const std::string& what, std::size_t position = 0, const std::string& unknown_label = "")
      : std::runtime_error(what), position(position), unknown_label(unknown_label) {}
  std::size_t position;
  std::string unknown_label;
};

}  // namespace tembrix_bridges
