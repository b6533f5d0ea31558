// Shared by the fuzz targets of the environment layer: the scratch file an
// input is written to, and a fresh start after each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Writes data[0..size-1] as the file file_name in this process's scratch
// folder (created on first use, removed at exit) and returns its path.
std::string write_input(const std::string& file_name, const uint8_t* data, std::size_t size);

// The scratch folder, for outputs a target writes.
const std::string& scratch_folder();

// Forgets every frame, table and temporary an input left open after a
// failure, so that the next input starts as the first did.
void start_afresh();

}  // namespace fuzz
