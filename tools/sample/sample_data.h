// Where the sample's published tables are (tools/sample/data/): the ThAr
// line list, the extinction curve, the standard star's magnitudes.
#pragma once

#include <string>

namespace sample_data {

// The folder tools/sample/data of the source tree the sample was built
// from (compiled into one small file, so that no other file of the sample
// holds a path of this clone).
std::string folder();

}  // namespace sample_data
