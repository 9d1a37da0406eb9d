#include "settings/FlashLayout.h"

#include <cstdio>

namespace halvix {

namespace {
constexpr std::uint32_t kConfigurableFlashSize = 0x20000;
constexpr std::uint32_t kFixedDataFlashBase = 0x1F000;
constexpr std::uint32_t kFixedDataFlashSize = 0x1000;
constexpr std::uint32_t kDataFlashPageMask = 0x1FF;
}  // namespace

FlashLayout ComputeFlashLayout(std::uint32_t flashSize, std::uint32_t config0,
                               std::uint32_t& config1) {
  if (flashSize != kConfigurableFlashSize) {
    // Only the 128 KB parts can move their DataFlash; the others keep a fixed
    // 4 KB block outside the application flash, whatever Config1 says.
    config1 = kFixedDataFlashBase;
    return {flashSize, kFixedDataFlashSize, kFixedDataFlashBase};
  }
  // Config1 places the DataFlash only when bit 0 of Config0 is clear and it
  // names a page boundary inside the flash; otherwise the whole flash is APROM.
  if ((config0 & 1u) != 0 || config1 == 0 || config1 > flashSize ||
      (config1 & kDataFlashPageMask) != 0) {
    return {kConfigurableFlashSize, 0, kFixedDataFlashBase};
  }
  return {config1, flashSize - config1, config1};
}

std::string DeviceSectionName(std::uint32_t deviceId) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(deviceId));
  return text;
}

}  // namespace halvix
