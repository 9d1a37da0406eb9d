#include "sim/SimHidPort.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "ports/Pause.h"

namespace halvix {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kBoardPath = "/dev/hidraw-sim0";
// What a vanished USB device reports on Linux (ENODEV); the core only passes
// the code on into its trace.
constexpr int kNoDevice = 19;

Clock::time_point After(int ms) {
  return Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

struct OtherDevice {
  std::string path;
  std::uint16_t vendorId;
  std::uint16_t productId;
};

}  // namespace

// Everything the port and its open devices share. One mutex guards it all,
// including each device's queue of replies, so that an unplug, a cancel and
// a reply becoming due wake every waiting call through the one condition.
struct SimHidPort::State {
  using Listener = std::function<void(bool plugged, const std::string& path)>;

  std::mutex mutex;
  std::condition_variable changed;
  SimOptions options;
  std::string path = kBoardPath;
  HidDeviceDetails details;
  // The board last plugged in. It is kept after an unplug so that a test can
  // still look at what was written before the board went away.
  SimBoard board{SimOptions{}};
  bool plugged = false;
  // Bumped at every plug: a device belongs to one plug-in of the board and
  // stays dead after the board was pulled out, even if it comes back.
  std::uint64_t boardGeneration = 0;
  bool openFails = false;
  std::vector<OtherDevice> others;
  std::vector<SimFault> faults;
  std::uint32_t requestIndex = 0;
  Listener listener;
  // What the boards pulled out before this one were found breaking.
  std::vector<SimViolation> pastViolations;
  // A board that resets after Disconnect comes back at this time, plugged in
  // by `replugger`, which runs from the first such reset until the port goes.
  std::optional<Clock::time_point> replugAt;
  std::thread replugger;
  bool closing = false;
  int hanging = 0;  // writes inside a "hang" fault now

  // Callers hold the mutex.
  Listener PlugIn() {
    const auto& old = board.Violations();
    pastViolations.insert(pastViolations.end(), old.begin(), old.end());
    replugAt.reset();
    board = SimBoard(options);
    plugged = true;
    ++boardGeneration;
    faults = options.faults;
    requestIndex = 0;
    changed.notify_all();
    return listener;
  }
  Listener PullOut() {
    plugged = false;
    replugAt.reset();
    changed.notify_all();
    return listener;
  }
  // The board after its restart: its flash as it was, its boot loader
  // starting afresh, on a new plug-in (devices opened before stay dead).
  Listener ComeBack() {
    board.Restart();
    plugged = true;
    ++boardGeneration;
    changed.notify_all();
    return listener;
  }
  // The board restarts: it leaves now and is plugged in again after `ms`.
  // On one thread no thread can wait for that time: the board is back once
  // someone looks after it (ComeBackIfDue).
  Listener Reset(int ms) {
    Listener left = PullOut();
    replugAt = After(ms);
    if (!OnOneThread() && !replugger.joinable()) replugger = std::thread([this] { Replug(); });
    changed.notify_all();
    return left;
  }
  // On one thread: the restarted board comes back when its time has come.
  Listener ComeBackIfDue() {
    if (!OnOneThread() || !replugAt || Clock::now() < *replugAt) return nullptr;
    replugAt.reset();
    if (plugged) return nullptr;
    return ComeBack();
  }

  // Waits until `done()` or the deadline (none: no limit); true when done.
  // On one thread nobody can notify the condition during a wait, so the
  // wait looks again after every millisecond, which the host spends on its
  // own work: an unplug or a cancel among it.
  template <class Done>
  bool Await(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> deadline,
             Done done) {
    if (!OnOneThread()) {
      if (!deadline) {
        changed.wait(lock, done);
        return true;
      }
      return changed.wait_until(lock, *deadline, done);
    }
    while (!done()) {
      if (deadline && Clock::now() >= *deadline) return false;
      PauseUnlocked(lock);
    }
    return true;
  }
  // One wait that any change may end early, at most until `wake`.
  void AwaitChange(std::unique_lock<std::mutex>& lock, Clock::time_point wake) {
    if (OnOneThread())
      PauseUnlocked(lock);
    else
      changed.wait_until(lock, wake);
  }

