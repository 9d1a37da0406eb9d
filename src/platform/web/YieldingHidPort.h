#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/HidPort.h"

namespace halvix {

// A HID port whose devices wait by awaiting the browser instead of blocking
// the page's one thread: for the simulated board in the page, whose own
// waits (for an answer to become due) would otherwise hold the thread. A
// read asks the inner device without waiting, and awaits a millisecond at a
// time until its time limit; a long run of writes lets the page paint every
// few milliseconds. Inside a worker pass only.
class YieldingHidPort final : public HidPort {
 public:
  explicit YieldingHidPort(HidPort& inner) : m_inner(inner) {}

  HidDeviceDetails Details(const std::string& path) override { return m_inner.Details(path); }
  std::vector<std::string> Enumerate() override { return m_inner.Enumerate(); }
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override {
    return m_inner.ReadAttributes(path, vendorId, productId);
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override;

 private:
  HidPort& m_inner;
};

}  // namespace halvix
