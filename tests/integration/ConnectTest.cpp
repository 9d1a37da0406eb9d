// Finding the board, the connect sequence, disconnecting, plug and unplug.
#include <gtest/gtest.h>

#include "WindowRig.h"
#include "link/Discovery.h"
#include "texts/Texts.h"

using namespace halvix;

using Requests = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(Connect, FirstShowWithoutBoardShowsTheDisconnectedLookAndKeepsSearching) {
  WindowRig rig("", /*plugged=*/false);
  rig.Show();
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
  EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Red);
  EXPECT_EQ(rig.host.GetText(ctl::FileName), (rig.dir.Path() / "").string());
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Start, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck, ctl::Connect})
    EXPECT_FALSE(rig.host.IsEnabled(id)) << id;
  // The worker keeps looking: a board plugged in later connects without a click.
  ASSERT_TRUE(rig.WaitFor([&] {
    auto lines = rig.trace.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](auto& l) { return l.rfind("Searching USB...", 0) == 0; }) > 3;
  }));
  rig.sim->Plug();
  ASSERT_TRUE(rig.Connected());
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Connected");
}

TEST(Connect, SequenceSendsItsRequestsInOrderAndOpensTheWindowForWork) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  Requests expected = {{SyncPackno, 1},  {SyncPackno, 3}, {GetVersion, 5},
                       {GetDeviceId, 7}, {ReadConfig, 9}, {SendApromSize, 11}};
  EXPECT_EQ(rig.Requests(), expected);
  auto s = rig.dlg->State();
  EXPECT_EQ(s.deviceId, 0x01812000u);
  EXPECT_EQ(s.ispVersion, 0x27);
  EXPECT_EQ(s.flashSize, 0x20000u);
  EXPECT_EQ(s.apromSize, 0x20000u);  // Config0 bit 0 set: no DataFlash in the APROM
  EXPECT_EQ(rig.host.GetText(ctl::Connect), "Disconnect");
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Connected");
  EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Green);
  for (int id : {ctl::Connect, ctl::OpenFile, ctl::FileName, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck})
    EXPECT_TRUE(rig.host.IsEnabled(id)) << id;
  EXPECT_FALSE(rig.host.IsEnabled(ctl::Start));
  EXPECT_TRUE(rig.trace.Has("Connect success!"));

  // Clicking the button now disconnects, without a search.
  rig.dlg->OnConnect();
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
  EXPECT_EQ(rig.host.GetText(ctl::Connect), "Connect");
  EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect));
  EXPECT_FALSE(rig.dlg->State().linkOpen);
  // The worker says goodbye on its own thread.
  EXPECT_TRUE(rig.WaitFor([&] { return rig.sim->Disconnects() == 1u; }));
}

TEST(Connect, FamilyBoundsAndRefusals) {
  struct Case {
    const char* options;
    bool connects;
    const char* status;
  };
  for (const Case& c : {
           Case{"id=0x01812000", true, "Connected"}, Case{"id=0x01812FFF", true, "Connected"},
           Case{"id=0x01811FFF", false, "Unsupported device"},
           Case{"id=0x01813000", false, "Unsupported device"},
           Case{"id=0", false, "Unsupported device"},
           Case{"version=0", false, "Unsupported device"},  // no ID read yet
           Case{"id=0x01812ABC", false, "Disconnected"},    // no table entry
       }) {
    WindowRig rig(std::string(c.options) + ",erase-ms=5,latency-ms=0");
    rig.Show();
    ASSERT_TRUE(rig.WaitFor([&] {
      return rig.trace.Has("Connect success!") || rig.trace.Has("Connect fail!");
    })) << c.options;
    ASSERT_TRUE(rig.WaitIdle());
    EXPECT_EQ(rig.dlg->State().connected, c.connects) << c.options;
    EXPECT_EQ(rig.host.GetText(ctl::Status), c.status) << c.options;
    if (!c.connects) {
      EXPECT_FALSE(rig.dlg->State().linkOpen) << c.options;
      EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect)) << c.options;
    }
  }
}

TEST(Connect, MissingTableEntryShowsInvalidChipId) {
  WindowRig rig("id=0x01812ABC,erase-ms=5,latency-ms=0");
  rig.Show();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); }));
  ASSERT_EQ(rig.host.Boxes().size(), 1u);
  EXPECT_EQ(rig.host.Boxes()[0].text, "Invalid chip ID");
  EXPECT_EQ(rig.host.Boxes()[0].caption, "Error");
  EXPECT_EQ(rig.dlg->State().flashSize, 0u);
}

TEST(Connect, FirstSyncIsTriedTwiceTheSecondOnlyOnce) {
  {
    WindowRig rig("fault=silent@1,erase-ms=5,latency-ms=0");
    ASSERT_TRUE(rig.Connect());
    // The failed request's number is not reused.
    EXPECT_EQ(rig.Requests()[1], (std::pair<std::uint32_t, std::uint32_t>{SyncPackno, 2}));
  }
  {
    WindowRig rig("fault=silent@2,erase-ms=5,latency-ms=0");
    rig.Show();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); }));
    EXPECT_FALSE(rig.dlg->State().connected);
  }
}

