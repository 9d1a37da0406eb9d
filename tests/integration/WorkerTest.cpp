// The worker and the command queue, with the two operations scripted.
#include <gtest/gtest.h>

#include "WindowRig.h"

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
