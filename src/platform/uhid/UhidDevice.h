#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halvix {

// A HID device made in the kernel through /dev/uhid: to every program on the
// machine it is a hidraw node like a board on USB (with bus type USB, but no
// USB parent, so no USB strings). The descriptor is vendor-defined, with one
// 64-byte input and one 64-byte output report and no report IDs.
//
// Threads: Create, Destroy, ReadOutput and SendInput may be called from
// different threads; writes to /dev/uhid are serialised.
class UhidDevice {
 public:
  UhidDevice() = default;
  ~UhidDevice();
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  // Opens /dev/uhid; false with a sentence in `error` (no such device: the
  // uhid module is not loaded; permission denied: see docs/permissions.md).
  bool Open(std::string& error);
  // Plugs the device in; false with a sentence in `error`.
  bool Create(const std::string& name, std::uint16_t vendorId, std::uint16_t productId,
              std::string& error);
  // Pulls it out; nothing when it is not there.
  void Destroy();
  bool Created() const;
  // /dev/uhid, to wait on for readability; -1 before Open.
  int Fd() const { return m_fd; }

  // The next event, without blocking. An output report written by a program
  // is delivered as it came: hidraw passes the report ID byte 0 along, so a
  // 64-byte report arrives as 65 bytes; Kind::Output then holds them.
  enum class Kind { None, Output, Opened, Closed, Other, Failed };
  struct Event {
    Kind kind = Kind::None;
    std::vector<std::uint8_t> bytes;
  };
  Event ReadEvent();
  // Sends one input report (the 64 packet bytes, without a report ID).
  bool SendInput(const std::uint8_t* bytes, std::size_t length);

  // The report descriptor served.
  static const std::vector<std::uint8_t>& Descriptor();

 private:
  bool WriteEvent(const void* event, std::size_t size);

  int m_fd = -1;
  mutable std::mutex m_mutex;  // the writes to m_fd and m_created
  bool m_created = false;
};

}  // namespace halvix
