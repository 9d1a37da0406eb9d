// Finding the board among the HID interfaces, opening it, and following it
// being plugged in and pulled out.
#include <algorithm>
#include <cctype>

#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

namespace {

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool CHalvixDlg::FindDevice() {
  m_connected = 0;
  for (const std::string& path : m_hid.Enumerate()) {
    {
      std::lock_guard lock(m_textMutex);
      m_devicePath = path;
    }
    std::uint16_t vendorId = 0, productId = 0;
    if (!m_hid.ReadAttributes(path, vendorId, productId)) continue;
    if (vendorId != TargetVendorId || productId != TargetProductId) continue;
    std::unique_ptr<HidDevice> device = m_hid.Open(path);
    if (!device) {
      Trace("Failed to access the USB device!");
      continue;
    }
    {
      // Searches only run while no link is open, so nothing uses a handle
      // that this replaces; it is released rather than left open. Taking the
      // link keeps the new handle out of a disconnect that is under way.
      std::lock_guard link(m_linkMutex);
      std::lock_guard lock(m_handleMutex);
      m_hidHandle = std::move(device);
      ++m_linkGeneration;
    }
    Trace("USB found!");
    m_busy = 0;
    return true;
  }
  Trace("Not found");
  return false;
}

void CHalvixDlg::OnConnect() {
  Search(false);
}

void CHalvixDlg::Search(bool untilFound) {
  // The button, a notification and the worker's polling may all ask at once;
  // only one of them may open the board and post the connect sequence.
  std::lock_guard search(m_searchMutex);
  if (untilFound && m_deviceFound == 1) return;
  if (m_connected != 0) {
    m_busy = 0;
    DisconnectDevice();
    return;
  }
  if (LinkOpen()) {
    // A board was opened and its connect sequence is on its way; searching
    // again would pull the link from under it.
    if (m_busy != 0) {
      Trace("Connect in progress");
      return;
    }
    // A link that is neither connected nor connecting is of no use: close it
    // and look again, rather than leave the button without effect.
    DisconnectDevice();
  }
  m_busy = 0;
  m_host.Enable(ctl::Connect, false);
  Trace("Searching USB...");
  if (FindDevice()) {
    m_deviceFound = 1;
    PostCommand(GetVersion);
    return;
  }
  Trace("Connect fail!");
  m_connected = 0;
}

void CHalvixDlg::OnDeviceChange(DeviceWatcher::Event event, const std::string& path) {
  if (!SamePathIgnoringCase(path, DevicePath())) return;
  if (event == DeviceWatcher::Event::Arrival) {
    OnConnect();
  } else {
    Trace("Plug out");
    // A half-written chip must not look like a normal disconnect, nor a
    // board that restarts after a good run like a lost PASS.
    CloseLink(true);
  }
}
