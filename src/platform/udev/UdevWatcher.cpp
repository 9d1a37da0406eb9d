#include "platform/udev/UdevWatcher.h"

#include <libudev.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace halvix {

namespace {

// Without a udev daemon (containers) nothing is ever sent to the "udev"
// group, but the kernel's own uevents still arrive in the "kernel" group.
// udevd creates its control socket when it runs; a bare /run/udev folder can
// be left behind by a daemon that no longer runs.
const char* MonitorGroup() {
  std::error_code ignored;
  return std::filesystem::exists("/run/udev/control", ignored) ? "udev" : "kernel";
}

}  // namespace

UdevWatcher::~UdevWatcher() {
  Stop();
}

void UdevWatcher::Stop() {
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
  m_monitor = nullptr;
  m_udev = nullptr;
}

bool UdevWatcher::Start(Callback callback) {
  Stop();
  m_udev = udev_new();
  if (m_udev != nullptr) m_monitor = udev_monitor_new_from_netlink(m_udev, MonitorGroup());
  if (m_monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    Stop();
    return false;
  }
  m_callback = std::move(callback);
  return true;
}

int UdevWatcher::Fd() const {
  return m_monitor != nullptr ? udev_monitor_get_fd(m_monitor) : -1;
}

void UdevWatcher::DispatchPending() {
  if (m_monitor == nullptr) return;
  while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
    const char* actionText = udev_device_get_action(device);
    const std::string action = actionText != nullptr ? actionText : "";
    const char* node = udev_device_get_devnode(device);
    const char* name = udev_device_get_sysname(device);
    std::string path;
    if (node != nullptr) {
      path = node;
    } else if (name != nullptr) {
      path = std::string("/dev/") + name;
    }
    udev_device_unref(device);
    if (path.empty() || !m_callback) continue;
    if (action == "add") {
      m_callback(Event::Arrival, path);
    } else if (action == "remove") {
      m_callback(Event::Removal, path);
    }
  }
}

}  // namespace halvix
