#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvix {

// Outcome of one read or write on an open HID device.
struct HidIo {
  enum class Status {
    Done,      // the report was written, or `bytes` bytes were read
    TimedOut,  // nothing happened within the time given
    Failed,    // the device refused; `error` holds the platform's code
  };
  Status status = Status::Failed;
  std::size_t bytes = 0;
  int error = 0;
  // With Failed: the device is no longer there (unplugged), so every later
  // call fails the same way. Lets the tool say "unplugged" without knowing
  // each platform's codes.
  bool gone = false;
};

// An open HID device. Reports are always 65 bytes: report ID byte, then the
// 64 packet bytes, in both directions, whatever the platform does natively.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Writes `length` bytes; waits at most `timeoutMs` for the write to finish.
  virtual HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) = 0;
  // Waits at most `timeoutMs` (callers pass short slices) for one input report.
  // A completed read is never lost: it is returned by this call or the next.
  virtual HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
  // May be called from any thread: makes a Read or Write in progress return
  // promptly (TimedOut or Failed); later calls behave normally.
  virtual void Cancel() = 0;
};

// What enumeration knows of a HID interface beyond its path.
struct HidDeviceDetails {
  // Where the device is plugged in: the USB bus and the port path from the
  // root hub ("1-2.3"), the same after a replug into the same port. Empty
  // when the platform does not tell.
  std::string location;
  std::string serial;  // the device's serial number; empty when it has none
};

// The platform's HID interfaces.
class HidPort {
 public:
  virtual ~HidPort() = default;
  // Location and serial number of a path enumeration listed; empty fields
  // where they are not known.
  virtual HidDeviceDetails Details(const std::string& path) {
    static_cast<void>(path);
    return {};
  }
  // Paths of the HID interfaces present, in the platform's order.
  virtual std::vector<std::string> Enumerate() = 0;
  // Opens the path without access rights, reads vendor and product ID, closes.
  virtual bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                              std::uint16_t& productId) = 0;
  // Opens the path for reading and writing; null when that fails.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path) = 0;
};

}  // namespace halvix
