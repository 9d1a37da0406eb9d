#include "station/ChipWriteWatch.h"

#include <algorithm>

#include "link/IspPacket.h"

namespace halvix {

namespace {

class WatchedDevice final : public HidDevice {
 public:
  WatchedDevice(std::unique_ptr<HidDevice> inner, std::shared_ptr<std::atomic<bool>> flashChanged)
      : m_inner(std::move(inner)), m_flashChanged(std::move(flashChanged)) {}
  HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    // The boot loader erases the flash when the first image request comes;
    // a write that did not go through may have reached it all the same.
    if (length == kReportSize) {
      HidReport request{};
      std::copy(report, report + length, request.begin());
      if (GetU32(request, pkt::Command) == UpdateAprom) *m_flashChanged = true;
    }
    return m_inner->Write(report, length, timeoutMs);
  }
  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    return m_inner->Read(buffer, capacity, timeoutMs);
  }
  void Cancel() override { m_inner->Cancel(); }

 private:
  std::unique_ptr<HidDevice> m_inner;
  std::shared_ptr<std::atomic<bool>> m_flashChanged;
};

}  // namespace

std::unique_ptr<HidDevice> ChipWriteWatch::Open(const std::string& path) {
  auto device = m_inner.Open(path);
  if (!device) return nullptr;
  return std::make_unique<WatchedDevice>(std::move(device), m_flashChanged);
}

}  // namespace halvix
