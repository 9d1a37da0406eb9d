#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/win32/WinApi.h"
#include "ports/DeviceWatcher.h"

namespace halvix {

// Arrival and removal of HID interfaces, from the device notifications that
// Windows sends to a window. The window's procedure hands every
// WM_DEVICECHANGE to OnDeviceChange, which runs the callback on the window's
// thread, the UI thread.
class Win32DeviceWatcher final : public DeviceWatcher {
 public:
  explicit Win32DeviceWatcher(HWND window) : m_window(window) {}
  ~Win32DeviceWatcher() override;
  Win32DeviceWatcher(const Win32DeviceWatcher&) = delete;
  Win32DeviceWatcher& operator=(const Win32DeviceWatcher&) = delete;

  // Registers the window for interfaces of the HID class. False when the
  // system refuses; the Connect button and the search still work then.
  bool Start(Callback callback) override;
  // The window's WM_DEVICECHANGE. Returns TRUE, as the message asks.
  LRESULT OnDeviceChange(WPARAM type, LPARAM data);

 private:
  HWND m_window;
  HDEVNOTIFY m_registration = nullptr;
  Callback m_callback;
};

// What a WM_DEVICECHANGE says about a device interface: arrival or removal
// (removal complete) and the interface path in UTF-8. Nothing for other
// events and for volumes, ports and other kinds of device.
std::optional<std::pair<DeviceWatcher::Event, std::string>> ParseDeviceChange(WPARAM type,
                                                                              LPARAM data);

}  // namespace halvix
