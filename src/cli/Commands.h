#pragma once

#include "cli/Options.h"

namespace halvix {

// halvix-cli's commands that talk to boards. Each drives its boards through
// one station on the calling thread and returns the exit status.
int ProbeOrFlashCommand(const Options& options);  // probe, flash, flash --all, flash --watch
int ListCommand(const Options& options);

}  // namespace halvix
