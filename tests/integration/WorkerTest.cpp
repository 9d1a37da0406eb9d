// The worker and the command queue, with the two operations scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WindowRig.h"
#include "isp/IspWorker.h"

using namespace halvix;

namespace {

// The real connect sequence, a transfer whose outcome the test decides.
class ScriptedTransfer : public IspOperations {
 public:
  std::atomic<bool> result{true};
  std::atomic<int> runs{0};
  Outcome RunImageTransfer(IspLink&, const ImageSnapshot&, const ChipProfile&, IspEventSink&,
                           std::uint32_t&) override {
    ++runs;
    return result ? Outcome::Pass : Outcome::BadAnswer;
  }
};

// Every event a worker posts, in order, each with the goodbyes the board had
// received when it came. `onPost` runs on the worker's thread.
class EventLog : public IspEventSink {
 public:
  explicit EventLog(const SimHidPort& port) : m_port(port) {}
  void Post(IspEvent event) override {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
      m_goodbyes.push_back(m_port.Disconnects());
    }
    m_changed.notify_all();
    if (onPost) onPost(event);
  }
  void ShowMessage(IspMessage) override {}

  // False when no such event came within ten seconds.
  bool WaitFor(const std::function<bool(const IspEvent&)>& wanted) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(m_events.begin(), m_events.end(), wanted);
    });
  }
  template <typename Event>
  bool WaitFor() {
    return WaitFor([](const IspEvent& e) { return std::holds_alternative<Event>(e); });
  }
  // False when fewer than `count` events of the kind came within ten seconds.
  template <typename Event>
  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return CountLocked<Event>() >= count; });
  }
  template <typename Event>
  std::size_t Count() const {
    std::lock_guard lock(m_mutex);
    return CountLocked<Event>();
  }
  std::vector<IspEvent> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::uint32_t> Goodbyes() const {
    std::lock_guard lock(m_mutex);
    return m_goodbyes;
  }

  std::function<void(const IspEvent&)> onPost;  // set before the worker starts

 private:
  template <typename Event>
  std::size_t CountLocked() const {
    return static_cast<std::size_t>(
        std::count_if(m_events.begin(), m_events.end(),
                      [](const IspEvent& e) { return std::holds_alternative<Event>(e); }));
  }

  const SimHidPort& m_port;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<IspEvent> m_events;
  std::vector<std::uint32_t> m_goodbyes;
};

std::optional<std::uint32_t> FlashOf128K(std::uint32_t) {
  return 128 * 1024;
}

bool FoundABoard(const IspEvent& event) {
  const auto* search = std::get_if<ev::SearchEnded>(&event);
  return search && search->found;
}

struct StopCase {
  const char* name;
  const char* board;  // simulator options; null: no board plugged in
  bool connect;       // a connect is running when the stop comes
  std::uint32_t goodbyes;
};

class WorkerStops : public testing::TestWithParam<StopCase> {};

