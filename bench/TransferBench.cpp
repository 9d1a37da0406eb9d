// How fast the tool moves an image, what it costs the CPU, and whether it
// allocates while it does. Run: build/default/bench/halvix_bench
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>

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
#include <vector>

#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "ports/TraceSink.h"
#include "settings/DeviceTable.h"
#include "sim/SimBus.h"
#include "sim/SimHidPort.h"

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

// Several boards at once, as flash --all runs them: one worker, link and
// driving thread per board, all transfers started together.
Run FlashBoards(std::size_t boards, const std::string& simOptions) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  static const std::filesystem::path dir = Fixture();
  SimOptions options;
  std::string error;
  ParseSimOptions(simOptions, options, error);
  SimBus bus(std::vector<SimOptions>(boards, options));
  NullTraceSink trace;
  std::vector<std::unique_ptr<IspSession>> sessions;
  Run run;
  for (std::size_t i = 0; i < boards; ++i) {
    auto session = std::make_unique<IspSession>(
        bus, trace, [](std::uint32_t id) { return DeviceFlashSize(dir, id); });
    const std::string path = bus.Board(i).BoardPath();
    session->SetDeviceFilter([path](const std::string& candidate) { return candidate == path; });
    ChipProfile chip;
    if (!session->Search(IspSession::Clock::now()).found || session->Connect(chip) != Outcome::Pass)
      return run;
    sessions.push_back(std::move(session));
  }
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  if (!LoadImageFile(dir / "image.bin", Region::Aprom, *buffer, slot, 0)) return run;
  const auto image = MakeImageSnapshot(*buffer, slot, false);
  std::uint32_t before = 0;
  for (std::size_t i = 0; i < boards; ++i) before += bus.Board(i).Requests();

  std::atomic<bool> go{false};
  std::atomic<int> passes{0};
  std::vector<std::thread> threads;
  for (auto& session : sessions)
    threads.emplace_back([&go, &passes, &image, s = session.get()] {
      while (!go) std::this_thread::yield();
      if (s->Transfer(image) == Outcome::Pass) ++passes;
    });
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  g_allocations = 0;
  g_counting = true;
  go = true;
  for (auto& thread : threads) thread.join();
  g_counting = false;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpuSeconds = CpuSeconds() - cpu0;
  run.allocations = g_allocations;
  std::uint32_t after = 0;
  for (std::size_t i = 0; i < boards; ++i) after += bus.Board(i).Requests();
  run.requests = after - before;
  run.pass = passes == static_cast<int>(boards);
  for (auto& session : sessions) session->Close();
  return run;
}

// Eight boards at 1 ms latency against one board on the same bus: the link,
// not the host, should set the pace.
void BM_Transfer128K_8Boards_1msLatency(benchmark::State& state) {
  Run one, eight;
  for (auto _ : state) {
    one = FlashBoards(1, "latency-ms=1,erase-ms=300");
    eight = FlashBoards(8, "latency-ms=1,erase-ms=300");
    state.SetIterationTime(eight.wallSeconds);
  }
  state.counters["pass"] = eight.pass && one.pass;
  state.counters["one_board_s"] = one.wallSeconds;
  state.counters["eight_boards_s"] = eight.wallSeconds;
  state.counters["over_one_board_pct"] = (eight.wallSeconds / one.wallSeconds - 1) * 100;
  state.counters["requests"] = eight.requests;
  // The spinning start of the eight driving threads is not in the CPU time:
  // they spin before t0 only.
  state.counters["cpu_pct_of_core"] = eight.cpuSeconds / eight.wallSeconds * 100;
  state.counters["cpu_us_per_packet"] = eight.cpuSeconds / eight.requests * 1e6;
  state.counters["allocs_per_packet"] = static_cast<double>(eight.allocations) / eight.requests;
  state.counters["one_board_cpu_us_per_packet"] = one.cpuSeconds / one.requests * 1e6;
}
BENCHMARK(BM_Transfer128K_8Boards_1msLatency)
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
