#pragma once

#include "cli/Options.h"

namespace halvix {

// halvix-cli's commands over several boards at once, one worker and one link
// per board: list (with --probe), flash --all and flash --watch. Each returns
// the exit status.
int ListBoardsCommand(const Options& options);
int FlashBoardsCommand(const Options& options);

}  // namespace halvix
