#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The device table in config.ini: one section per chip, named by its device
// ID, with FLASH_SIZE and RAM_SIZE in KB. Returns the total flash size in
// bytes, or nothing when the section lacks either key (or either is empty),
// the ID is 0, or the file is missing. Reads the file afresh on every call,
// so that an edit takes effect at the next connection.
std::optional<std::uint32_t> ReadDeviceFlashSize(const std::filesystem::path& config,
                                                 std::uint32_t deviceId);
