#include "settings/DeviceTable.h"

#include "settings/FlashLayout.h"
#include "settings/ProfileFile.h"

std::optional<std::uint32_t> ReadDeviceFlashSize(const std::filesystem::path& config,
                                                 std::uint32_t deviceId) {
  if (deviceId == 0) return std::nullopt;
  const std::string section = DeviceSectionName(deviceId);
  const std::string flashSize = profile::GetString(config, section, "FLASH_SIZE");
  if (flashSize.empty()) return std::nullopt;
  if (profile::GetString(config, section, "RAM_SIZE").empty()) return std::nullopt;
  // KB to bytes as a 32-bit shift: an absurd size wraps as it always has.
  return profile::ParseNumber(flashSize) << 10;
}
