#pragma once

#include "ports/DeviceWatcher.h"

struct udev;
struct udev_monitor;

namespace halvix {

// Arrival and removal of hidraw nodes, from a libudev monitor. Nothing runs
// on a thread of its own: the owner watches Fd() for readability in its event
// loop and calls DispatchPending(), which runs the callback on the calling
// thread (the window host does this on the UI thread).
class UdevWatcher : public DeviceWatcher {
 public:
  UdevWatcher() = default;
  ~UdevWatcher() override;
  UdevWatcher(const UdevWatcher&) = delete;
  UdevWatcher& operator=(const UdevWatcher&) = delete;

  // False when the monitor cannot be set up (no netlink access, for one).
  // A second Start replaces the first.
  bool Start(Callback callback) override;
  // The monitor's descriptor, non-blocking; -1 unless started.
  int Fd() const;
  // Delivers every event waiting on the monitor, without blocking. Only
  // "add" and "remove" are passed on; the path is the node, "/dev/hidrawN".
  void DispatchPending();

 private:
  void Stop();

  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  Callback m_callback;
};

}  // namespace halvix
