// How fast the tool moves an image, what it costs the CPU, and whether it
// allocates while it does. Run: build/default/bench/halvix_bench
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "ports/TraceSink.h"
#include "settings/DeviceTable.h"
#include "sim/SimBus.h"
#include "sim/SimHidPort.h"
#include "station/Supervisor.h"

using namespace halvix;

// Counts every allocation of the process while counting is on.
static std::atomic<bool> g_counting{false};
static std::atomic<long> g_allocations{0};

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

struct Run {
  double wallSeconds = 0, cpuSeconds = 0;
  std::uint32_t requests = 0;
  long allocations = 0;
  bool pass = false;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::filesystem::path Fixture() {
  auto dir = std::filesystem::temp_directory_path() / "halvix-bench";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.ini") << "[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n";
  std::ofstream image(dir / "image.bin", std::ios::binary);
  for (int i = 0; i < 0x20000; ++i) image.put(static_cast<char>((i * 7 + 3) & 0xFF));
  return dir;
}

std::optional<std::uint32_t> DeviceFlashSize(const std::filesystem::path& dir,
                                             std::uint32_t deviceId) {
  return ReadDeviceFlashSize(settings::OneConfigFile(dir / "config.ini"), deviceId);
}

// Connects to a simulated board and flashes a 128 KB image once, through the
// worker and its events as the command line does.
Run FlashOnce(const std::string& simOptions) {
  // The simulated wire delays each answer with a timed wait; Linux lets such
  // a wait run up to 50 us late by default, which would be charged to the
  // host. Threads started from here (the worker) inherit the tighter slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  static const std::filesystem::path dir = Fixture();
  SimOptions options;
  std::string error;
  ParseSimOptions(simOptions, options, error);
  SimHidPort port(options);
  NullTraceSink trace;
  IspSession session(port, trace, [](std::uint32_t id) { return DeviceFlashSize(dir, id); });
  Run run;
  ChipProfile chip;
  if (!session.Search(IspSession::Clock::now()).found || session.Connect(chip) != Outcome::Pass)
    return run;
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  if (!LoadImageFile(dir / "image.bin", Region::Aprom, *buffer, slot, 0) ||
      CheckImageFit(true, slot, chip.layout.apromSize, false) != ImageFit::Fits)
    return run;
  auto image = MakeImageSnapshot(*buffer, slot, false);
  const std::uint32_t before = port.Requests();

  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  g_allocations = 0;
  g_counting = true;
  const Outcome outcome = session.Transfer(std::move(image));
  g_counting = false;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpuSeconds = CpuSeconds() - cpu0;
  run.allocations = g_allocations;
  run.requests = port.Requests() - before;
  run.pass = outcome == Outcome::Pass;
  session.Close();
  return run;
}

// How late this machine wakes a thread from a 1 ms timed wait, on average:
// the floor that every simulated answer pays on top of its latency.
double TimedWaitOvershootSeconds() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  double total = 0;
  constexpr int kWaits = 500;
  for (int i = 0; i < kWaits; ++i) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    cv.wait_until(lock, due);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count();
  }
  return total / kWaits;
}

void BM_Transfer128K_1msLatency(benchmark::State& state) {
  const double overshoot = TimedWaitOvershootSeconds();
  Run run;
  for (auto _ : state) {
    run = FlashOnce("latency-ms=1,erase-ms=300");
    state.SetIterationTime(run.wallSeconds);
  }
  // Every request but the closing Disconnect waits one answer latency.
  const double wire = (run.requests - 1) * 0.001 + 0.300;
  state.counters["pass"] = run.pass;
  state.counters["requests"] = run.requests;
  state.counters["wall_s"] = run.wallSeconds;
  state.counters["wire_min_s"] = wire;
  state.counters["over_wire_pct"] = (run.wallSeconds / wire - 1) * 100;
  // What the machine's late wake-ups alone add, and what is left for the tool.
  const double floor = (run.requests - 1) * overshoot;
  state.counters["wakeup_floor_pct"] = floor / wire * 100;
  state.counters["host_over_wire_pct"] = (run.wallSeconds - floor) / wire * 100 - 100;
  state.counters["cpu_pct_of_core"] = run.cpuSeconds / run.wallSeconds * 100;
  state.counters["allocs_per_packet"] = static_cast<double>(run.allocations) / run.requests;
}
BENCHMARK(BM_Transfer128K_1msLatency)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_Transfer128K_ZeroLatency(benchmark::State& state) {
  Run run;
  for (auto _ : state) {
    run = FlashOnce("latency-ms=0,erase-ms=0");
    state.SetIterationTime(run.wallSeconds);
  }
  state.counters["pass"] = run.pass;
  state.counters["packets_per_s"] = run.requests / run.wallSeconds;
  state.counters["us_per_exchange"] = run.wallSeconds / run.requests * 1e6;
  state.counters["allocs_per_packet"] = static_cast<double>(run.allocations) / run.requests;
}
BENCHMARK(BM_Transfer128K_ZeroLatency)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Counts the runs that passed and the threads of the process while the
// station runs: the workers, the station's own thread, nothing else.
class Tally final : public StationObserver {
 public:
  void Event(const BoardRun&, const IspEvent& event) override {
    // Sampled as each board starts writing, when every worker is alive; the
    // sample's own allocations are not the station's.
    const auto* phase = std::get_if<ev::PhaseChanged>(&event);
    if (phase == nullptr || phase->phase != Phase::Writing) return;
    const bool counting = g_counting.exchange(false);
    Sample();
    g_counting = counting;
  }
  void Finished(const BoardRun& run) override {
    if (run.Result().Passed()) ++passes;
    lastPass = std::chrono::steady_clock::now();
  }
  void Sample() {
    std::error_code ignored;
    long count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
      ++count;
    threads = std::max(threads, count);
  }
  std::size_t passes = 0;
  long threads = 0;
  std::chrono::steady_clock::time_point lastPass;
};

