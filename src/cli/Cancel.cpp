#include "cli/Cancel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "link/IspPacket.h"

namespace halvix {

namespace cancel {
namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_count{0};
std::atomic<int> g_beforeQuit{1};
std::atomic<bool> g_lineOpen{false};
int g_wake[2] = {-1, -1};

sigset_t CancelSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void WaitForSignals() {
  const sigset_t set = CancelSignals();
  for (;;) {
    int received = 0;
    if (sigwait(&set, &received) != 0) continue;
    int expected = 0;
    g_signal.compare_exchange_strong(expected, received);
    if (g_count.fetch_add(1) + 1 <= g_beforeQuit.load()) {
      const char byte = 1;
      while (::write(g_wake[1], &byte, 1) < 0 && errno == EINTR) {
      }
      continue;
    }
    // One more than the run takes: no more waiting for a clean end.
    if (g_lineOpen.load()) {
      while (::write(STDERR_FILENO, "\n", 1) < 0 && errno == EINTR) {
      }
    }
    ::signal(received, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, received);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(received);
    ::_exit(128 + received);  // only if the signal did not end the process
  }
}

}  // namespace

void Install() {
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_wake, O_CLOEXEC) != 0) return;
  const sigset_t set = CancelSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForSignals).detach();
}

void SetSignalsBeforeQuit(int count) {
  g_beforeQuit = count;
}

bool Requested() {
  return g_signal.load() != 0;
}

int Count() {
  return g_count.load();
}

const char* SignalName() {
  switch (g_signal.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

bool Wait(int ms) {
  if (Requested()) return true;
  if (g_wake[0] < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Requested();
  }
  pollfd wake{g_wake[0], POLLIN, 0};
  ::poll(&wake, 1, ms);
  return Requested();
}

int WaitBeyond(int seen, int ms) {
  if (Count() > seen || g_wake[0] < 0) {
    if (Count() <= seen) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return Count();
  }
  pollfd wake{g_wake[0], POLLIN, 0};
  if (::poll(&wake, 1, ms) > 0 && (wake.revents & POLLIN) != 0) {
    // Each signal left one byte; they have all been counted.
    char bytes[16];
    [[maybe_unused]] const ssize_t drained = ::read(g_wake[0], bytes, sizeof bytes);
  }
  return Count();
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
