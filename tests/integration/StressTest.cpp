// Thousands of operator and board events in random order, from the test
// thread acting as the UI thread, while the real worker runs operations on
// the simulated board. Built to run under ThreadSanitizer: it must report
// nothing, nothing may hang, and the window must always settle into a state
// that tells the truth about the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "WindowRig.h"
#include "texts/Texts.h"

using namespace halvix;

namespace {

// Most steps are short sleeps, so even the sanitizer builds take the full run.
// HALVIX_STRESS_STEPS shortens it for a sweep over many seeds.
int Steps() {
  const char* text = std::getenv("HALVIX_STRESS_STEPS");
  return text ? std::max(1, std::atoi(text)) : 3000;
}
// A fixed seed, so that a failure replays; HALVIX_STRESS_SEED tries another.
std::uint32_t Seed() {
  static const std::uint32_t seed = [] {
    const char* text = std::getenv("HALVIX_STRESS_SEED");
    return text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : 20240611u;
  }();
  return seed;
}

// Aborts the process when no step has finished for a long time: a hang in a
// handler would otherwise only show as the suite's own time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : m_limit(limit) {
    m_thread = std::thread([this] { Watch(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  void Step(int number, const char* what) {
    std::lock_guard lock(m_mutex);
    m_step = number;
    m_what = what;
    m_last = std::chrono::steady_clock::now();
  }

 private:
  void Watch() {
    std::unique_lock lock(m_mutex);
    while (!m_done) {
      if (std::chrono::steady_clock::now() - m_last > m_limit) {
        std::fprintf(stderr, "stress: no progress for %lld s in step %d (%s), seed %u\n",
                     static_cast<long long>(m_limit.count()), m_step, m_what, Seed());
        std::abort();
      }
      m_wake.wait_for(lock, std::chrono::milliseconds(200));
    }
  }

  const std::chrono::seconds m_limit;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  int m_step = 0;
  const char* m_what = "start";
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
  std::thread m_thread;
};

struct Stress {
  Stress() : rig("erase-ms=2,latency-ms=0,late-ms=120") {
    LinkTiming timing = FastTiming();
    // Short limits: a fault then costs little, and time-outs come often.
    timing.readMs = 80;
    timing.eraseReadMs = 120;
    timing.writeMs = 80;
    rig.dlg->SetTiming(timing);
    images = {
        Write("small.bin", PatternImage(1000, 1)),
        Write("page.bin", PatternImage(4096, 2)),
        Write("too_big.bin", PatternImage(0x20000, 3)),
        (rig.dir.Path() / "missing.bin").string(),
    };
    // The files the window reloads at every connect.
    Write("code.bin", PatternImage(700, 4));
    Write("data.bin", PatternImage(300, 5));
    // PASS is shown on the worker's thread: at that moment the flash range
    // the chip's checksum vouched for must be one of the images on disk. (A
    // board plugged in again meanwhile is a fresh one with nothing to show.)
    rig.host.SetOnText([this](int id, const std::string& text) {
      if (id != ctl::Result || text != txt::Pass) return;
      const std::vector<std::uint8_t> verified = rig.sim->VerifiedBytes();
      if (verified.empty()) return;
      std::lock_guard lock(writtenMutex);
      EXPECT_TRUE(written.count(verified))
          << "PASS for " << verified.size() << " bytes that are no image (seed " << Seed() << ")";
      ++passesChecked;
    });
  }

  // Writes an image file and remembers its bytes as one the window may send.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    {
      std::lock_guard lock(writtenMutex);
      written.insert(bytes);
    }
    return rig.dir.Write(name, bytes).string();
  }

  // What must hold at any moment, whatever the worker is doing.
  void CheckAlways(const std::string& context) {
    const std::string result = rig.host.GetText(ctl::Result);
    EXPECT_TRUE(result.empty() || result == txt::Pass || result == txt::Fail) << result << context;
    const int progress = rig.host.GetProgress();
    EXPECT_TRUE(progress >= 0 && progress <= 100) << progress << context;
    const std::string status = rig.host.GetText(ctl::Status);
    // The board is always of the supported family.
    EXPECT_TRUE(status == txt::Connected || status == txt::Disconnected) << status << context;
    const auto s = rig.dlg->State();
    EXPECT_TRUE(s.queueCount >= -1 && s.queueCount <= 1) << s.queueCount << context;
    EXPECT_TRUE(s.queueTotal == 0 || s.queueTotal == 1) << s.queueTotal << context;
  }

  // Waits until the worker has finished and the window agrees with the link.
  void CheckSettled(const std::string& context) {
    std::string why;
    const bool settled = rig.WaitFor(
        [&] {
          const auto s = rig.dlg->State();
          const std::string status = rig.host.GetText(ctl::Status);
          const std::string button = rig.host.GetText(ctl::Connect);
          why = "busy=" + std::to_string(s.busy) + " connected=" + std::to_string(s.connected) +
                " linkOpen=" + std::to_string(s.linkOpen) + " status=" + status +
                " button=" + button;
          if (s.busy) return false;
          if (s.connected != s.linkOpen) return false;
          if (s.connected != (status == txt::Connected)) return false;
          if (s.connected != (button == txt::Disconnect)) return false;
          // A window that says "Connected" has a board behind it.
          if (s.connected && !rig.sim->Plugged()) return false;
          return true;
        },
        // Inside the watchdog's limit, so that a window that never settles
        // is reported with the state it is stuck in.
        15);
    EXPECT_TRUE(settled) << why << context << [&] {
      auto lines = rig.trace.Lines();
      std::string tail;
      for (std::size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
        tail += lines[i];
      return tail;
    }();
  }

  WindowRig rig;
  std::vector<std::string> images;
  std::mutex writtenMutex;
  std::set<std::vector<std::uint8_t>> written;
  int passesChecked = 0;  // guarded by writtenMutex
};

}  // namespace

TEST(Stress, RandomOperatorAndBoardEventsKeepTheWindowTruthful) {
  Stress stress;
  WindowRig& rig = stress.rig;
  std::mt19937 random(Seed());
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  Watchdog watchdog(std::chrono::seconds(20));

  rig.Show();
  ASSERT_TRUE(rig.Connected());

  enum Action {
    Connect,
    Start,
    OpenFile,
    SaveChecksum,
    Activate,
    Plug,
    Unplug,
    Close,
    Fault,
    Touch,
    Sleep,
    Settle,
    kActions
  };
  // Weights: Start and sleeps most, so that transfers often run while other
  // events arrive.
  const int weights[kActions] = {8, 20, 8, 6, 8, 6, 6, 3, 3, 3, 25, 4};
  const char* const names[kActions] = {"connect",  "start", "open file", "save checksum",
                                       "activate", "plug",  "unplug",    "close",
                                       "fault",    "touch", "sleep",     "settle"};
  std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
  const std::string path = rig.sim->BoardPath();
  int counts[kActions] = {};
  const int steps = Steps();

  for (int step = 1; step <= steps; ++step) {
    const auto action = static_cast<Action>(pick(random));
    ++counts[action];
    watchdog.Step(step, names[action]);
    const std::string context = std::string(" (step ") + std::to_string(step) + ", " +
                                names[action] + ", seed " + std::to_string(Seed()) + ")";
    switch (action) {
      case Connect:
        rig.dlg->OnConnect();
        break;
      case Start:
        rig.dlg->OnStart();
        break;
      case OpenFile:
        rig.host.SetFileDialogAnswer(
            chance(10) ? std::nullopt : std::optional<std::string>(stress.images[random() % 4]));
        rig.dlg->OnOpenFile();
        break;
      case SaveChecksum:
        rig.host.SetCheck(ctl::SaveCheck, !rig.host.GetCheck(ctl::SaveCheck));
        rig.dlg->OnSaveChecksum();
        break;
      case Activate:
        rig.dlg->OnActivate(chance(70) ? Activation::Active : Activation::ClickActive);
        break;
      case Plug:
        rig.sim->Plug();
        rig.dlg->OnDeviceChange(DeviceWatcher::Event::Arrival, path);
        break;
      case Unplug:
        rig.sim->Unplug();
        rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, path);
        break;
      case Close:
        rig.dlg->OnClose();
        break;
      case Fault: {
        // Faults a board may throw without leaving; pulling it out is the
        // unplug step's, which also tells the window.
        const SimFault::Kind kinds[] = {SimFault::Kind::Silent, SimFault::Kind::Short,
                                        SimFault::Kind::BadSum, SimFault::Kind::Stale,
                                        SimFault::Kind::Late,   SimFault::Kind::Stall};
        rig.sim->ArmFaults({{kinds[random() % 6], 1 + static_cast<std::uint32_t>(random() % 40),
                             1 + static_cast<std::uint32_t>(random() % 3)}});
        break;
      }
      case Touch:
        // A new build of the chosen image lands on disk; activation reloads it.
        stress.Write(random() % 2 ? "small.bin" : "code.bin",
                     PatternImage(1000, static_cast<unsigned>(step)));
        break;
      case Sleep:
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        break;
      case Settle:
        stress.CheckSettled(context);
        break;
      case kActions:
        break;
    }
    stress.CheckAlways(context);
    if (testing::Test::HasFailure()) break;
  }