TEST_P(WorkerStops, WithWorkerEndedAsItsLastEvent) {
  const StopCase& c = GetParam();
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions(c.board ? c.board : "", options, error)) << error;
  SimHidPort port(options, /*plugged=*/c.board != nullptr);
  NullTraceSink trace;
  EventLog log(port);
  IspWorker worker(port, trace, log, FlashOf128K);
  LinkTiming timing = FastTiming();
  timing.readMs = 60000;  // only the stop ends a wait for a silent board
  worker.SetTiming(timing);
  worker.Start(/*pollUntilFound=*/true);
  ASSERT_TRUE(log.WaitFor<ev::SearchEnded>());
  if (c.board) {
    ASSERT_TRUE(log.WaitFor(FoundABoard));
    if (c.connect) {
      worker.PostOperation(GetVersion);
      ASSERT_TRUE(log.WaitFor<ev::PhaseChanged>());
    }
    worker.PostDisconnect();
  }
  worker.RequestStop();
  ASSERT_TRUE(log.WaitFor<ev::WorkerEnded>());
  worker.Stop();

  const std::vector<IspEvent> events = log.Events();
  ASSERT_TRUE(std::holds_alternative<ev::WorkerEnded>(events.back()));
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const IspEvent& e) { return std::holds_alternative<ev::WorkerEnded>(e); }),
      1);
  // The goodbye asked for went out before the worker said it ended.
  EXPECT_EQ(log.Goodbyes().back(), c.goodbyes);
  EXPECT_EQ(port.Disconnects(), c.goodbyes);
  if (c.connect) {
    const auto ended = std::find_if(events.begin(), events.end(), [](const IspEvent& e) {
      return std::holds_alternative<ev::OperationEnded>(e);
    });
    ASSERT_NE(ended, events.end());
    EXPECT_EQ(std::get<ev::OperationEnded>(*ended).outcome, Outcome::Cancelled);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerStops,
    testing::Values(StopCase{"SearchingWithoutABoard", nullptr, false, 0},
                    StopCase{"AfterAGoodbye", "latency-ms=0", false, 1},
                    StopCase{"CallingOffAConnect", "latency-ms=0,fault=silent@1", true, 1}),
    [](const testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// Until a board is found the worker searches, then waits out the search
// pause and the idle pause of the pass that follows (about 60 ms in all). With
// either pause long, no second search comes soon, whichever is the long one;
// a request, such as the search an arrival asks for, still cuts the wait short.
struct PaceCase {
  const char* name;
  int searchPauseMs;
  int idlePauseMs;
};

class SearchPace : public testing::TestWithParam<PaceCase> {};

TEST_P(SearchPace, TheNextSearchWaitsForBothPauses) {
  SimHidPort port(SimOptions{}, /*plugged=*/false);
  NullTraceSink trace;
  EventLog log(port);
  IspWorker worker(port, trace, log, FlashOf128K);
  LinkTiming timing = FastTiming();
  timing.searchPauseMs = GetParam().searchPauseMs;
  timing.idlePauseMs = GetParam().idlePauseMs;
  worker.SetTiming(timing);
  worker.Start(/*pollUntilFound=*/true);
  ASSERT_TRUE(log.WaitFor<ev::SearchEnded>());
  // Room for dozens of searches, were either pause alone to set the pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(log.Count<ev::SearchEnded>(), 1u);
  worker.PostSearch(/*onlyUntilFound=*/true);
  EXPECT_TRUE(log.WaitForCount<ev::SearchEnded>(2));
  worker.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchPace,
                         testing::Values(PaceCase{"LongIdlePause", 1, 60000},
                                         PaceCase{"LongSearchPause", 60000, 1}),
                         [](const testing::TestParamInfo<PaceCase>& p) {
                           return std::string(p.param.name);
                         });

// A caller that drives workers by their events alone asks for the stop from
// an event and joins on WorkerEnded: asking must not wait for the thread it
// runs on.
TEST(Worker, RequestStopFromItsOwnEventReturnsAndTheWorkerEnds) {
  SimHidPort port(SimOptions{});
  NullTraceSink trace;
  EventLog log(port);
  IspWorker worker(port, trace, log, FlashOf128K);
  log.onPost = [&worker](const IspEvent& event) {
    if (FoundABoard(event)) {
      worker.PostDisconnect();
      worker.RequestStop();
    }
  };
  worker.SetTiming(FastTiming());
  worker.Start(/*pollUntilFound=*/true);
  ASSERT_TRUE(log.WaitFor<ev::WorkerEnded>());
  worker.Stop();
  EXPECT_EQ(port.Disconnects(), 1u);
  EXPECT_EQ(log.Goodbyes().back(), 1u);
}

}  // namespace

TEST(Worker, PostCommandRefusals) {
  WindowRig rig;
  // Not connected: only the connect sequence may be posted, and only on an open link.
  EXPECT_FALSE(rig.dlg->PostCommand(UpdateAprom));
  EXPECT_TRUE(rig.trace.Has("Device not found"));
  EXPECT_FALSE(rig.dlg->PostCommand(GetVersion));
  EXPECT_TRUE(rig.trace.Has("Invalid device!"));
  // A refusal shows nothing to the operator.
  EXPECT_TRUE(rig.host.Boxes().empty());
  EXPECT_TRUE(rig.host.Beeps().empty());
}

TEST(Worker, CompletionsShowTheOutcome) {
  for (bool success : {false, true}) {
    WindowRig rig;
    ScriptedTransfer ops;
    ops.result = success;
    rig.dlg->SetOperationsForTesting(&ops);
    ASSERT_TRUE(rig.Connect());
    rig.Choose(rig.dir.Write("image.bin", PatternImage(100)));
    rig.host.ClearHistory();
    ASSERT_EQ(rig.Flash(), success ? "PASS" : "Fail");
    EXPECT_EQ(ops.runs, 1);
    EXPECT_EQ(rig.host.TextHistory(ctl::Counter).front(), "1/1");
    EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{success ? DialogHost::Beep::Default
                                                                      : DialogHost::Beep::Error});
    // Each label in the colour of its own text: "PASS" green beside a red
    // "Disconnected", "Fail" red beside a green "Connected".
    EXPECT_EQ(rig.dlg->ResultColour(), success ? TextColour::Green : TextColour::Red);
    EXPECT_EQ(rig.dlg->StatusColour(), success ? TextColour::Red : TextColour::Green);
    EXPECT_EQ(rig.dlg->State().linkOpen, !success);
    EXPECT_EQ(rig.host.GetText(ctl::Status), success ? "Disconnected" : "Connected");
    EXPECT_EQ(rig.dlg->State().queueCount, success ? -1 : 0);
    EXPECT_TRUE(rig.host.IsEnabled(ctl::SaveCheck));
    EXPECT_GT(rig.host.CursorRefreshes(), 0);
  }
}

