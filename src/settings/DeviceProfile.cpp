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
  const settings::ConfigFiles files = ConfigFilesInUse();
  const std::string section = DeviceSectionName(deviceId);

  // The device's entry comes whole from the first file that has it.
  const std::filesystem::path table = settings::FileWithKey(files, section, "FLASH_SIZE");
  if (table.empty()) return false;
  m_flashSize = profile::ParseNumber(profile::GetString(table, section, "FLASH_SIZE")) << 10;
  if (profile::GetString(table, section, "RAM_SIZE").empty()) return false;

  // Once the operator has chosen an image here, that choice stays: another
  // window sharing the file may have remembered a different one since.
  const std::string aprom = settings::ReadConfig(files, "PATH", "APROM");
  if (!m_apromChosen && !aprom.empty() && IsExistingFile(aprom)) SetApromPath(aprom);

  const bool save = profile::ParseNumber(settings::ReadConfig(files, "SYS", "CHECKSUM")) == 1;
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
