#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/DeviceWatcher.h"
#include "ports/HidPort.h"

namespace halvix {

// HID over the browser's WebHID (navigator.hid), through the page's script
// (halvix-pre.js). A path is "webhid:N", N naming one HIDDevice object the
// browser handed out; the browser gives a board plugged in again a new
// object, so its path changes as a new hidraw node's would.
//
// Enumeration lists the devices the page was granted (getDevices(): no
// chooser); the chooser belongs to a click on the page. Reports are
// written as sendReport(report ID, 64 bytes) and read from the device's
// inputreport events, which the script queues as they come, each turned
// back into the 65-byte framing the core uses. Every call that waits
// suspends the worker's pass (Asyncify) and lets the page run.
class WebHidPort final : public HidPort {
 public:
  // False when the browser has no WebHID.
  static bool Available();

  std::vector<std::string> Enumerate() override;
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
};

// The browser's connect and disconnect events on navigator.hid. The program
// passes each one to Deliver, which hands it on.
class WebHidWatcher final : public DeviceWatcher {
 public:
  bool Start(Callback callback) override;
  void Deliver(Event event, const std::string& path);

 private:
  Callback m_callback;
};

}  // namespace halvix