  stress.CheckSettled(" (end, seed " + std::to_string(Seed()) + ")");
  // Operator boxes are the refusals of Start and the loader's; a device table
  // that the window's own settings writes ever hid would show "Invalid chip ID".
  const std::set<std::string> expected = {txt::NoAprom, txt::ApromTooBig, txt::FileTooBig,
                                          txt::TimeOutBox};
  for (const auto& box : rig.host.Boxes()) {
    EXPECT_TRUE(expected.count(box.text)) << box.text << " (seed " << Seed() << ")";
    EXPECT_EQ(box.caption, txt::Error);
  }
  watchdog.Step(steps + 1, "stop worker");
  rig.dlg->StopWorker();
  // Each kind of event really happened, and some transfers got through.
  for (int a = 0; a < kActions; ++a) EXPECT_GT(counts[a], 0) << names[a];
  EXPECT_GT(rig.trace.Lines().size(), 0u);
  int passes = 0, fails = 0;
  for (const auto& text : rig.host.TextHistory(ctl::Result)) {
    passes += text == txt::Pass;
    fails += text == txt::Fail;
  }
  int connects = 0;
  for (const auto& line : rig.trace.Lines()) connects += line.rfind("Connect success!", 0) == 0;
  std::printf("stress: seed %u, %d steps, %d connects, %d PASS, %d Fail\n", Seed(), steps, connects,
              passes, fails);
  // A full run must have reached PASS, or it proved little; a short run of a
  // sweep may well not.
  if (std::getenv("HALVIX_STRESS_STEPS") == nullptr) {
    EXPECT_GT(passes, 0) << "seed " << Seed();
    std::lock_guard lock(stress.writtenMutex);
    EXPECT_GT(stress.passesChecked, 0) << "seed " << Seed();
  }
}
