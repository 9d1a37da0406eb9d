/*
 * Registers a window for HID interface notifications and turns each WM_DEVICECHANGE into a
 * callback with an event and a path. Start stores the callback and registers; the window's
 * procedure then feeds messages to OnDeviceChange, which lets ParseDeviceChange filter and decode
 * them. The parser uses no watcher state.
 */
#include "platform/win32/Win32DeviceWatcher.h"

#include "platform/win32/WinApi.h"
//
#include <dbt.h>
extern "C" {  // it does not say so itself
#include <hidsdi.h>
}

#include "platform/win32/Utf.h"

namespace halvix {

Win32DeviceWatcher::~Win32DeviceWatcher() {
  if (m_registration) UnregisterDeviceNotification(m_registration);
}

bool Win32DeviceWatcher::Start(Callback callback) {
  m_callback = std::move(callback);
  // A second Start only replaces the callback. After a refused registration the handle is still
  // null, so Start tries again.
  if (m_registration) return true;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  m_registration = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return m_registration != nullptr;
}

LRESULT Win32DeviceWatcher::OnDeviceChange(WPARAM type, LPARAM data) {
  // Before Start there is no callback, and the message is dropped.
  if (const auto change = ParseDeviceChange(type, data); change && m_callback)
    m_callback(change->first, change->second);
  return TRUE;
}

std::optional<std::pair<DeviceWatcher::Event, std::string>> ParseDeviceChange(WPARAM type,
                                                                              LPARAM data) {
  DeviceWatcher::Event event;
  if (type == DBT_DEVICEARRIVAL)
    event = DeviceWatcher::Event::Arrival;
  else if (type == DBT_DEVICEREMOVECOMPLETE)
    event = DeviceWatcher::Event::Removal;
  else
    return std::nullopt;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  // The types of broadcast share only their leading header, so the type is checked before the cast
  // to the interface structure.
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return std::nullopt;
  const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  // The name runs to the end of the structure, as its size says; it is not
  // trusted to be terminated within it.
  const std::size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header->dbch_size < offset) return std::nullopt;
  // With the name at offset 28, a size of 48 leaves room for (48 - 28) / 2 = 10 characters.
  const std::size_t room = (header->dbch_size - offset) / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < room && device->dbcc_name[length] != L'\0') ++length;
  return std::make_pair(event, Narrow(std::wstring(device->dbcc_name, length)));
}

}  // namespace halvix
