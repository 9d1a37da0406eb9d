#pragma once

#include <filesystem>

namespace halvix {

// The running program's own file, as Windows names it (in UTF-16, whatever
// its length).
std::filesystem::path ProgramFile();

}  // namespace halvix
