// Boards driven by events from one thread: every board's run from search to
// result, stop requests, and what a station costs in threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "image/ImageSlot.h"
#include "sim/SimBus.h"
#include "station/Supervisor.h"

using namespace halvix;

namespace {

std::shared_ptr<const ImageSnapshot> Image(std::size_t size) {
  auto image = std::make_shared<ImageSnapshot>();
  for (std::size_t i = 0; i < size; ++i) image->bytes.push_back(static_cast<std::uint8_t>(i * 7));
  image->checksum = ImageChecksum(image->bytes.data(), image->bytes.size());
  return image;
}

SimOptions Board(int latencyMs, const std::string& faults = {}) {
  SimOptions o;
  std::string error;
  EXPECT_TRUE(ParseSimOptions("erase-ms=0" + faults, o, error)) << error;
  o.latencyMs = latencyMs;
  return o;
}

struct Rig {
  explicit Rig(std::vector<SimOptions> boards, std::size_t imageSize = 4000) : bus(boards) {
    settings.port = &bus;
    settings.lookup = [](std::uint32_t) { return std::optional<std::uint32_t>(128 * 1024); };
    settings.image = Image(imageSize);
    settings.slot.size = static_cast<std::uint32_t>(imageSize);
    settings.slot.checksum = settings.image->checksum;
  }
  SimBus bus;
  RunSettings settings;
};

// Calls `act` once every run has reached `phase`.
class WhenAllReach final : public StationObserver {
 public:
  WhenAllReach(Phase phase, std::size_t boards, std::function<void()> act)
      : m_phase(phase), m_boards(boards), m_act(std::move(act)) {}
  void Event(const BoardRun& run, const IspEvent& event) override {
    const auto* changed = std::get_if<ev::PhaseChanged>(&event);
    if (!changed || changed->phase != m_phase) return;
    m_reached.push_back(run.Id());
    if (m_reached.size() == m_boards && m_act) std::exchange(m_act, {})();
  }
  void Finished(const BoardRun& run) override { finished.push_back(run.Result()); }
  std::vector<BoardResult> finished;

