#pragma once

#include <cstdint>
#include <filesystem>

namespace halvix {

// How many names (hard links) the file at `path` has, so that a writer that
// replaces a file by renaming a new one over it can tell when that would part
// the file from its other names. 0 when the system cannot tell.
std::uintmax_t FileNameCount(const std::filesystem::path& path);

}  // namespace halvix
