#pragma once

#include "image/LoadResult.h"

namespace halvix {

// The message box (caption "Error") the window raises for a failed image
// load, or null for a failure the window shows only through its labels.
const char* LoadFailureBox(LoadFailure failure);

}  // namespace halvix
