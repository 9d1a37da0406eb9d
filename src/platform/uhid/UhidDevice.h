#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uhid/VirtualHidDevice.h"

namespace halvix {

// A HID device made in the kernel through /dev/uhid: bus type USB, but no USB
// device above it, so no USB strings.
//
// Threads: Create, Destroy, ReadEvent and SendInput may be called from
// different threads; writes to /dev/uhid are serialised.
class UhidDevice final : public VirtualHidDevice {
 public:
  UhidDevice() = default;
  ~UhidDevice() override;
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  // Opens /dev/uhid (no such device: the uhid module is not loaded).
  bool Open(std::string& error) override;
  bool Create(const std::string& name, std::uint16_t vendorId, std::uint16_t productId,
              std::string& error) override;
  void Destroy() override;
  bool Created() const override;
  int Fd() const override { return m_fd; }
  Event ReadEvent() override;
  bool SendInput(const std::uint8_t* bytes, std::size_t length) override;

 private:
  bool WriteEvent(const void* event, std::size_t size);

  int m_fd = -1;
  mutable std::mutex m_mutex;  // the writes to m_fd and m_created
  bool m_created = false;
};

}  // namespace halvix
