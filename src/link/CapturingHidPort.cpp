/*
 * Passes HID calls on to another port and writes a line for opens, closes, reports and failures to
 * a stream. Open wraps the real device in one that shares the port's Log, so lines from several
 * devices go through one mutex and count from one start time. The real call runs first and its
 * line follows, so the stamp tells when the call had returned. Results reach the caller unchanged.
 */
#include "link/CapturingHidPort.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace halvix {

// Held by shared_ptr in the port and in each device, so a device that outlives its port can still
// write its lines.
struct CapturingHidPort::Log {
  explicit Log(std::ostream& stream) : out(stream) {}

  // One whole line, stamped with the time since the capture began.
  void Line(const std::string& text) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::lock_guard lock(mutex);
    out << elapsed.count() << ' ' << text << '\n';
    out.flush();
  }

  std::mutex mutex;
  std::ostream& out;
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

namespace {

// A report: '>' to the board or '<' from it, then its bytes in hex.
std::string Bytes(const char* direction, const std::uint8_t* data, std::size_t count) {
  std::string text = direction;
  text += ' ';
  // Two digits and the terminating zero.
  char hex[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", data[i]);
    text += hex;
  }
  return text;
}

class CapturingDevice final : public HidDevice {
 public:
  CapturingDevice(std::unique_ptr<HidDevice> inner, std::shared_ptr<CapturingHidPort::Log> log)
      : m_inner(std::move(inner)), m_log(std::move(log)) {}
  // The real device is destroyed first, so the close line appears once it has really gone.
  ~CapturingDevice() override {
    m_inner.reset();
    m_log->Line("# close");
  }

  HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    // A write ends a run of time-outs, so the next silent wait is logged anew.
    m_inTimeouts = false;
    const HidIo io = m_inner->Write(report, length, timeoutMs);
    switch (io.status) {
      case HidIo::Status::Done:
        m_log->Line(Bytes(">", report, length));
        break;
      case HidIo::Status::TimedOut:
        m_log->Line("# write timed out");
        break;
      case HidIo::Status::Failed:
        m_log->Line("# write failed " + std::to_string(io.error));
        break;
    }
    return io;
  }

  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    const HidIo io = m_inner->Read(buffer, capacity, timeoutMs);
    const bool timedOut = io.status == HidIo::Status::TimedOut;
    // exchange returns the old flag: the first time-out gets false and is written, the following
    // ones get true and stay silent.
    if (timedOut && !m_inTimeouts.exchange(true)) m_log->Line("# read timed out");
    if (!timedOut) m_inTimeouts = false;
    // Takes the count the device reported, not the capacity, so a short answer shows as short in
    // the capture.
    if (io.status == HidIo::Status::Done) m_log->Line(Bytes("<", buffer, io.bytes));
    if (io.status == HidIo::Status::Failed)
      m_log->Line("# read failed " + std::to_string(io.error));
    return io;
  }

  void Cancel() override { m_inner->Cancel(); }

 private:
  std::unique_ptr<HidDevice> m_inner;
  std::shared_ptr<CapturingHidPort::Log> m_log;
  // Inside a run of read time-outs, of which only the first is written.
  std::atomic<bool> m_inTimeouts{false};
};

}  // namespace

CapturingHidPort::CapturingHidPort(HidPort& inner, std::ostream& out)
    : m_inner(inner), m_log(std::make_shared<Log>(out)) {}

std::vector<std::string> CapturingHidPort::Enumerate() {
  return m_inner.Enumerate();
}

bool CapturingHidPort::ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                                      std::uint16_t& productId) {
  return m_inner.ReadAttributes(path, vendorId, productId);
}

std::unique_ptr<HidDevice> CapturingHidPort::Open(const std::string& path) {
  auto device = m_inner.Open(path);
  if (!device) {
    m_log->Line("# open failed " + path);
    return nullptr;
  }
  m_log->Line("# open " + path);
  return std::make_unique<CapturingDevice>(std::move(device), m_log);
}

}  // namespace halvix
