// The connected chip's entry in the device table, the operator's remembered
// settings, and the split of its flash.
#include <cstdio>

#include "image/ImageLoader.h"
#include "settings/FlashLayout.h"
#include "settings/ProfileFile.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

bool CHalvixDlg::ReadDeviceProfile() {
  const std::uint32_t deviceId = m_deviceId;
  if (deviceId == 0) return false;
  const std::filesystem::path config = ConfigPath();
  const std::string section = DeviceSectionName(deviceId);

  const std::string flashSize = profile::GetString(config, section, "FLASH_SIZE");
  if (flashSize.empty()) return false;
  m_flashSize = profile::ParseNumber(flashSize) << 10;
  if (profile::GetString(config, section, "RAM_SIZE").empty()) return false;

  const std::string aprom = profile::GetString(config, "PATH", "APROM");
  if (!aprom.empty() && IsExistingFile(aprom)) SetApromPath(aprom);

  const bool save = profile::ParseNumber(profile::GetString(config, "SYS", "CHECKSUM")) == 1;
  m_host.SetCheck(ctl::SaveCheck, save);
  m_checksumReserve = save ? 8 : 0;
  return true;
}

bool CHalvixDlg::LoadDeviceProfile() {
  if (!ReadDeviceProfile()) {
    m_flashSize = 0;
    ShowError(txt::InvalidChipId);
    return false;
  }
  std::uint32_t config1 = m_config1;
  const FlashLayout layout = ComputeFlashLayout(m_flashSize, m_config0, config1);
  m_config1 = config1;
  m_apromSize = layout.apromSize;
  m_dataFlashSize = layout.dataFlashSize;
  m_dataFlashBase = layout.dataFlashBase;
  if (m_locked == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Flash size:[%d] \r\nCode flash:[%d] \r\nData flash:[%d]",
                  static_cast<int>(m_flashSize.load()), static_cast<int>(layout.apromSize),
                  static_cast<int>(layout.dataFlashSize));
    Trace(text, false);
  }
  return true;
}
