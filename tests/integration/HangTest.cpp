// A board whose write hangs, as a real hidraw write to a stuck board does:
// no cancel ends it. The window must not wait on it: a Disconnect click, an
// unplug and a close each return at once, and the run then ends in the state
// the window shows for that action.
#include <gtest/gtest.h>

#include <chrono>

#include "WindowRig.h"
#include "texts/Texts.h"

using namespace halvix;

namespace {

using Clock = std::chrono::steady_clock;

// Long enough to stand out from any UI call, short enough for a test.
constexpr int kHangMs = 1000;
// "Returns at once": a handler that only posts takes microseconds; the
// bound leaves room for a loaded machine and the sanitizers, and is still far
// below the hang.
constexpr auto kResponsive = std::chrono::milliseconds(200);

enum class Action { DisconnectClick, Unplug, Close };

const char* Name(Action action) {
  switch (action) {
    case Action::DisconnectClick:
      return "Disconnect click";
    case Action::Unplug:
      return "unplug";
    case Action::Close:
      return "close";
  }
  return "?";
}

template <typename Call>
Clock::duration Timed(Call call) {
  const auto started = Clock::now();
  call();
  return Clock::now() - started;
}

}  // namespace

TEST(HangingWrite, TheWindowStaysResponsiveAndEndsInItsState) {
  for (Action action : {Action::DisconnectClick, Action::Unplug, Action::Close}) {
    SCOPED_TRACE(Name(action));
    WindowRig rig("erase-ms=5,latency-ms=0,hang-ms=" + std::to_string(kHangMs));
    ASSERT_TRUE(rig.Connect());
    rig.Choose(rig.dir.Write("image.bin", PatternImage(0x4000)));
    // Sync 1, first packet 2, continuations 3 and 4; the write of 5 hangs.
    rig.sim->ArmFaults({{SimFault::Kind::Hang, 5}});
    rig.host.ClearHistory();
    rig.dlg->OnStart();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.sim->WriteHanging(); }));

    Clock::duration took{};
    switch (action) {
      case Action::DisconnectClick:
        took = Timed([&] { rig.dlg->OnConnect(); });
        break;
      case Action::Unplug:
        // The removal notice first, while the write still hangs; the board
        // leaving then ends the write, as the kernel ends it.
        took = Timed(
            [&] { rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, rig.sim->BoardPath()); });
        EXPECT_TRUE(rig.sim->WriteHanging());
        rig.sim->Unplug();
        break;
      case Action::Close:
        took = Timed([&] { rig.dlg->OnClose(); });
        break;
    }
    EXPECT_LT(took, kResponsive);
    if (action != Action::Unplug) {
      EXPECT_TRUE(rig.sim->WriteHanging());
    }

    // At once: the disconnected window, with the run still to end.
    EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Disconnected);
    EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Red);
    EXPECT_EQ(rig.host.GetText(ctl::Connect), txt::Connect);
    EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect));
    EXPECT_FALSE(rig.host.IsEnabled(ctl::Start));
    EXPECT_FALSE(rig.dlg->State().linkOpen);
    EXPECT_TRUE(rig.dlg->State().busy);

    if (action == Action::Close) {
      // The program hides the window and waits for the worker's goodbye,
      // which goes out once the hang is over: bounded by the hang, not by
      // the operator or a time limit of the link.
      const auto stopped = Timed([&] { rig.dlg->StopWorker(); });
      EXPECT_LT(stopped, std::chrono::milliseconds(kHangMs) + std::chrono::seconds(3));
      EXPECT_EQ(rig.sim->Disconnects(), 1u);
      continue;
    }

    // The transfer ends as failed, on a window that stays disconnected.
    ASSERT_TRUE(rig.WaitIdle(kHangMs / 1000.0 + 10));
    EXPECT_EQ(rig.host.GetText(ctl::Result), txt::Fail);
    EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Red);
    EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Error});
    EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Disconnected);
    EXPECT_FALSE(rig.dlg->State().linkOpen);
    EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect));
    if (action == Action::DisconnectClick) {
      // The goodbye follows the hang on the same board.
      EXPECT_TRUE(rig.WaitFor([&] { return rig.sim->Disconnects() == 1u; }));
      EXPECT_EQ(rig.host.GetText(ctl::Counter), "");
    } else {
      EXPECT_TRUE(rig.trace.Has("Plug out"));
      EXPECT_EQ(rig.sim->Disconnects(), 0u);  // nobody left to say goodbye to
      EXPECT_EQ(rig.host.GetText(ctl::Counter), "1/1");
    }
  }
}
