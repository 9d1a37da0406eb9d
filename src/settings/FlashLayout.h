#pragma once

#include <cstdint>
#include <string>

namespace halvix {

// The split of the chip's flash into the application region and DataFlash.
struct FlashLayout {
  std::uint32_t apromSize = 0;
  std::uint32_t dataFlashSize = 0;
  std::uint32_t dataFlashBase = 0;
};

// Computes the layout from the total flash size in bytes and the chip's two
// configuration words. May replace config1 (chips whose flash is not 128 KB
// have their DataFlash at a fixed place).
FlashLayout ComputeFlashLayout(std::uint32_t flashSize, std::uint32_t config0,
                               std::uint32_t& config1);

// Name of the device table section of a device ID: "0x" and eight upper-case
// hexadecimal digits.
std::string DeviceSectionName(std::uint32_t deviceId);

}  // namespace halvix
