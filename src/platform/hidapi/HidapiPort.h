#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ports/HidPort.h"

namespace halvix {

// The HID interfaces of this machine, through hidapi's hidraw backend.
//
// Meant as the one HID port of the process: it initialises hidapi when made
// and releases it when destroyed. Devices it opened may outlive it. Every
// member may be called from any thread.
class HidapiPort : public HidPort {
 public:
  HidapiPort();
  ~HidapiPort() override;
  HidapiPort(const HidapiPort&) = delete;
  HidapiPort& operator=(const HidapiPort&) = delete;

  // Each hidraw node once (hidapi lists a node once per top-level collection).
  std::vector<std::string> Enumerate() override;
  // Answers from the last enumeration, which reads the IDs from sysfs: on
  // Linux a node cannot be opened at all without access rights, so there is
  // no rights-free open to ask. A path not seen yet triggers a new
  // enumeration; false when the path is still unknown.
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override;
  // Opens only paths that enumeration lists (again, if need be); anything
  // else fails with "not a HID interface".
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  // The serial number from the last enumeration, and the USB location from
  // sysfs.
  HidDeviceDetails Details(const std::string& path) override;

  // Why the last Open failed, as a phrase such as
  // "permission denied on /dev/hidraw3"; empty after a successful Open.
  std::string LastOpenError() const;
  // True when the last Open failed for lack of access rights, the case that
  // the udev rule cures.
  bool LastOpenDenied() const;

 private:
  std::vector<std::string> EnumerateLocked();

  mutable std::mutex m_mutex;  // hidapi's enumeration and open share global error state
  std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> m_ids;
  std::map<std::string, std::string> m_serials;
  std::string m_lastOpenError;
  bool m_lastOpenDenied = false;
};

}  // namespace halvix
