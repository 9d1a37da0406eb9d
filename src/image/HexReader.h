#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "image/ImageSlot.h"

// Reads the `count` characters at `text` (2 or 4; fewer when the text ends
// first) as a hexadecimal number, stopping at the first non-digit.
std::uint32_t ParseHexDigits(const char* text, std::size_t count);

// Reads an Intel HEX file into a region's buffer and sets the slot's fromHex,
// startAddress and size. `showMessage` is called with the text of the one
// message box the reader can raise.
bool ReadHexImage(const std::filesystem::path& path, ImageBuffer& buffer, ImageSlot& slot,
                  const std::function<void(const std::string&)>& showMessage);