TEST(Connect, AnswerFaultsFailTheSequenceAsTheLinkRules) {
  // Request 3 is GetVersion after the two syncs.
  struct Case {
    const char* fault;
    const char* trace;
    int linkError;
  };
  for (const Case& c :
       {Case{"short@3", "Wrong size:64 65", -1}, Case{"badsum@3", "Checksum error:", -2},
        Case{"silent@3", "Time out[Read PENDING]", -3},
        Case{"stall@3", "Timeout[Write PENDING]", 0}}) {
    WindowRig rig(std::string("fault=") + c.fault + ",erase-ms=5,latency-ms=0");
    rig.Show();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); })) << c.fault;
    EXPECT_TRUE(rig.trace.Has(c.trace)) << c.fault;
    EXPECT_EQ(rig.host.GetText(ctl::Status), "Unsupported device") << c.fault;
    EXPECT_TRUE(rig.host.Boxes().empty()) << c.fault;
  }
}

TEST(Connect, AFailedAnswerAtAnyStepEndsDisconnectedAndTheWorkerCarriesOn) {
  // Board requests: sync 1 (its failure is tried again), sync 2, GetVersion 3,
  // GetDeviceId 4, ReadConfig 5, SendApromSize 6.
  for (std::uint32_t index = 2; index <= 6; ++index) {
    WindowRig rig;
    rig.sim->ArmFaults({{SimFault::Kind::Silent, index}});
    rig.Show();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); })) << index;
    ASSERT_TRUE(rig.WaitIdle()) << index;
    EXPECT_FALSE(rig.dlg->State().linkOpen) << index;
    EXPECT_EQ(rig.host.GetText(ctl::Connect), "Connect") << index;
    // The worker is free again: the next click connects.
    rig.sim->ArmFaults({});
    rig.dlg->OnConnect();
    EXPECT_TRUE(rig.Connected()) << index;
  }
}

TEST(Connect, StaleAnswersUntilTheLimitRaiseTheTimeOutBox) {
  // One stale answer is dropped and the right one accepted.
  {
    WindowRig rig("fault=stale@3,erase-ms=5,latency-ms=0");
    ASSERT_TRUE(rig.Connect());
  }
  // A board that keeps repeating an old answer: the operator is told.
  WindowRig rig("fault=stale@3x1000,erase-ms=5,latency-ms=1");
  rig.Show();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); }));
  EXPECT_TRUE(rig.trace.Has("Time out[Read]"));
  ASSERT_FALSE(rig.host.Boxes().empty());
  EXPECT_EQ(rig.host.Boxes()[0].text, "Time out////!");
  EXPECT_EQ(rig.host.Boxes()[0].caption, "Error");
}

TEST(Connect, PlugOutAndBackInFollowsTheBoard) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  const std::string path = rig.dlg->State().devicePath;
  rig.sim->Unplug();
  // The path comparison ignores letter case.
  std::string upper = path;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, upper);
  EXPECT_TRUE(rig.trace.Has("Plug out"));
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
  EXPECT_FALSE(rig.dlg->State().linkOpen);
  // Another device's arrival changes nothing; the board's own reconnects.
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Arrival, "/dev/hidraw99");
  EXPECT_FALSE(rig.dlg->State().busy);
  rig.sim->Plug();
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Arrival, path);
  ASSERT_TRUE(rig.Connected());
}

TEST(Connect, TakesTheFirstMatchingBoardThatOpens) {
  WindowRig rig("", /*plugged=*/false);
  // Listed before the board: another product, and a matching board that
  // cannot be opened for reading and writing.
  rig.sim->AddOtherDevice("/dev/hidraw-other", TargetVendorId,
                          static_cast<std::uint16_t>(TargetProductId + 1));
  rig.sim->AddOtherDevice("/dev/hidraw-locked", TargetVendorId, TargetProductId);
  rig.Show();
  ASSERT_TRUE(rig.WaitFor([&] {
    return rig.trace.Has("Failed to access the USB device!") && rig.dlg->State().searchesEnded > 0;
  }));
  EXPECT_FALSE(rig.dlg->State().deviceFound);
  // After a failed search the path names the last interface examined.
  EXPECT_EQ(rig.dlg->State().devicePath, "/dev/hidraw-locked");
  rig.sim->Plug();
  ASSERT_TRUE(rig.Connected());
  EXPECT_EQ(rig.dlg->State().devicePath, rig.sim->BoardPath());
}

TEST(Connect, UnplugDuringTheSequenceEndsDisconnected) {
  WindowRig rig("fault=unplug@4,erase-ms=5,latency-ms=0");
  rig.Show();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); }));
  ASSERT_TRUE(rig.WaitIdle());
  EXPECT_FALSE(rig.dlg->State().linkOpen);
  EXPECT_EQ(rig.host.GetText(ctl::Connect), "Connect");
}

TEST(Connect, TheRealTimeLimitIsWaitedOutBeforeGivingUp) {
  // The tool's own limits, not the tests' short ones: a board that takes the
  // GetVersion request and never answers is given 5000 ms, then dropped.
  WindowRig rig("fault=silent@3,erase-ms=5,latency-ms=0");
  rig.dlg->SetTiming(LinkTiming{});
  rig.Show();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Getting ISP version..."); }));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.WaitFor([&] { return rig.trace.Has("Connect fail!"); }, 30));
  // The test sees the trace line a little after the worker began its wait
  // (later still on a loaded machine), so allow for that; the short limits of
  // the other tests are far below.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4800));
  EXPECT_TRUE(rig.trace.Has("Time out[Read PENDING]"));
  EXPECT_TRUE(rig.host.Boxes().empty());
}