 private:
  Phase m_phase;
  std::size_t m_boards;
  std::function<void()> m_act;
  std::vector<std::size_t> m_reached;
};

TEST(Station, RunsEveryBoardToItsOwnResult) {
  Rig rig({Board(0), Board(0, ",fault=corrupt@10"), Board(0, ",id=0x01813000"), Board(0)});
  WhenAllReach observer(Phase::Writing, 99, {});
  Supervisor station(rig.settings, observer);
  station.RunAll(ListBoards(rig.bus, false));
  ASSERT_EQ(station.Runs().size(), 4u);
  std::vector<RunFailure> failures;
  for (const auto& run : station.Runs()) failures.push_back(run->Result().failure);
  EXPECT_EQ(failures, (std::vector<RunFailure>{RunFailure::None, RunFailure::ChecksumMismatch,
                                               RunFailure::Unsupported, RunFailure::None}));
  EXPECT_EQ(observer.finished.size(), 4u);
  for (std::size_t i = 0; i < rig.bus.Size(); ++i)
    EXPECT_TRUE(rig.bus.Board(i).Violations().empty()) << i;
}

// One stop request calls off every board's transfer; each board gets its
// goodbye and the result says the chip holds a partial image.
TEST(Station, AStopRequestReachesEveryWorkerAtOnce) {
  Rig rig(std::vector<SimOptions>(4, Board(1)), 128 * 1024);
  Supervisor* self = nullptr;
  WhenAllReach observer(Phase::Writing, 4, [&] { EXPECT_TRUE(self->Interrupt("SIGINT")); });
  Supervisor station(rig.settings, observer);
  self = &station;
  station.RunAll(ListBoards(rig.bus, false));
  EXPECT_EQ(station.Stops(), 1);
  for (const auto& run : station.Runs()) {
    EXPECT_EQ(run->Result().failure, RunFailure::Cancelled) << run->Label();
    EXPECT_NE(run->Result().reason.find("cancelled by SIGINT during the transfer"),
              std::string::npos)
        << run->Result().reason;
  }
  for (std::size_t i = 0; i < rig.bus.Size(); ++i) {
    EXPECT_EQ(rig.bus.Board(i).Disconnects(), 1u) << i;
    EXPECT_TRUE(rig.bus.Board(i).Violations().empty()) << i;
  }
  // Nothing is left to stop: the request may end the program instead.
  EXPECT_FALSE(station.Interrupt("SIGTERM"));
}

// The bus as it is, but the serial number it reports can change under the
// same location: another board swapped in faster than any settle time.
class SwappingPort final : public HidPort {
 public:
  explicit SwappingPort(HidPort& inner) : m_inner(inner) {}
  std::vector<std::string> Enumerate() override { return m_inner.Enumerate(); }
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override {
    return m_inner.ReadAttributes(path, vendorId, productId);
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override { return m_inner.Open(path); }
  HidDeviceDetails Details(const std::string& path) override {
    HidDeviceDetails details = m_inner.Details(path);
    details.serial = serial.load() == 0 ? "FIRST" : "SECOND";
    return details;
  }
  std::atomic<int> serial{0};

 private:
  HidPort& m_inner;
};

// A board that stays plugged in is the same board; another serial number in
// its place is a new one, however quickly it came.
TEST(Station, AWatchTakesAnotherSerialNumberInTheSamePlaceForANewBoard) {
  Rig rig({Board(0)}, 300);
  SwappingPort port(rig.bus);
  rig.settings.port = &port;
  Supervisor* self = nullptr;
  std::vector<std::string> serials;
  class Swap final : public StationObserver {
   public:
    Swap(SwappingPort& port, Supervisor*& station, std::vector<std::string>& serials)
        : m_port(port), m_station(station), m_serials(serials) {}
    void Finished(const BoardRun& run) override {
      m_serials.push_back(run.Board().details.serial);
      ++m_runs;
      if (m_runs == 1) {
        m_first = std::chrono::steady_clock::now();
        return;
      }
      m_station->Interrupt("SIGINT");
    }
    void Tick() override {
      // Long enough for the same board to have been taken again, wrongly.
      const auto since = std::chrono::steady_clock::now() - m_first;
      if (m_runs == 1 && since > std::chrono::milliseconds(500)) m_port.serial = 1;
      // A watch that never takes the new board ends all the same.
      if (m_runs == 1 && since > std::chrono::seconds(10)) m_station->Interrupt("SIGINT");
    }

   private:
    SwappingPort& m_port;
    Supervisor*& m_station;
    std::vector<std::string>& m_serials;
    int m_runs = 0;
    std::chrono::steady_clock::time_point m_first;
  } observer(port, self, serials);
  Supervisor station(rig.settings, observer);
  self = &station;
  station.Watch(WatchRules{});
  EXPECT_EQ(serials, (std::vector<std::string>{"FIRST", "SECOND"}));
}

#ifdef __linux__
std::size_t ThreadsNow() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// A board costs its worker and nothing more: the station's own thread does
// the rest.
TEST(Station, AtMostOneThreadPerBoard) {
  constexpr std::size_t kBoards = 6;
  Rig rig(std::vector<SimOptions>(kBoards, Board(1)), 32 * 1024);
  std::size_t during = 0;
  WhenAllReach observer(Phase::Writing, kBoards, [&] { during = ThreadsNow(); });
  Supervisor station(rig.settings, observer);
  station.RunAll(ListBoards(rig.bus, false));
  // Compared with what is left once the workers are joined, so that a thread
  // of the runtime's own (a sanitizer's) that may start meanwhile is not
  // counted as a board's.
  EXPECT_LE(during, ThreadsNow() + kBoards);
  EXPECT_GE(during, kBoards + 1);
}
#endif

}  // namespace
