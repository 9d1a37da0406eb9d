// Start, the image transfer with its verification, and how each failure ends.
#include <gtest/gtest.h>

#include "WindowRig.h"
#include "texts/Texts.h"

using namespace halvix;

namespace {

// Connects, chooses an image of `size` bytes and returns it.
std::vector<std::uint8_t> Prepare(WindowRig& rig, std::size_t size) {
  // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(rig.Connect());
  auto image = PatternImage(size);
  rig.Choose(rig.dir.Write("image.bin", image));
  return image;
}

// The size is compared first so that std::equal cannot read past a shorter flash.
bool FlashHolds(WindowRig& rig, const std::vector<std::uint8_t>& image) {
  auto flash = rig.sim->Flash();
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

}  // namespace

TEST(Transfer, WholeImagePassesAndDisconnects) {
  // The sizes sit on packet edges: 48 bytes fill the first packet, 104 = 48 + 56 also fill one
  // continuation, and 105 needs a second continuation for its last byte. 0x20000 is the whole 128
  // KB APROM.
  for (std::size_t size : {std::size_t{1}, std::size_t{48}, std::size_t{104}, std::size_t{105},
                           std::size_t{4096}, std::size_t{0x20000}}) {
    WindowRig rig;
    auto image = Prepare(rig, size);
    // Cleared after connecting and choosing, so the counter texts, beeps and progress checked
    // below are those of the transfer.
    rig.host.ClearHistory();
    ASSERT_EQ(rig.Flash(), "PASS") << size;
    EXPECT_TRUE(FlashHolds(rig, image)) << size;
    EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Green);
    EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Red);
    EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
    EXPECT_FALSE(rig.dlg->State().linkOpen);
    EXPECT_TRUE(rig.host.IsEnabled(ctl::SaveCheck));
    EXPECT_EQ(rig.host.GetProgress(), 100);
    EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Default});
    EXPECT_EQ(rig.host.TextHistory(ctl::Counter).front(), "1/1");
    EXPECT_FALSE(rig.sim->ChecksumStored());
    // Continuation packets: ceil((size - 48) / 56) of them, nothing resent.
    const std::size_t continuations = size > 48 ? (size - 48 + 55) / 56 : 0;
    // For 105 bytes this is (57 + 55) / 56 = 2, for 104 it is 111 / 56 = 1. Smaller sizes are kept
    // apart because size - 48 would wrap round in unsigned arithmetic.
    EXPECT_EQ(rig.sim->CountOf(Continuation), continuations) << size;
    // The bar never goes back once the image is moving.
    auto progress = rig.host.ProgressHistory();
    if (size >= 240) {
      auto first20 = std::find(progress.begin(), progress.end(), 20);
      ASSERT_NE(first20, progress.end()) << size;
      // The last two are the disconnect's 0 and the final 100.
      EXPECT_TRUE(std::is_sorted(first20, progress.end() - 2)) << size;
    }
  }
}

