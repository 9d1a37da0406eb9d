// Connecting and disconnecting as the operator sees it: the Connect button,
// plug and unplug, posting operations to the worker, and how each one ends.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "isp/ImageFit.h"
#include "texts/Texts.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

namespace halvix {

namespace {

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void CHalvixDlg::OnConnect() {
  if (m_connected != 0) {
    DisconnectDevice();
    return;
  }
  if (m_linkOpen) {
    // A board was opened and its connect sequence is on its way; searching
    // again would pull the link from under it.
    if (m_busy != 0) {
      Trace("Connect in progress");
      return;
    }
    // A link that is neither connected nor connecting is of no use: close it
    // and look again, rather than leave the button without effect.
    CloseLink(false);
  }
  m_host.Enable(ctl::Connect, false);
  m_worker.PostSearch();
}

void CHalvixDlg::OnDeviceChange(DeviceWatcher::Event event, const std::string& path) {
  // Until a board was found once the worker looks by itself; an arrival has
  // it look at once instead of at its next pass (it does nothing once the
  // board was found).
  if (event == DeviceWatcher::Event::Arrival && m_deviceFound == 0) {
    m_worker.PostSearch(/*onlyUntilFound=*/true);
    return;
  }
  if (!SamePathIgnoringCase(path, m_devicePath)) return;
  if (event == DeviceWatcher::Event::Arrival) {
    OnConnect();
  } else {
    Trace("Plug out");
    // A half-written chip must not look like a normal disconnect, nor a
    // board that restarts after a good run like a lost PASS.
    CloseLink(true);
  }
}

bool CHalvixDlg::PostCommand(std::int32_t code) {
  if (m_connected == 0 && code != GetVersion) {
    Trace("Device not found");
    return false;
  }
  if (!m_linkOpen) {
    Trace("Invalid device!");
    return false;
  }
  if (m_busy == 1) {
    Trace("Data in sending,try later!");
    return false;
  }
  m_host.SetText(ctl::Result, "");
  m_command = code;
  m_busy = 1;
  m_host.SetProgress(0);
  std::shared_ptr<const ImageSnapshot> image;
  if (code == UpdateAprom)
    image = MakeImageSnapshot(m_apromImage, m_images.aprom, m_checksumReserve != 0);
  m_postSerial = m_worker.PostOperation(code, std::move(image), m_queue[0] == 1);
  if (m_queueTotal != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", m_queueTotal - m_queue[0] + 1, m_queueTotal);
    m_host.SetText(ctl::Counter, text);
  }
  return true;
}

void CHalvixDlg::CloseLink(bool keepOutcome) {
  m_worker.PostDisconnect();
  m_linkOpen = false;
  ShowDisconnected(keepOutcome);
}

void CHalvixDlg::ShowDisconnected(bool keepOutcome) {
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Start, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck})
    m_host.Enable(id, false);
  m_host.SetText(ctl::Connect, txt::Connect);
  m_host.Enable(ctl::Connect, true);
  // An operation the disconnect called off still has its outcome to show;
  // the flag drops when it has.
  if (m_postSerial == m_endedSerial) m_busy = 0;
  if (!keepOutcome) m_host.SetProgress(0);
  m_connected = 0;
  m_statusColour = TextColour::Red;
  m_host.SetText(ctl::Status, IsSupportedDevice(m_deviceId) ? txt::Disconnected : txt::Unsupported);
  m_host.RefreshColours();
  m_queue[0] = 0;
  m_queueTotal = 0;
  if (keepOutcome) return;
  m_host.SetText(ctl::Result, "");
  m_host.SetText(ctl::Counter, "");
}

void CHalvixDlg::ShowConnected() {
  m_host.SetText(ctl::Connect, txt::Disconnect);
  for (int id : {ctl::Connect, ctl::OpenFile, ctl::FileName, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck})
    m_host.Enable(id, true);
  m_statusColour = TextColour::Green;
  m_host.SetText(ctl::Status, txt::Connected);
  m_host.RefreshColours();
  m_connected = 1;
}

void CHalvixDlg::EndOperation(std::uint64_t serial) {
  if (serial == m_postSerial) m_busy = 0;
  m_endedSerial = std::max(m_endedSerial, serial);
}

void CHalvixDlg::Apply(const ev::SearchEnded& event) {
  ++m_searchesEnded;
  if (event.path) m_devicePath = *event.path;
  if (!event.found) {
    m_connected = 0;
    return;
  }
  m_linkOpen = true;
  m_deviceFound = 1;
  PostCommand(GetVersion);
}

void CHalvixDlg::Apply(const ev::Progress& event) {
  m_host.SetProgress(BarPosition(event));
}

void CHalvixDlg::Apply(const ev::DeviceIdentified& event) {
  m_ispVersion = event.version;
  m_deviceId = event.deviceId;
  if (event.deviceId != 0 && !IsSupportedDevice(event.deviceId))
    m_host.SetText(ctl::Status, txt::UnMatch);
}

void CHalvixDlg::Apply(const ev::ProfileLoaded& event) {
  const ChipProfile& chip = event.profile;
  m_config0 = chip.config0;
  m_config1 = chip.config1;
  m_locked = chip.locked ? 1 : 0;
  m_flashSize = chip.flashSize;
  if (!event.found) return;
  m_apromSize = chip.layout.apromSize;
  m_dataFlashSize = chip.layout.dataFlashSize;
  m_dataFlashBase = chip.layout.dataFlashBase;
  ApplyRememberedSettings();
}

void CHalvixDlg::Apply(const ev::OperationEnded& event) {
  if (event.command != GetVersion) {
    CompleteCommand(event);
    return;
  }
  bool connected = false;
  if (event.outcome == Outcome::Pass) {
    // The window only says "Connected" for a link that is still open: a
    // disconnect here may have closed it since the worker's last answer.
    if (m_linkOpen) {
      ShowConnected();
      ReloadImagesAfterConnect();
      connected = true;
    } else {
      Trace("Link closed while connecting");
    }
  } else if (event.linkClosed) {
    m_host.Enable(ctl::Connect, true);
    m_connected = 0;
    m_linkOpen = false;
    ShowDisconnected(false);
  }
  EndOperation(event.serial);
  Trace(connected ? "Connect success!" : "Connect fail!");
  m_host.RefreshCursor();
}

void CHalvixDlg::CompleteCommand(const ev::OperationEnded& event) {
  if (event.outcome == Outcome::Pass) {
    if (m_queue[0] == 1) m_host.PlayBeep(DialogHost::Beep::Default);
    // The worker said goodbye after the last command of the queue: the
    // window shows the link it closed, whatever happened to the queue here.
    if (event.linkClosed) {
      m_linkOpen = false;
      ShowDisconnected(false);
    }
    Trace("Send success");
    m_resultColour = TextColour::Green;
    m_host.SetText(ctl::Result, txt::Pass);
    m_host.SetProgress(100);
  } else {
    m_host.PlayBeep(DialogHost::Beep::Error);
    char text[48];
    std::snprintf(text, sizeof text, "Send fail:progress=%u%%", event.lastPercent);
    Trace(text);
    m_resultColour = TextColour::Red;
    m_host.SetText(ctl::Result, txt::Fail);
    m_queue[0] = 1;
  }
  m_host.RefreshColours();
  const int count = --m_queue[0];
  EndOperation(event.serial);
  if (count <= 0) {
    m_host.RefreshCursor();
    m_host.Enable(ctl::SaveCheck, true);
  } else {
    Trace("\r\n \r\nNext CMD...");
    PostCommand(m_queue[static_cast<std::size_t>(std::min(count, 10))]);
  }
}

}  // namespace halvix
