// Bringing the boot loader in line and identifying the chip, then opening the
// window for work.
#include <cstdio>

#include "image/ImageLoader.h"
#include "link/LinkLock.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

namespace {

std::string Format(const char* format, std::uint32_t a, std::uint32_t b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

bool CHalvixDlg::ConnectFailed() {
  // The link this sequence ran on may already have been closed (and another
  // opened) from the UI thread; that disconnect has set the window already.
  if (!OperationOwnsLink()) return false;
  m_host.Enable(ctl::Connect, true);
  m_connected = 0;
  DisconnectDevice();
  return false;
}

bool CHalvixDlg::RunConnectSequence() {
  Trace("Detecting...");
  Trace("ISP device detected!");
  Pause(m_timing.detectPauseMs);

  Trace("Getting flash mode...");
  if (!SendSyncPackno() && !SendSyncPackno()) return ConnectFailed();

  Trace("Getting ISP version...");
  if (!SendSyncPackno()) return ConnectFailed();
  if (!SendCommand(GetVersion)) return ConnectFailed();
  m_ispVersion = m_rxReport[1 + pkt::Data];
  Trace(Format("Internal version number:%x", m_ispVersion));
  if (m_ispVersion == 0) return ConnectFailed();

  Trace("Getting device ID...");
  if (!SendCommand(GetDeviceId)) return ConnectFailed();
  m_deviceId = GetU32(m_rxReport, pkt::Data);
  Trace(Format("Device ID:%08X", m_deviceId));
  if (m_deviceId == 0) return ConnectFailed();
  if (!IsSupportedDevice(m_deviceId)) {
    m_host.SetText(ctl::Status, txt::UnMatch);
    return ConnectFailed();
  }

  Trace("Getting Config...");
  if (!SendCommand(ReadConfig)) return ConnectFailed();
  m_config0 = GetU32(m_rxReport, pkt::Data);
  m_config1 = GetU32(m_rxReport, pkt::Data + 4);
  m_locked = (m_config0 & 2u) == 0 ? 1 : 0;
  if (m_locked) Trace("Chip is locked");
  Trace(Format("Config0:%08X \r\nConfig1:%08X", m_config0, m_config1));

  if (!LoadDeviceProfile()) return ConnectFailed();

  Trace("Sending APROM size...");
  bool sizeSent = false;
  {
    LinkLock link(*this);
    m_command = SendApromSize;
    BuildNext(SendApromSize);
    PutU32(m_txReport, pkt::Data, m_flashSize);
    sizeSent = Exchange();
  }
  // The failure path disconnects, which takes the link itself: it must run
  // after this exchange has let go of it.
  if (!sizeSent) {
    Trace("False");
    return ConnectFailed();
  }
  Trace("OK");

  {
    // The window only says "Connected" for a link that is still open: a
    // disconnect from the UI thread may have closed it since the last answer.
    LinkLock link(*this);
    if (!LinkOpen() || !OperationOwnsLink()) {
      Trace("Link closed while connecting");
      return false;
    }
    m_host.SetText(ctl::Connect, txt::Disconnect);
    for (int id : {ctl::Connect, ctl::OpenFile, ctl::FileName, ctl::Progress, ctl::FileSize,
                   ctl::Checksum, ctl::SaveCheck})
      m_host.Enable(id, true);
    m_statusColour = 2;
    m_host.SetText(ctl::Status, txt::Connected);
    m_host.RefreshColours();
    m_connected = 1;
  }

  ReloadImagesAfterConnect();
  return true;
}

void CHalvixDlg::ReloadImagesAfterConnect() {
  std::lock_guard images(m_imageMutex);
  if (IsExistingFile(m_dataFlashPath)) {
    LoadImage(m_dataFlashPath, Region::DataFlash);
    m_host.SetText(ctl::Result, "");
    m_host.SetText(ctl::Counter, "");
  }
  const std::string aprom = ApromPath();
  if (IsExistingFile(aprom)) {
    LoadImage(aprom, Region::Aprom);
    RefreshApromLabels();
  }
}
