/*
 * bridge_error.h -- how the bridges to other formats refuse their input.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tembrix_bridges {

/* What a bridge throws when its input cannot become the file asked for:
   one line that names the file (and the line or card) and the reason.
   Nothing has been written when it is thrown. */
struct BridgeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tembrix_bridges
