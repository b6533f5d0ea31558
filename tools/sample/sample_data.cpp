// Where the sample's published tables are (sample_data.h).
#include "tools/sample/sample_data.h"

namespace sample_data {

std::string folder() { return TEMBRIX_SAMPLE_DATA; }

}  // namespace sample_data
