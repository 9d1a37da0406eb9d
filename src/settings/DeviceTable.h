#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "settings/ConfigFiles.h"

namespace halvix {

// The device table in config.ini: one section per chip, named by its device
// ID, with FLASH_SIZE and RAM_SIZE in KB, taken whole from the shared table
// when it has the chip's FLASH_SIZE, else from the user's own file. Returns
// the total flash size in bytes, or nothing when the section lacks either key
// (or either is empty), the ID is 0, or no file has it. Reads the files
// afresh on every call, so that an edit takes effect at the next connection.
std::optional<std::uint32_t> ReadDeviceFlashSize(const settings::ConfigFiles& files,
                                                 std::uint32_t deviceId);

}  // namespace halvix
