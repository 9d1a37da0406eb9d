#include "cli/Cancel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cli/System.h"
#include "link/IspPacket.h"

namespace halvix {

namespace cancel {
namespace {

std::atomic<const char*> g_name{nullptr};
std::atomic<int> g_count{0};
std::atomic<int> g_beforeQuit{1};
std::atomic<bool> g_lineOpen{false};
std::mutex g_mutex;
std::condition_variable g_arrived;

}  // namespace

void Install() {
  sys::WatchStopRequests();
}

bool Deliver(const char* name) {
  const char* none = nullptr;
  g_name.compare_exchange_strong(none, name);
  int count = 0;
  {
    std::lock_guard lock(g_mutex);
    count = g_count.fetch_add(1) + 1;
  }
  g_arrived.notify_all();
  if (count <= g_beforeQuit.load()) return true;
  // One more than the run takes: no more waiting for a clean end. The line
  // end goes past stdio, whose lock a thread stuck on a full pipe may hold.
  if (g_lineOpen.load()) {
    sys::WriteSome(2, "\n", 1);
  }
  return false;
}

void SetSignalsBeforeQuit(int count) {
  g_beforeQuit = count;
}

bool Requested() {
  return g_name.load() != nullptr;
}

int Count() {
  return g_count.load();
}

const char* SignalName() {
  const char* name = g_name.load();
  return name != nullptr ? name : "";
}

bool Wait(int ms) {
  return WaitBeyond(0, ms) > 0;
}

int WaitBeyond(int seen, int ms) {
  std::unique_lock lock(g_mutex);
  g_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_count.load() > seen; });
  return g_count.load();
}

void SetLineOpen(bool open) {
  g_lineOpen = open;
}

}  // namespace cancel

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
