#include "platform/hidapi/HidapiPort.h"

#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/hidapi/HidFraming.h"
#include "platform/hidapi/SysfsHidraw.h"

namespace halvix {

namespace {

// Longest wait inside hidapi before the cancel request and the time limit are
// looked at again.
constexpr int kSliceMs = 10;

// Where a hidraw node is plugged in, from sysfs: its device sits below the
// USB interface it belongs to ("1-2.3:1.0"), whose name before the ':' is the
// bus and the port path. A device that is not on USB (uhid, Bluetooth) gives
// the HID layer's physical path instead, when it has one.
std::string SysfsLocation(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string node = fs::path(path).filename().string();
  if (node.rfind("hidraw", 0) != 0) return {};
  std::error_code error;
  const fs::path device = fs::canonical(fs::path("/sys/class/hidraw") / node / "device", error);
  if (error) return {};
  for (fs::path p = device.parent_path(); p.has_relative_path(); p = p.parent_path()) {
    const std::string name = p.filename().string();
    const auto colon = name.find(':');
    const auto dash = name.find('-');
    if (colon != std::string::npos && dash != std::string::npos && dash < colon && colon > 0 &&
        name[0] >= '0' && name[0] <= '9')
      return name.substr(0, colon);
  }
  std::ifstream uevent(device / "uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("HID_PHYS=", 0) == 0) return line.substr(9);
  return {};
}

std::string ToUtf8(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != L'\0'; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Lets one hidapi call on a device run at a time, in the order asked for.
// hidapi keeps a per-device error string that every read and write replaces,
// so two threads inside it at once corrupt the heap. First come, first
// served, so that a write from another thread gets in after at most one read
// slice instead of losing the race to the reader's next slice again and again.
class TurnTaker {
 public:
  class Turn {
   public:
    explicit Turn(TurnTaker& owner) : m_owner(owner) { m_owner.Acquire(); }
    ~Turn() { m_owner.Release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    TurnTaker& m_owner;
  };

 private:
  void Acquire() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next++;
    m_changed.wait(lock, [&] { return m_serving == ticket; });
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      ++m_serving;
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_next = 0;
  std::uint64_t m_serving = 0;
};

class HidapiDevice : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : m_device(device) {}
  ~HidapiDevice() override { hid_close(m_device); }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  // The codes hidraw gives once its device has been removed: writes fail with
  // ENODEV, reads with EIO.
  static bool IsGone(int error) {
    return error == ENODEV || error == ENXIO || error == EIO || error == ESHUTDOWN;
  }

  // A write to a hidraw node completes inside the system call or fails; it
  // cannot be left pending, so `timeoutMs` cannot be applied here and Cancel
  // cannot cut it short. The kernel gives up on a USB output report by itself
  // after 5 s (ETIMEDOUT), which is reported as TimedOut.
  HidIo Write(const std::uint8_t* report, std::size_t length, int /*timeoutMs*/) override {
    HidIo io;
    int written = 0;
    int error = 0;
    {
      TurnTaker::Turn turn(m_turns);
      errno = 0;
      written = hid_write(m_device, report, length);
      error = errno;
    }
    if (written >= 0) {
      io.status = HidIo::Status::Done;
      io.bytes = static_cast<std::size_t>(written);
    } else {
      io.status = error == ETIMEDOUT ? HidIo::Status::TimedOut : HidIo::Status::Failed;
      io.error = error;
      io.gone = IsGone(error);
    }
    return io;
  }

  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    HidIo io;
    if (capacity < 2) {
      io.error = EINVAL;
      return io;
    }
    // A Cancel counts for this call only if it comes after the call began:
    // one that landed between calls must not spoil the next exchange. So a
    // caller that wants a whole sequence stopped marks that in its own state
    // too, and looks at it between calls.
    const std::uint64_t generation = m_cancelGeneration.load();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      // Rounded up, so that the last fraction of a millisecond is waited
      // for rather than polled for.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      const int slice = static_cast<int>(std::clamp<std::int64_t>(left, 0, kSliceMs));
      int got = 0;
      int error = 0;
      {
        TurnTaker::Turn turn(m_turns);
        errno = 0;
        // Straight into buffer + 1: framing then only has to put the ID in front.
        got = hid_read_timeout(m_device, buffer + 1, capacity - 1, slice);
        error = errno;
      }
      if (got > 0) {
        io.status = HidIo::Status::Done;
        io.bytes = FrameInputReport(buffer + 1, got, buffer, capacity);
        return io;
      }
      if (got < 0 && error != EINTR) {
        io.status = HidIo::Status::Failed;
        // hidapi reports a hang-up of the node (the board was pulled out)
        // without setting errno.
        io.error = error != 0 ? error : ENODEV;
        io.gone = IsGone(io.error);
        return io;
      }
      if (m_cancelGeneration.load() != generation || std::chrono::steady_clock::now() >= deadline) {
        io.status = HidIo::Status::TimedOut;
        return io;
      }
    }
  }

  void Cancel() override { m_cancelGeneration.fetch_add(1); }

 private:
  hid_device* m_device;
  TurnTaker m_turns;
  std::atomic<std::uint64_t> m_cancelGeneration{0};
};

}  // namespace

HidapiPort::HidapiPort() {
  hid_init();
}

HidapiPort::~HidapiPort() {
  hid_exit();
}

std::vector<std::string> HidapiPort::Enumerate() {
  std::lock_guard lock(m_mutex);
  return EnumerateLocked();
}

// The list is read from sysfs rather than from hidapi's enumeration, which
// reads each device's uevent without looking whether it is still there: a
// board that left the bus during the listing (one that restarts after its
// goodbye) crashed the program inside it.
std::vector<std::string> HidapiPort::EnumerateLocked() {
  m_ids.clear();
  m_serials.clear();
  std::vector<std::string> paths;
  for (SysfsHidraw& node : ListHidraw("/sys/class/hidraw")) {
    m_ids.try_emplace(node.path, node.vendorId, node.productId);
    m_serials[node.path] = std::move(node.serial);
    paths.push_back(std::move(node.path));
  }
  return paths;
}

bool HidapiPort::ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                                std::uint16_t& productId) {
  std::lock_guard lock(m_mutex);
  auto found = m_ids.find(path);
  if (found == m_ids.end()) {
    EnumerateLocked();
    found = m_ids.find(path);
    if (found == m_ids.end()) return false;
  }
  vendorId = found->second.first;
  productId = found->second.second;
  return true;
}

