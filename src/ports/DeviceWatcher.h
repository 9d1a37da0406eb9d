#pragma once

#include <functional>
#include <string>

namespace halvix {

// Announces HID interfaces arriving and leaving. Events are delivered on the
// UI thread (adapters post them through DialogHost::PostToUiThread).
class DeviceWatcher {
 public:
  enum class Event { Arrival, Removal };
  using Callback = std::function<void(Event, const std::string& path)>;

  virtual ~DeviceWatcher() = default;
  // Starts watching; false when the platform offers no notifications (the
  // tool then relies on the Connect button and polling).
  virtual bool Start(Callback callback) = 0;
};

}  // namespace halvix
