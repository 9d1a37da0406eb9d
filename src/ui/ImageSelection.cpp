// Choosing the APROM image, remembering the operator's choices in config.ini,
// showing the loaded image, and reloading image files changed on disk.
#include <cstdio>

#include "image/ImageLoader.h"
#include "settings/ConfigFiles.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

bool CHalvixDlg::LoadImage(const std::filesystem::path& path, Region region) {
  m_reloadPaused = 0;
  m_host.Enable(ctl::Start, true);
  // A load starts from an empty size and checksum; what it fills in is what
  // the labels then show, whether it succeeds or not.
  ImageSlot slot = Slot(region);
  slot.size = 0;
  slot.checksum = 0;
  const bool ok = LoadImageFile(path, region, Buffer(region), slot, m_dataFlashBase,
                                [this](const std::string& text) { ShowError(text); });
  std::lock_guard lock(m_slotMutex);
  m_images[region] = slot;
  return ok;
}

void CHalvixDlg::RefreshApromLabels() {
  const ImageSlot slot = Slot(Region::Aprom);
  if (slot.size > ApromAvailable()) {
    m_apromTooBig = 1;
    m_host.SetText(ctl::Checksum, "");
  } else {
    m_apromTooBig = 0;
    char text[16] = "";
    if (slot.checksum != 0) std::snprintf(text, sizeof text, "0x%04X", slot.checksum);
    m_host.SetText(ctl::Checksum, text);
  }
  char size[32];
  std::snprintf(size, sizeof size, "%u Bytes", slot.size);
  m_host.SetText(ctl::FileSize, size);
  m_host.RefreshColours();
  m_host.SetText(ctl::Result, "");
  m_host.SetText(ctl::Counter, "");
}

void CHalvixDlg::OnOpenFile() {
  // The worker may be loading or sending the image right now; a click that
  // gets through then does nothing rather than change the image under it.
  std::unique_lock images(m_imageMutex, std::try_to_lock);
  if (!images) {
    Trace("Image in use, try later");
    return;
  }
  DialogHost::FileDialogRequest request;
  request.filters = {{txt::ImageFilter, "*.R18"}, {txt::AllFilter, "*.*"}};
  request.defaultExtension = txt::ImageExtension;
  request.initialName = txt::DefaultImageName;
  request.initialDir = FolderOf(ApromPath());
  const std::optional<std::string> chosen = m_host.OpenFileDialog(request);
  if (!chosen) return;
  SelectLockedImage(*chosen, true);
}

bool CHalvixDlg::SelectImage(const std::string& path, bool remember) {
  std::unique_lock images(m_imageMutex, std::try_to_lock);
  if (!images) return false;
  return SelectLockedImage(path, remember);
}

bool CHalvixDlg::SelectLockedImage(const std::string& path, bool remember) {
  m_apromChosen = true;
  SetApromPath(path);
  m_host.SetText(ctl::FileName, path);
  const bool loaded = LoadImage(path, Region::Aprom);
  RefreshApromLabels();
  if (remember) RememberSetting("PATH", "APROM", path);
  return loaded;
}

void CHalvixDlg::RememberSetting(const char* section, const char* key, const std::string& value) {
  const settings::ConfigFiles files = ConfigFilesInUse();
  std::string reason;
  if (settings::WriteConfig(files, section, key, value, reason)) return;
  Trace("Failed to write config.ini");
  // Once per run: the next change would only fail the same way.
  if (m_settingsFailureShown) return;
  m_settingsFailureShown = true;
  ShowError(txt::SettingsNotSaved + files.settings.string() + ": " + reason +
            txt::SettingsHeldForThisRun);
}

void CHalvixDlg::SetChecksumOption(bool on) {
  m_host.SetCheck(ctl::SaveCheck, on);
  m_checksumReserve = on ? 8 : 0;
  RefreshApromLabels();
}

void CHalvixDlg::OnSaveChecksum() {
  const bool checked = m_host.GetCheck(ctl::SaveCheck);
  RememberSetting("SYS", "CHECKSUM", checked ? "1" : "0");
  m_checksumReserve = checked ? 8 : 0;
  RefreshApromLabels();
}

void CHalvixDlg::OnActivate(int state) {
  if (state != 1 || m_reloadPaused != 0 || m_connected == 0) return;
  std::unique_lock images(m_imageMutex, std::try_to_lock);
  if (!images) return;  // the worker is loading or sending; the next activation looks again

  FileTime time;
  const std::string aprom = ApromPath();
  if (!FindFileTime(aprom, time)) {
    m_reloadPaused = 1;
  } else if (!(time == Slot(Region::Aprom).fileTime)) {
    m_host.SetText(ctl::FileName, aprom);
    LoadImage(aprom, Region::Aprom);
    RefreshApromLabels();
  }

  if (!FindFileTime(m_dataFlashPath, time)) {
    m_reloadPaused = 1;
    return;
  }
  if (time == Slot(Region::DataFlash).fileTime) return;
  LoadImage(m_dataFlashPath, Region::DataFlash);
  m_host.SetText(ctl::Result, "");
  m_host.SetText(ctl::Counter, "");
}
