#pragma once

#include <filesystem>

#include "image/ImageSlot.h"
#include "image/LoadResult.h"

namespace halvix {

// Last-write time of a file in the platform's file-time form; false when no
// file is there. A folder counts as none: it is never an image.
bool FindFileTime(const std::filesystem::path& path, FileTime& time);

// True when the path names an existing file that is not a directory.
bool IsExistingFile(const std::filesystem::path& path);

// Loads an image file into one region's buffer and slot: Intel HEX when the
// text after the path's last '.' is "hex" in any case, raw binary otherwise.
// The slot's fileTime is the file's time whatever the outcome. A failed load
// of any kind leaves the slot empty (size and checksum 0, as for no file at
// all), so that nothing of a file that did not load can be sent; the buffer
// may then hold anything.
LoadResult LoadImageFile(const std::filesystem::path& path, Region region, ImageBuffer& buffer,
                         ImageSlot& slot, std::uint32_t dataFlashBase);

}  // namespace halvix
