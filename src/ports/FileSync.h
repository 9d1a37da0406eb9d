#pragma once

#include <filesystem>

namespace halvix {

// Forces what has been written to a file (or a folder's entries, when the path
// names a folder) onto the disk, so that a file replaced by renaming survives a
// power cut with either its old or its new content. False when the system
// could not confirm it.
bool SyncFileToDisk(const std::filesystem::path& path);

}  // namespace halvix
