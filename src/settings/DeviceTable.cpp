#include "settings/DeviceTable.h"

#include "settings/FlashLayout.h"
#include "settings/ProfileFile.h"

namespace halvix {

std::optional<std::uint32_t> ReadDeviceFlashSize(const settings::ConfigFiles& files,
                                                 std::uint32_t deviceId) {
  if (deviceId == 0) return std::nullopt;
  const std::string section = DeviceSectionName(deviceId);
  const std::filesystem::path table = settings::DeviceTableFile(files, section, "FLASH_SIZE");
  if (table.empty()) return std::nullopt;
  const std::string flashSize = profile::GetString(table, section, "FLASH_SIZE");
  if (profile::GetString(table, section, "RAM_SIZE").empty()) return std::nullopt;
  // KB to bytes as a 32-bit shift: an absurd size wraps as it always has.
  return profile::ParseNumber(flashSize) << 10;
}

}  // namespace halvix
