#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ports/HidPort.h"

namespace halvix {

// Wraps the port and notes whether an image request (the one that makes the
// boot loader erase the flash, or a later one) reached the board, so that a
// run called off or cut short can say whether the chip still holds what it
// held before.
class ChipWriteWatch final : public HidPort {
 public:
  explicit ChipWriteWatch(HidPort& inner) : m_inner(inner) {}
  std::vector<std::string> Enumerate() override { return m_inner.Enumerate(); }
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override {
    return m_inner.ReadAttributes(path, vendorId, productId);
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  HidDeviceDetails Details(const std::string& path) override { return m_inner.Details(path); }
  bool FlashChanged() const { return m_flashChanged->load(); }

 private:
  HidPort& m_inner;
  std::shared_ptr<std::atomic<bool>> m_flashChanged = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvix
