#pragma once

#include <string>

#include "image/LoadResult.h"

namespace halvix {

// What is wrong with an image file that did not load, as a phrase for the
// command line's messages (the window's boxes say less).
std::string DescribeLoadFailure(const LoadResult& result);

// A fixed word for the reason, for scripts reading --json output.
const char* LoadFailureName(LoadFailure failure);

}  // namespace halvix