 private:
  void Replug() {
    std::unique_lock lock(mutex);
    while (!closing) {
      if (!replugAt) {
        changed.wait(lock);
        continue;
      }
      if (Clock::now() < *replugAt) {
        changed.wait_until(lock, *replugAt);
        continue;
      }
      replugAt.reset();
      if (plugged) continue;
      Listener back = ComeBack();
      const std::string where = path;
      lock.unlock();
      if (back) back(true, where);
      lock.lock();
    }
  }
  static void PauseUnlocked(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    PauseMs(1);
    lock.lock();
  }
};

namespace {

class SimDevice final : public HidDevice {
 public:
  SimDevice(std::shared_ptr<SimHidPort::State> state, std::uint64_t generation)
      : m_state(std::move(state)), m_generation(generation) {}

  HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) override {
    std::unique_lock lock(m_state->mutex);
    // The board takes no report while one hangs: a write from elsewhere
    // waits behind it, as it would behind a stuck hidraw write.
    m_state->Await(lock, std::nullopt, [&] { return m_state->hanging == 0 || Dead(); });
    if (Dead()) return Failed();

    const std::uint32_t index = ++m_state->requestIndex;
    const auto find = [&](SimFault::Kind kind) -> const SimFault* {
      auto it = std::find_if(m_state->faults.begin(), m_state->faults.end(),
                             [&](const SimFault& f) { return f.index == index && f.kind == kind; });
      return it == m_state->faults.end() ? nullptr : &*it;
    };
    const auto has = [&](SimFault::Kind kind) { return find(kind) != nullptr; };

    if (has(SimFault::Kind::Unplug)) {
      auto listener = m_state->PullOut();
      const std::string path = m_state->path;
      lock.unlock();
      if (listener) listener(false, path);
      return Failed();
    }
    if (has(SimFault::Kind::Hang)) {
      // Nothing but the board leaving ends it early: a cancel is not seen.
      const auto deadline = After(m_state->board.Options().hangMs);
      ++m_state->hanging;
      m_state->Await(lock, deadline, [&] { return Dead(); });
      --m_state->hanging;
      m_state->changed.notify_all();
      if (Dead()) return Failed();
      return HidIo{HidIo::Status::TimedOut, 0, 0};
    }
    if (has(SimFault::Kind::Stall)) {
      const auto deadline = After(timeoutMs);
      const auto cancels = m_cancels;
      m_state->Await(lock, deadline, [&] { return m_cancels != cancels || Dead(); });
      return HidIo{HidIo::Status::TimedOut, 0, 0};
    }

    const std::uint32_t disconnectsBefore = m_state->board.Disconnects();
    SimBoard::Reply reply = m_state->board.Handle(report, length);
    if (has(SimFault::Kind::Corrupt)) m_state->board.CorruptLastWrite();
    // The host may have stopped waiting for a late answer, and never sees a
    // withheld one: either way it may keep its packet count.
    if (has(SimFault::Kind::Silent) || has(SimFault::Kind::Late)) m_state->board.AnswerLost();
    const int resetMs = m_state->options.resetOnDisconnectMs;
    if (m_state->board.Disconnects() != disconnectsBefore && resetMs >= 0) {
      auto listener = m_state->Reset(resetMs);
      const std::string path = m_state->path;
      lock.unlock();
      if (listener) listener(false, path);
      return HidIo{HidIo::Status::Done, length, 0};
    }
    if (reply.answer && !has(SimFault::Kind::Silent)) {
      if (has(SimFault::Kind::Short)) reply.length = kReportSize - 1;
      if (has(SimFault::Kind::BadSum)) ++reply.report[1 + pkt::AnswerChecksum];
      const SimFault* stale = find(SimFault::Kind::Stale);
      reply.extraFirst = stale != nullptr;
      const bool late = has(SimFault::Kind::Late);
      auto due = After(late ? m_state->board.Options().lateMs : reply.delayMs);
      if (stale) {
        // Repeated stale answers trickle in one latency apart, as a board
        // stuck on an old answer would send them.
        const auto gap = std::chrono::milliseconds(std::max(1, m_state->board.Options().latencyMs));
        for (std::uint32_t i = 0; i < stale->repeat; ++i, due += gap)
          Enqueue(reply.extra, kReportSize, due);
      }
      Enqueue(reply.report, reply.length, due);
      m_state->changed.notify_all();
    }
    return HidIo{HidIo::Status::Done, length, 0};
  }

  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override {
    std::unique_lock lock(m_state->mutex);
    const auto deadline = After(timeoutMs);
    const auto cancels = m_cancels;
    while (true) {
      if (Dead()) return Failed();
      const auto now = Clock::now();
      if (!m_queue.empty() && m_queue.front().due <= now) {
        const Pending& next = m_queue.front();
        const std::size_t bytes = std::min(capacity, next.length);
        if (buffer != nullptr) std::memcpy(buffer, next.report.data(), bytes);
        m_queue.erase(m_queue.begin());
        return HidIo{HidIo::Status::Done, bytes, 0};
      }
      if (m_cancels != cancels || now >= deadline) return HidIo{HidIo::Status::TimedOut, 0, 0};
      auto wake = deadline;
      if (!m_queue.empty()) wake = std::min(wake, m_queue.front().due);
      m_state->AwaitChange(lock, wake);
    }
  }

