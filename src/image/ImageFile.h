#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "image/LoadResult.h"

namespace halvix {

// Opens `path` to be read as an image: only a plain file can be one, since a
// device or a pipe could feed bytes for ever. Sets `size` to the file's size.
// The result names what is at the path when it cannot be opened.
LoadResult OpenImageFile(const std::filesystem::path& path, std::ifstream& in,
                         std::uintmax_t& size);

}  // namespace halvix