TEST(Worker, BusyRefusesASecondPostAndTheEndOfAnOperationKeepsANewerOne) {
  WindowRig rig("erase-ms=5,latency-ms=2");
  ASSERT_TRUE(rig.Connect());
  auto image = PatternImage(0x8000);
  rig.Choose(rig.dir.Write("image.bin", image));
  rig.dlg->OnStart();
  ASSERT_TRUE(rig.dlg->State().busy);
  // Start by keyboard while busy: refused without disturbing the transfer.
  rig.dlg->OnStart();
  EXPECT_TRUE(rig.trace.Has("Data in sending,try later!"));
  ASSERT_TRUE(rig.WaitFor([&] { return rig.host.GetText(ctl::Result) == "PASS"; }));
  EXPECT_FALSE(rig.dlg->State().busy);
}

// Space or Return on the focused Start while a transfer runs (mouse clicks
// are held back then) reaches the same handler as a click. It is refused
// before anything else: no box about a file deleted meanwhile, the queue
// untouched, and the PASS ends as every PASS does.
struct BusyStartCase {
  const char* name;
  bool imageDeleted;
};

class StartWhileBusy : public testing::TestWithParam<BusyStartCase> {};

TEST_P(StartWhileBusy, IsRefusedAndThePassEndsDisconnected) {
  WindowRig rig("erase-ms=5,latency-ms=1");
  ASSERT_TRUE(rig.Connect());
  const auto file = rig.dir.Write("image.bin", PatternImage(0x8000));
  rig.Choose(file);
  rig.host.ClearHistory();
  rig.dlg->OnButtonClicked(ctl::Start);
  // The busy flag drops only when the window hears of the end, and nothing
  // is pumped until the second press: the press meets a running transfer.
  ASSERT_TRUE(rig.dlg->State().busy);
  if (GetParam().imageDeleted) std::filesystem::remove(file);
  rig.dlg->OnButtonClicked(ctl::Start);
  rig.dlg->OnButtonClicked(ctl::Start);
  EXPECT_TRUE(rig.host.Boxes().empty());
  EXPECT_TRUE(rig.trace.Has("Data in sending,try later!"));
  EXPECT_EQ(rig.dlg->State().queueCount, 1);
  EXPECT_EQ(rig.dlg->State().apromPath, Utf8FromPath(file));

  ASSERT_TRUE(rig.WaitFor([&] { return !rig.dlg->State().busy; }));
  EXPECT_EQ(rig.host.GetText(ctl::Result), "PASS");
  EXPECT_EQ(rig.host.GetProgress(), 100);
  EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Default});
  // Disconnected after the goodbye, as after every PASS.
  EXPECT_EQ(rig.sim->Disconnects(), 1u);
  EXPECT_FALSE(rig.dlg->State().linkOpen);
  EXPECT_FALSE(rig.dlg->State().connected);
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
  EXPECT_EQ(rig.host.GetText(ctl::Connect), "Connect");
  EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect));
  EXPECT_FALSE(rig.host.IsEnabled(ctl::Start));
  EXPECT_TRUE(rig.host.IsEnabled(ctl::SaveCheck));
  EXPECT_EQ(rig.dlg->State().queueCount, -1);
  EXPECT_EQ(rig.sim->CountOf(UpdateAprom), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartWhileBusy,
                         testing::Values(BusyStartCase{"ImageStillThere", false},
                                         BusyStartCase{"ImageDeletedMeanwhile", true}),
                         [](const testing::TestParamInfo<BusyStartCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Worker, StopsPromptlyEvenInTheMiddleOfAWait) {
  // A silent board: the worker sits in a read with a long limit.
  WindowRig rig("fault=silent@1,erase-ms=5,latency-ms=0");
  LinkTiming slow = FastTiming();
  slow.readMs = 60000;
  rig.dlg->SetTiming(slow);
  rig.Show();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Getting flash mode..."); }));
  const auto start = std::chrono::steady_clock::now();
  rig.dlg->StopWorker();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A worker run in passes on its host's one thread (the page): nothing runs
// but what the host's passes run; each pass asks for the next one it needs,
// and a search for a board not yet there asks for one after the search pause.
class PassHost {
 public:
  explicit PassHost(IspWorker& worker) : m_worker(worker) {
    worker.RunOnHost([this](int delayMs) { m_asked.push_back(delayMs); });
  }
  // Runs the passes asked for until none is (or `limit` ran); returns how many ran.
  int RunAsked(int limit = 100) {
    int ran = 0;
    while (!m_asked.empty() && ran < limit) {
      m_asked.erase(m_asked.begin());
      m_worker.RunPass();
      ++ran;
    }
    return ran;
  }
  const std::vector<int>& Asked() const { return m_asked; }

 private:
  IspWorker& m_worker;
  std::vector<int> m_asked;
};

TEST(WorkerOnItsHost, ConnectsAndTransfersInThePassesItAsksFor) {
  SimHidPort port(SimOptions{}, /*plugged=*/false);
  NullTraceSink trace;
  EventLog log(port);
  ScriptedTransfer transfer;
  IspWorker worker(port, trace, log, FlashOf128K);
  worker.SetOperationsForTesting(&transfer);
  PassHost host(worker);
  worker.SetTiming(FastTiming());
  worker.Start(/*pollUntilFound=*/true);
  EXPECT_TRUE(log.Events().empty()) << "the worker ran outside a pass";
  EXPECT_GE(host.RunAsked(1), 1);
  // No board yet: one search, and a pass asked for after the pauses.
  EXPECT_EQ(log.Count<ev::SearchEnded>(), 1u);
  ASSERT_EQ(host.Asked().size(), 1u);
  EXPECT_EQ(host.Asked().front(), FastTiming().searchPauseMs + FastTiming().idlePauseMs);

  port.Plug();
  host.RunAsked(1);
  ASSERT_TRUE(FoundABoard(log.Events().back()));
  EXPECT_TRUE(host.Asked().empty()) << "a worker that found its board polls no more";

  worker.PostOperation(GetVersion);
  worker.PostOperation(UpdateAprom, std::make_shared<ImageSnapshot>());
  host.RunAsked();
  std::vector<Outcome> outcomes;
  for (const IspEvent& event : log.Events())
    if (const auto* end = std::get_if<ev::OperationEnded>(&event)) outcomes.push_back(end->outcome);
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Pass, Outcome::Pass}));
  EXPECT_EQ(transfer.runs.load(), 1);
  EXPECT_EQ(port.Disconnects(), 1u) << "the last transfer of its queue says goodbye";

  worker.RequestStop();
  EXPECT_FALSE(std::holds_alternative<ev::WorkerEnded>(log.Events().back()))
      << "a stop on the host waits for the host's pass";
  host.RunAsked();
  EXPECT_TRUE(std::holds_alternative<ev::WorkerEnded>(log.Events().back()));
  EXPECT_FALSE(worker.Running());
  EXPECT_TRUE(port.Violations().empty());
}