HidDeviceDetails HidapiPort::Details(const std::string& path) {
  HidDeviceDetails details;
  {
    std::lock_guard lock(m_mutex);
    if (m_ids.count(path) == 0) EnumerateLocked();
    if (const auto found = m_serials.find(path); found != m_serials.end())
      details.serial = found->second;
  }
  details.location = SysfsLocation(path);
  return details;
}

std::unique_ptr<HidDevice> HidapiPort::Open(const std::string& path) {
  std::lock_guard lock(m_mutex);
  // hidapi crashes when the path opens but is not a hidraw node (it releases
  // a half-made device), so only paths that enumeration listed are opened.
  if (m_ids.count(path) == 0) EnumerateLocked();
  if (m_ids.count(path) == 0) {
    m_lastOpenError = "not a HID interface: " + path;
    m_lastOpenDenied = false;
    return nullptr;
  }
  errno = 0;
  hid_device* device = hid_open_path(path.c_str());
  const int error = errno;
  if (device != nullptr) {
    m_lastOpenError.clear();
    m_lastOpenDenied = false;
    return std::make_unique<HidapiDevice>(device);
  }
  m_lastOpenDenied = error == EACCES || error == EPERM;
  if (m_lastOpenDenied) {
    m_lastOpenError = "permission denied on " + path;
  } else if (error == ENOENT || error == ENODEV || error == ENXIO) {
    m_lastOpenError = "no such device: " + path;
  } else {
    const std::string detail = ToUtf8(hid_error(nullptr));
    m_lastOpenError =
        "cannot open " + path + ": " + (detail.empty() ? std::strerror(error) : detail);
  }
  return nullptr;
}

std::string HidapiPort::LastOpenError() const {
  std::lock_guard lock(m_mutex);
  return m_lastOpenError;
}

bool HidapiPort::LastOpenDenied() const {
  std::lock_guard lock(m_mutex);
  return m_lastOpenDenied;
}

}  // namespace halvix
