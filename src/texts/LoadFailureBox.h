#pragma once

#include "image/LoadResult.h"
#include "isp/ImageFit.h"
#include "isp/IspEvents.h"

namespace halvix {

// The window's message boxes (caption "Error") for what the core reports as
// a kind, shared with the programs that print them instead.

// The box for a failed image load, or null for a failure the window shows
// only through its labels.
const char* LoadFailureBox(LoadFailure failure);

// The box Start raises for an image that cannot be sent; null when it fits.
const char* ImageFitBox(ImageFit fit);

// The box the worker asks for.
const char* IspMessageBox(IspMessage message);

}  // namespace halvix