  void Cancel() override {
    std::lock_guard lock(m_state->mutex);
    ++m_cancels;
    m_state->changed.notify_all();
  }

 private:
  struct Pending {
    Clock::time_point due;
    HidReport report;
    std::size_t length;
  };

  // Callers hold the state's mutex.
  bool Dead() const { return !m_state->plugged || m_state->boardGeneration != m_generation; }
  static HidIo Failed() { return HidIo{HidIo::Status::Failed, 0, kNoDevice, /*gone=*/true}; }
  // Replies leave in the order they become due; equal times keep their order.
  void Enqueue(const HidReport& report, std::size_t length, Clock::time_point due) {
    const auto at =
        std::upper_bound(m_queue.begin(), m_queue.end(), due,
                         [](Clock::time_point t, const Pending& p) { return t < p.due; });
    m_queue.insert(at, Pending{due, report, length});
  }

  std::shared_ptr<SimHidPort::State> m_state;
  const std::uint64_t m_generation;
  // Guarded by the state's mutex: replies go to the device that wrote the
  // request, so a handle opened later never sees answers meant for another.
  // A vector kept at its capacity: the queue is short, and a transfer must
  // not allocate per packet on either side of the link.
  std::vector<Pending> m_queue = [] {
    std::vector<Pending> queue;
    queue.reserve(16);
    return queue;
  }();
  std::uint64_t m_cancels = 0;
};

}  // namespace

SimHidPort::SimHidPort(SimOptions options, bool plugged) : m_state(std::make_shared<State>()) {
  m_state->options = std::move(options);
  m_state->board = SimBoard(m_state->options);
  if (plugged) m_state->PlugIn();
}

SimHidPort::~SimHidPort() {
  // Devices may outlive the port; they see the board gone, and nobody is
  // told about it any more.
  std::thread replugger;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->listener = nullptr;
    m_state->closing = true;
    m_state->PullOut();
    replugger = std::move(m_state->replugger);
  }
  if (replugger.joinable()) replugger.join();
}

void SimHidPort::CatchUp() const {
  State::Listener back;
  std::string path;
  {
    std::lock_guard lock(m_state->mutex);
    back = m_state->ComeBackIfDue();
    path = m_state->path;
  }
  if (back) back(true, path);
}

std::string SimHidPort::BoardPath() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->path;
}

void SimHidPort::SetIdentity(const std::string& path, const HidDeviceDetails& details) {
  std::lock_guard lock(m_state->mutex);
  m_state->path = path;
  m_state->details = details;
}

HidDeviceDetails SimHidPort::Details(const std::string& path) {
  std::lock_guard lock(m_state->mutex);
  return path == m_state->path ? m_state->details : HidDeviceDetails{};
}