// Several boards at once, as flash --all runs them: the command line's own
// station, one worker and link per board, all started together; from the
// first Start to the last PASS.
Run FlashBoards(std::size_t boards, const std::string& simOptions,
                long* threadsPerBoard = nullptr) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  static const std::filesystem::path dir = Fixture();
  SimOptions options;
  std::string error;
  ParseSimOptions(simOptions, options, error);
  SimBus bus(std::vector<SimOptions>(boards, options));
  Run run;
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  if (!LoadImageFile(dir / "image.bin", Region::Aprom, *buffer, slot, 0)) return run;
  RunSettings settings;
  settings.port = &bus;
  settings.lookup = [](std::uint32_t id) { return DeviceFlashSize(dir, id); };
  settings.image = MakeImageSnapshot(*buffer, slot, false);
  settings.slot = slot;
  Tally tally;
  Supervisor station(settings, tally);
  const std::vector<BoardInfo> attached = ListBoards(bus, false);
  if (attached.size() != boards) return run;
  std::uint32_t before = 0;
  for (std::size_t i = 0; i < boards; ++i) before += bus.Board(i).Requests();

  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  g_allocations = 0;
  g_counting = true;
  station.RunAll(attached);
  g_counting = false;
  run.wallSeconds = std::chrono::duration<double>(tally.lastPass - t0).count();
  run.cpuSeconds = CpuSeconds() - cpu0;
  run.allocations = g_allocations;
  std::uint32_t after = 0;
  for (std::size_t i = 0; i < boards; ++i) after += bus.Board(i).Requests();
  run.requests = after - before;
  run.pass = tally.passes == boards;
  // The station's own thread is not a board's.
  if (threadsPerBoard) *threadsPerBoard = (tally.threads - 1) / static_cast<long>(boards);
  return run;
}

// N boards at 1 ms latency against one board on the same bus, measured the
// same way in the same iteration: the link, not the host, should set the
// pace, and the CPU per packet should not grow with the boards.
void BM_Transfer128K_Boards_1msLatency(benchmark::State& state) {
  const auto boards = static_cast<std::size_t>(state.range(0));
  Run one, many;
  long threadsPerBoard = 0;
  for (auto _ : state) {
    one = FlashBoards(1, "latency-ms=1,erase-ms=300");
    many = FlashBoards(boards, "latency-ms=1,erase-ms=300", &threadsPerBoard);
    state.SetIterationTime(many.wallSeconds);
  }
  state.counters["pass"] = many.pass && one.pass;
  state.counters["one_board_s"] = one.wallSeconds;
  state.counters["boards_s"] = many.wallSeconds;
  state.counters["over_one_board_pct"] = (many.wallSeconds / one.wallSeconds - 1) * 100;
  state.counters["requests"] = many.requests;
  state.counters["cpu_pct_of_core"] = many.cpuSeconds / many.wallSeconds * 100;
  state.counters["cpu_us_per_packet"] = many.cpuSeconds / many.requests * 1e6;
  state.counters["allocs_per_packet"] = static_cast<double>(many.allocations) / many.requests;
  state.counters["one_board_cpu_us_per_packet"] = one.cpuSeconds / one.requests * 1e6;
  state.counters["threads_per_board"] = static_cast<double>(threadsPerBoard);
}
BENCHMARK(BM_Transfer128K_Boards_1msLatency)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The CPU a read costs while it waits the whole 5 s limit for a silent board.
void BM_SilentBoardRead5s(benchmark::State& state) {
  static const std::filesystem::path dir = Fixture();
  for (auto _ : state) {
    SimOptions options;
    std::string error;
    ParseSimOptions("fault=silent@1;silent@2", options, error);
    SimHidPort port(options);
    NullTraceSink trace;
    IspSession session(port, trace, [](std::uint32_t id) { return DeviceFlashSize(dir, id); });
    LinkTiming timing;
    timing.detectPauseMs = 0;
    session.SetTiming(timing);
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // Both tries of the first sync wait out the limit: 10 s of waiting.
    ChipProfile chip;
    if (session.Search(IspSession::Clock::now()).found) session.Connect(chip);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["wait_s"] = wall;
    state.counters["cpu_pct_of_core"] = (CpuSeconds() - cpu0) / wall * 100;
    session.Close();
  }
}
BENCHMARK(BM_SilentBoardRead5s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