TEST(Transfer, TheBarMovesOnlyWhenItsPositionChanges) {
  // After Start's 0 and the answered sync packet's 5, the first image packet
  // shows its share of the image (at least 20), each answered continuation
  // 20 plus 80 % of the share written; the disconnect's 0 and the pass's 100
  // end it.
  const struct {
    std::size_t size;
    std::vector<int> bar;
  } cases[] = {
      {48, {0, 5, 100, 0, 100}},
      {60, {0, 5, 80, 100, 0, 100}},
      {160, {0, 5, 30, 72, 100, 0, 100}},
      {400, {0, 5, 20, 40, 52, 63, 74, 85, 96, 100, 0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    WindowRig rig;
    Prepare(rig, c.size);
    rig.host.ClearHistory();
    ASSERT_EQ(rig.Flash(), "PASS");
    std::vector<int> bar = rig.host.ProgressHistory();
    // The board's 5 ms erase ends long before the wait's next step, but the
    // wait may tell its first step, 5, again.
    while (bar.size() > 2 && bar[1] == 5 && bar[2] == 5) bar.erase(bar.begin() + 2);
    EXPECT_EQ(bar, c.bar);
  }
}

TEST(Transfer, SaveOptionStoresSizeAndChecksum) {
  WindowRig rig;
  auto image = Prepare(rig, 1000);
  rig.host.SetCheck(ctl::SaveCheck, true);
  rig.dlg->OnSaveChecksum();
  ASSERT_EQ(rig.Flash(), "PASS");
  EXPECT_TRUE(rig.sim->ChecksumStored());
  EXPECT_EQ(rig.sim->StoredSize(), 1000u);
  EXPECT_EQ(rig.sim->StoredChecksum(), ImageChecksum(image.data(), image.size()));
}

TEST(Transfer, BadAnswersToAContinuationAreResent) {
  // Requests after the post: sync 1, first packet 2, continuations from 3.
  for (const char* fault : {"short@5", "badsum@5"}) {
    WindowRig rig;
    auto image = Prepare(rig, 1000);
    rig.sim->ArmFaults({});
    SimOptions o;
    std::string error;
    ASSERT_TRUE(ParseSimOptions(std::string("fault=") + fault, o, error));
    // Arming restarts the request count, so the connect requests do not shift the numbers. Request
    // 5 is the third continuation, image bytes 160 to 215.
    rig.sim->ArmFaults(o.faults);
    ASSERT_EQ(rig.Flash(), "PASS") << fault;
    EXPECT_TRUE(rig.trace.Has("Resend this packet")) << fault;
    EXPECT_EQ(rig.sim->CountOf(ResendPacket), 1u) << fault;
    EXPECT_TRUE(FlashHolds(rig, image)) << fault;
  }
}

TEST(Transfer, FailuresShowFailAndKeepTheLinkOpen) {
  struct Case {
    const char* fault;
    const char* trace;
  };
  for (const Case& c : {
           // Request 1 is the sync, 2 the first packet and 4 the second continuation. The
           // continuations end at request 19, so a silent 20 hits the checksum query. All cases
           // show the same Fail; the trace text tells which step ended the transfer.
           Case{"silent@1", "Send sync packno cmd fail"},
           Case{"short@2", "Wrong size:"},  // the first packet is never resent
           Case{"silent@4", "Time out[Read PENDING]"}, Case{"stall@4", "Timeout[Write PENDING]"},
           Case{"silent@20", "Get checksum error"},  // 1000 bytes: 17 continuations
       }) {
    WindowRig rig;
    Prepare(rig, 1000);
    SimOptions o;
    std::string error;
    ASSERT_TRUE(ParseSimOptions(std::string("fault=") + c.fault, o, error));
    rig.sim->ArmFaults(o.faults);
    rig.host.ClearHistory();
    ASSERT_EQ(rig.Flash(), "Fail") << c.fault;
    EXPECT_TRUE(rig.trace.Has(c.trace)) << c.fault;
    EXPECT_TRUE(rig.trace.Has("Send fail:progress=")) << c.fault;
    EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Red);
    EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Green);
    EXPECT_TRUE(rig.dlg->State().linkOpen) << c.fault;
    EXPECT_TRUE(rig.dlg->State().connected) << c.fault;
    EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Error});
    EXPECT_TRUE(rig.host.IsEnabled(ctl::SaveCheck));
    // The operator can simply press Start again.
    rig.sim->ArmFaults({});
    // Flash also waits for the busy flag to clear, so the Fail left by the first run cannot be
    // taken for this one's result.
    EXPECT_EQ(rig.Flash(), "PASS") << c.fault;
  }
}

TEST(Transfer, ABoardThatKeepsAnsweringBadlyIsGivenUpOn) {
  WindowRig rig;
  Prepare(rig, 1000);
  // Every continuation answer short, every resend answered well.
  std::vector<SimFault> faults;
  // The odd requests from 3 to 199 are continuations, the even ones the resend commands between
  // them. A well answered resend does not reset the count, so the limit is still reached. The list
  // must outlast that limit, or the transfer would get through.
  for (std::uint32_t i = 3; i < 200; i += 2) faults.push_back({SimFault::Kind::Short, i});
  rig.sim->ArmFaults(faults);
  ASSERT_EQ(rig.Flash(), "Fail");
  EXPECT_TRUE(rig.trace.Has("Resend limit reached"));
  EXPECT_EQ(rig.sim->CountOf(ResendPacket),
            static_cast<std::uint32_t>(FastTiming().maxResendsPerChunk));
}

