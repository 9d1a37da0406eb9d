/*
 * Wraps each device of the inner port so that waiting is done by web::AwaitMs, with the inner
 * device asked only for what it has ready. Reads and writes share the time of the last yield, so a
 * read that waited also postpones the next pause among the writes.
 */
#include "platform/web/YieldingHidPort.h"

#include <chrono>

#include "platform/web/WebAsync.h"

namespace halvix {

namespace {

using Clock = std::chrono::steady_clock;

// How long the worker may keep the page's thread between two yields.
constexpr auto kBusyLimit = std::chrono::milliseconds(12);

class YieldingDevice final : public HidDevice {
 public:
  explicit YieldingDevice(std::unique_ptr<HidDevice> inner)
      : m_inner(std::move(inner)), m_lastYield(Clock::now()) {}

  HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    if (Clock::now() - m_lastYield >= kBusyLimit) Yield(0);
    return m_inner->Write(report, length, timeoutMs);
  }

  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Cancel can run while Yield has this read suspended. A count that differs from the one at
    // entry ends the loop.
    const std::uint64_t cancels = m_cancels;
    for (;;) {
      const HidIo io = m_inner->Read(buffer, capacity, 0);
      if (io.status != HidIo::Status::TimedOut) return io;
      // Tested after the inner read, so a time limit of 0 still asks once.
      if (m_cancels != cancels || Clock::now() >= deadline) return io;
      Yield(1);
    }
  }

  void Cancel() override {
    ++m_cancels;
    m_inner->Cancel();
  }

 private:
  void Yield(int ms) {
    web::AwaitMs(ms);
    m_lastYield = Clock::now();
  }

  std::unique_ptr<HidDevice> m_inner;
  Clock::time_point m_lastYield;
  std::uint64_t m_cancels = 0;
};

}  // namespace

std::unique_ptr<HidDevice> YieldingHidPort::Open(const std::string& path) {
  auto device = m_inner.Open(path);
  if (!device) return nullptr;
  return std::make_unique<YieldingDevice>(std::move(device));
}

}  // namespace halvix
