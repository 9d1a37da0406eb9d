// "PASS" and "Fail" are final when the window stops being busy, and stay on
// screen when the board leaves afterwards.
#include <gtest/gtest.h>

#include "WindowRig.h"
#include "texts/Texts.h"

using namespace halvix;

namespace {

void Prepare(WindowRig& rig, std::size_t size) {
  ASSERT_TRUE(rig.Connect());
  rig.Choose(rig.dir.Write("image.bin", PatternImage(size)));
}

void PullOut(WindowRig& rig) {
  rig.sim->Unplug();
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, rig.sim->BoardPath());
}

}  // namespace

TEST(Outcome, NotBusyMeansTheOutcomeIsFinalEvenWhenTheWorkerIsSlowToShowIt) {
  WindowRig rig;
  Prepare(rig, 4096);
  // Hold the worker inside the goodbye of a good run, where the flag used to
  // drop before "PASS" was shown.
  rig.host.SetOnText([](int id, const std::string& text) {
    if (id == ctl::Status && text == txt::Disconnected)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  rig.dlg->OnStart();
  const auto posted = rig.dlg->State().postSerial;
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_EQ(rig.host.GetText(ctl::Result), txt::Pass);
  EXPECT_EQ(rig.host.GetProgress(), 100);
  EXPECT_EQ(rig.dlg->State().endedSerial, posted);
  EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Default});
}

// An unplug in the middle of the transfer, with the removal notice arriving
// before the worker has given up on the board or after it has shown "Fail".
class UnplugMidTransfer : public testing::TestWithParam<bool> {};

TEST_P(UnplugMidTransfer, LeavesFailAndTheBarWhereTheTransferStopped) {
  const bool noticeFirst = GetParam();
  WindowRig rig("erase-ms=5,latency-ms=1");
  Prepare(rig, 0x20000);
  if (noticeFirst) {
    // The board stops answering halfway; it is pulled out while the worker
    // still waits for the answer, long before the wait could run out.
    LinkTiming timing = FastTiming();
    timing.eraseReadMs = 60000;
    rig.dlg->SetTiming(timing);
    rig.sim->ArmFaults({{SimFault::Kind::Silent, 1000}});
    rig.dlg->OnStart();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.sim->Requests() >= 1000; }));
    PullOut(rig);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.host.GetText(ctl::Result) == txt::Fail; }));
    EXPECT_FALSE(rig.trace.Has("Time out"));
  } else {
    rig.sim->ArmFaults({{SimFault::Kind::Unplug, 1000}});
    ASSERT_EQ(rig.Flash(), txt::Fail);
    PullOut(rig);
  }
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_EQ(rig.host.GetText(ctl::Result), txt::Fail);
  EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Red);
  EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Disconnected);
  EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Red);
  EXPECT_EQ(rig.host.GetText(ctl::Counter), "1/1");
  // Request 1000 of a 128 KB image is about 40 % of the way.
  const int bar = rig.host.GetProgress();
  EXPECT_GT(bar, 20);
  EXPECT_LT(bar, 100);
  EXPECT_FALSE(rig.dlg->State().linkOpen);
  EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect));
}

INSTANTIATE_TEST_SUITE_P(Outcome, UnplugMidTransfer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "NoticeBeforeTheFailure" : "NoticeAfterTheFailure";
                         });

TEST(Outcome, PassStaysWhenTheBoardRestartsAfterTheGoodbyeUntilTheNextConnect) {
  WindowRig rig;
  Prepare(rig, 4096);
  ASSERT_EQ(rig.Flash(), txt::Pass);
  // A boot loader that restarts the chip leaves the bus after Disconnect.
  PullOut(rig);
  EXPECT_EQ(rig.host.GetText(ctl::Result), txt::Pass);
  EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Green);
  EXPECT_EQ(rig.host.GetProgress(), 100);
  EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Disconnected);
  EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Red);
  // It comes back: the connect that follows starts afresh.
  rig.sim->Plug();
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Arrival, rig.sim->BoardPath());
  ASSERT_TRUE(rig.Connected());
  EXPECT_EQ(rig.host.GetText(ctl::Result), "");
  EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Connected);
}