TEST(Transfer, StartRefusesWhatCannotBeFlashed) {
  WindowRig rig;
  ASSERT_TRUE(rig.Connect());
  // The file name box still names the folder: no image chosen yet.
  rig.dlg->OnStart();
  ASSERT_EQ(rig.host.Boxes().size(), 1u);
  EXPECT_EQ(rig.host.Boxes()[0].text, "No APROM file!");

  struct Case {
    std::string file;
    const char* box;
    bool save = false;  // the checksum option takes 8 bytes of the APROM
  };
  const std::string highHex =
      ":02000004FFFFFC\n:10FFF000000102030405060708090A0B0C0D0E0F89\n:00000001FF\n";
  // All cases share one window and run in order. 0x20000 bytes fill the APROM exactly; with the
  // option on, only 0x20000 - 8 = 131064 remain and the same size is refused. A null box means the
  // start must succeed.
  for (const Case& c : {
           Case{rig.dir.Write("fits.bin", PatternImage(0x20000)).string(), nullptr},
           Case{rig.dir.Write("full.bin", PatternImage(0x20000)).string(), "APROM size is too big!",
                true},
           // Refused by the load: nothing is left to send.
           Case{rig.dir.Write("big.bin", PatternImage(0x20001)).string(), "No APROM file!"},
           Case{rig.dir.Write("high.hex", highHex).string(),
                "APROM buffer extends past max available address!"},
           Case{rig.dir.Path().string(), "No APROM file!"},
       }) {
    rig.Choose(c.file);
    // Set for every case, so the true of full.bin does not carry over to the files after it.
    rig.dlg->SetChecksumOption(c.save);
    // Counted after the choice, because loading a file may show a box of its own; only what Start
    // adds is judged.
    const auto before = rig.host.Boxes().size();
    rig.dlg->OnStart();
    auto boxes = rig.host.Boxes();
    if (!c.box) {
      EXPECT_EQ(boxes.size(), before) << c.file;
      ASSERT_TRUE(rig.WaitFor([&] { return rig.host.GetText(ctl::Result) == "PASS"; }));
      // A pass disconnects the board, so the cases that follow need a new connection.
      rig.dlg->OnConnect();
      ASSERT_TRUE(rig.Connected());
      continue;
    }
    ASSERT_EQ(boxes.size(), before + 1) << c.file;
    EXPECT_EQ(boxes.back().text, c.box) << c.file;
    EXPECT_FALSE(rig.dlg->State().busy) << c.file;
  }
}

TEST(Transfer, PullingTheBoardOutMidwayEndsCleanly) {
  WindowRig rig;
  Prepare(rig, 0x20000);
  // The image needs 2340 continuations, so request 500, the 498th of them, falls well inside the
  // transfer.
  rig.sim->ArmFaults({{SimFault::Kind::Unplug, 500}});
  ASSERT_EQ(rig.Flash(), "Fail");
  rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, rig.sim->BoardPath());
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
  EXPECT_FALSE(rig.dlg->State().linkOpen);
}

TEST(Transfer, ClosingTheWindowMidwaySaysGoodbyeAndEndsWithFail) {
  WindowRig rig("erase-ms=5,latency-ms=1");
  Prepare(rig, 0x20000);
  rig.dlg->OnStart();
  // The bar stands at 20 when the image starts to move, so a value above 30 shows data under way.
  // The 1 ms latency set above stretches the 2340 continuations, which leaves the transfer
  // unfinished when the window closes.
  ASSERT_TRUE(rig.WaitFor([&] { return rig.host.GetProgress() > 30; }));
  rig.dlg->OnClose();
  // The window shows the disconnect at once; the worker says goodbye and the
  // interrupted transfer then fails.
  EXPECT_EQ(rig.host.GetText(ctl::Status), "Disconnected");
  EXPECT_TRUE(rig.WaitFor([&] { return rig.sim->Disconnects() == 1u; }));
  ASSERT_TRUE(rig.WaitFor([&] { return rig.host.GetText(ctl::Result) == "Fail"; }));
  EXPECT_FALSE(rig.dlg->State().linkOpen);
}
