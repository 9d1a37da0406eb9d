// Choosing the APROM image, remembering the operator's choices in config.ini,
// showing the loaded image, reloading image files changed on disk, and
// checking the image when Start is pressed.
#include <cstdio>

#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "ports/PathText.h"
#include "settings/ConfigFiles.h"
#include "settings/ProfileFile.h"
#include "texts/LoadFailureBox.h"
#include "texts/Texts.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

namespace halvix {

LoadResult CHalvixDlg::LoadImage(const std::filesystem::path& path, Region region) {
  // Re-arms the reload in OnActivate, even when the load below then fails.
  m_reloadPaused = 0;
  m_host.Enable(ctl::Start, true);
  // A load starts from an empty size and checksum; what it fills in is what
  // the labels then show, and a failed load leaves them empty.
  ImageSlot& slot = m_images[region];
  slot.size = 0;
  slot.checksum = 0;
  const LoadResult result = LoadImageFile(path, region, Buffer(region), slot, m_dataFlashBase);
  if (const char* box = LoadFailureBox(result.failure)) ShowError(box);
  return result;
}

void CHalvixDlg::RefreshApromLabels() {
  const ImageSlot& slot = m_images.aprom;
  // By the rule Start applies, so that no label calls an image fitting that
  // Start then refuses: an APROM smaller than the checksum reserve has no
  // room at all, and an image placed too high does not fit however small.
  const ImageFit fit =
      CheckImageFit(/*fileExists=*/true, slot, m_apromSize, m_checksumReserve != 0);
  if (fit == ImageFit::TooBig || fit == ImageFit::PastEnd) {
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
  DialogHost::FileDialogRequest request;
  request.filters = {{txt::ImageFilter, "*.R18"}, {txt::AllFilter, "*.*"}};
  request.defaultExtension = txt::ImageExtension;
  request.initialName = txt::DefaultImageName;
  request.initialDir = FolderOf(m_apromPath);
  const std::optional<std::string> chosen = m_host.OpenFileDialog(request);
  // Cancelling leaves the image, its path and the remembered setting as they were.
  if (!chosen) return;
  SelectImage(*chosen, true);
}

// The path is taken over, shown and remembered even if the load fails; the return value and `load`
// tell the caller how it went. LoadImage has to run before RefreshApromLabels, which reads the
// slot it fills.
bool CHalvixDlg::SelectImage(const std::string& path, bool remember, LoadResult* load) {
  m_apromChosen = true;
  m_apromPath = path;
  m_host.SetText(ctl::FileName, path);
  const LoadResult loaded = LoadImage(PathFromUtf8(path), Region::Aprom);
  RefreshApromLabels();
  if (remember) RememberSetting("PATH", "APROM", path);
  if (load) *load = loaded;
  return static_cast<bool>(loaded);
}

void CHalvixDlg::RememberSetting(const char* section, const char* key, const std::string& value) {
  const settings::ConfigFiles files = ConfigFilesInUse();
  std::string reason;
  if (settings::WriteConfig(files, section, key, value, reason)) return;
  Trace("Failed to write config.ini");
  // Once per run: the next change would only fail the same way.
  if (m_settingsFailureShown) return;
  m_settingsFailureShown = true;
  ShowError(txt::SettingsNotSaved + Utf8FromPath(files.settings) + ": " + reason +
            txt::SettingsHeldForThisRun);
}

void CHalvixDlg::ApplyRememberedSettings() {
  const settings::ConfigFiles files = ConfigFilesInUse();
  // Once the operator has chosen an image here, that choice stays: another
  // window sharing the file may have remembered a different one since.
  const std::string aprom = settings::ReadConfig(files, "PATH", "APROM");
  // A remembered file that no longer exists is passed over, leaving m_apromPath as it was, at
  // first code.bin beside the program.
  if (!m_apromChosen && !aprom.empty() && IsExistingFile(PathFromUtf8(aprom))) m_apromPath = aprom;
  const bool save = profile::ParseNumber(settings::ReadConfig(files, "SYS", "CHECKSUM")) == 1;
  m_host.SetCheck(ctl::SaveCheck, save);
  // ApromAvailable takes the reserve off the APROM: 131072 bytes leave 131064 for the image.
  m_checksumReserve = save ? 8 : 0;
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

void CHalvixDlg::OnActivate(Activation state) {
  // m_reloadPaused starts at 1, so nothing is reloaded on activation before a first LoadImage.
  if (state != Activation::Active || m_reloadPaused != 0 || m_connected == 0) return;

  FileTime time;
  if (!FindFileTime(PathFromUtf8(m_apromPath), time)) {
    // There is no return here: the data flash file is still checked in this activation.
    m_reloadPaused = 1;
  } else if (!(time == m_images.aprom.fileTime)) {
    // Any difference in time counts, so an older file put back in place is loaded too.
    m_host.SetText(ctl::FileName, m_apromPath);
    LoadImage(PathFromUtf8(m_apromPath), Region::Aprom);
    RefreshApromLabels();
  }

  if (!FindFileTime(PathFromUtf8(m_dataFlashPath), time)) {
    // Stops the check for both images on later activations, until LoadImage clears the pause.
    m_reloadPaused = 1;
    return;
  }
  if (time == m_images.dataFlash.fileTime) return;
  LoadImage(PathFromUtf8(m_dataFlashPath), Region::DataFlash);
  m_host.SetText(ctl::Result, "");
  m_host.SetText(ctl::Counter, "");
}

// A missing file is skipped without a box, and its buffer and slot stay unchanged.
void CHalvixDlg::ReloadImagesAfterConnect() {
  if (IsExistingFile(PathFromUtf8(m_dataFlashPath))) {
    LoadImage(PathFromUtf8(m_dataFlashPath), Region::DataFlash);
    m_host.SetText(ctl::Result, "");
    m_host.SetText(ctl::Counter, "");
  }
  if (IsExistingFile(PathFromUtf8(m_apromPath))) {
    LoadImage(PathFromUtf8(m_apromPath), Region::Aprom);
    RefreshApromLabels();
  }
}

void CHalvixDlg::OnStart() {
  // While an operation runs, mouse clicks are held back but Space and Return
  // still press the button. Such a press is refused before it reads the file
  // name, empties the queue or raises a box: the running operation's queue
  // decides how it ends, and a box about the file has nothing to do with it.
  if (m_busy != 0) {
    Trace("Data in sending,try later!");
    return;
  }
  const std::string path = m_host.GetText(ctl::FileName);
  m_apromPath = path;
  m_queue[0] = 0;
  const ImageFit fit = CheckImageFit(IsExistingFile(PathFromUtf8(path)), m_images.aprom,
                                     m_apromSize, m_checksumReserve != 0);
  if (const char* box = ImageFitBox(fit)) {
    ShowError(box);
    return;
  }
  m_queue[0] = 1;
  m_queue[1] = UpdateAprom;
  m_queueTotal = 1;
  m_host.Enable(ctl::SaveCheck, false);
  PostCommand(m_queue[1]);
}

}  // namespace halvix