void SimHidPort::Plug() {
  State::Listener listener;
  std::string path;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->plugged) return;  // already there: nothing changes, nobody is told
    listener = m_state->PlugIn();
    path = m_state->path;
  }
  if (listener) listener(true, path);
}

void SimHidPort::Unplug() {
  State::Listener listener;
  std::string path;
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->plugged) return;
    listener = m_state->PullOut();
    path = m_state->path;
  }
  if (listener) listener(false, path);
}

bool SimHidPort::Plugged() const {
  CatchUp();
  std::lock_guard lock(m_state->mutex);
  return m_state->plugged;
}

void SimHidPort::SetPlugListener(
    std::function<void(bool plugged, const std::string& path)> listener) {
  std::lock_guard lock(m_state->mutex);
  m_state->listener = std::move(listener);
}

void SimHidPort::AddOtherDevice(const std::string& path, std::uint16_t vendorId,
                                std::uint16_t productId) {
  std::lock_guard lock(m_state->mutex);
  m_state->others.push_back(OtherDevice{path, vendorId, productId});
}

void SimHidPort::SetOpenFails(bool fails) {
  std::lock_guard lock(m_state->mutex);
  m_state->openFails = fails;
}

void SimHidPort::ArmFaults(std::vector<SimFault> faults) {
  std::lock_guard lock(m_state->mutex);
  m_state->faults = std::move(faults);
  m_state->requestIndex = 0;
}

void SimHidPort::SetResetOnDisconnect(int ms) {
  std::lock_guard lock(m_state->mutex);
  m_state->options.resetOnDisconnectMs = ms;
}

void SimHidPort::SetOptions(const SimOptions& options) {
  std::lock_guard lock(m_state->mutex);
  m_state->options = options;
}

std::vector<std::uint8_t> SimHidPort::Flash() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.Flash();
}

std::vector<std::uint8_t> SimHidPort::VerifiedBytes() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.VerifiedBytes();
}

std::uint32_t SimHidPort::StoredSize() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.StoredSize();
}

std::uint16_t SimHidPort::StoredChecksum() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.StoredChecksum();
}

bool SimHidPort::ChecksumStored() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.ChecksumStored();
}

std::uint32_t SimHidPort::Disconnects() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.Disconnects();
}

std::uint32_t SimHidPort::Requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.Requests();
}

bool SimHidPort::WriteHanging() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->hanging > 0;
}

std::vector<SimViolation> SimHidPort::Violations() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<SimViolation> all = m_state->pastViolations;
  const auto& current = m_state->board.Violations();
  all.insert(all.end(), current.begin(), current.end());
  return all;
}

std::uint32_t SimHidPort::CountOf(std::uint32_t code) const {
  std::lock_guard lock(m_state->mutex);
  return m_state->board.CountOf(code);
}

std::vector<std::string> SimHidPort::Enumerate() {
  CatchUp();
  std::lock_guard lock(m_state->mutex);
  std::vector<std::string> paths;
  for (const auto& other : m_state->others) paths.push_back(other.path);
  if (m_state->plugged) paths.push_back(m_state->path);
  return paths;
}

bool SimHidPort::ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                                std::uint16_t& productId) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->plugged && path == m_state->path) {
    vendorId = HALVIX_VENDOR_ID;
    productId = HALVIX_PRODUCT_ID;
    return true;
  }
  for (const auto& other : m_state->others) {
    if (other.path == path) {
      vendorId = other.vendorId;
      productId = other.productId;
      return true;
    }
  }
  return false;
}

std::unique_ptr<HidDevice> SimHidPort::Open(const std::string& path) {
  CatchUp();
  std::lock_guard lock(m_state->mutex);
  // The other interfaces are only there to be listed: like most HID devices
  // of other kinds, they refuse to be opened for reading and writing.
  if (path != m_state->path || !m_state->plugged || m_state->openFails) return nullptr;
  return std::make_unique<SimDevice>(m_state, m_state->boardGeneration);
}

}  // namespace halvix
