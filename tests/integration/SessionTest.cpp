// A worker driven step by step, as the command line, the benchmark and the
// fuzzer drive it: outcomes and events, never texts.
#include <gtest/gtest.h>

#include <thread>

#include "RecordingTrace.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "sim/SimHidPort.h"

using namespace halvix;

namespace {

// Any device ID gets 128 KB and the optional is never empty, so the flash size a test sees says
// nothing about the ID.
std::optional<std::uint32_t> Table(std::uint32_t) {
  return 128 * 1024;
}

SimOptions Board(int latencyMs = 0) {
  SimOptions o;
  o.latencyMs = latencyMs;
  o.eraseMs = 0;
  return o;
}

// Each byte is the low eight bits of i * 3: index 85 gives 255, index 86 gives 258, stored as 2.
// The checksum is taken last, over the finished bytes, because the verify step depends on the two
// agreeing.
std::shared_ptr<const ImageSnapshot> Image(std::size_t size) {
  auto image = std::make_shared<ImageSnapshot>();
  for (std::size_t i = 0; i < size; ++i) image->bytes.push_back(static_cast<std::uint8_t>(i * 3));
  image->checksum = ImageChecksum(image->bytes.data(), image->bytes.size());
  return image;
}

// Waits of 300 ms, or 600 ms for the erase answer, let the silent-board cases run into their
// timeouts quickly.
LinkTiming Short() {
  LinkTiming t;
  t.writeMs = t.readMs = 300;
  t.eraseReadMs = 600;
  t.detectPauseMs = 0;
  return t;
}

}  // namespace

TEST(Session, FlashesThroughTheEventsAndClosesTheLinkAfterAPass) {
  SimHidPort port(Board());
  RecordingTrace trace;
  IspSession session(port, trace, Table);
  session.SetTiming(Short());
  std::vector<Phase> phases;
  ev::Progress last;
  // A Progress event replaces the whole struct, so -1 remains only if none arrives.
  last.eraseWait = -1;
  IspSession::Observer observer;
  observer.event = [&](const IspEvent& event) {
    if (const auto* p = std::get_if<ev::PhaseChanged>(&event)) phases.push_back(p->phase);
    if (const auto* p = std::get_if<ev::Progress>(&event)) last = *p;
  };
  // Set before the search, yet the expected list starts at Connecting: a phase change reported by
  // Search would fail the test.
  session.SetObserver(observer);
  // The deadline is already due, so a board that is plugged in must be found even with no time to
  // wait.
  const ev::SearchEnded found = session.Search(IspSession::Clock::now());
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.path, port.BoardPath());
  ChipProfile chip;
  ASSERT_EQ(session.Connect(chip), Outcome::Pass);
  EXPECT_EQ(chip.deviceId, 0x01812000u);
  EXPECT_EQ(chip.flashSize, 128u * 1024);
  EXPECT_TRUE(session.LinkOpen());
  const auto image = Image(3000);
  ASSERT_EQ(session.Transfer(image), Outcome::Pass);
  EXPECT_FALSE(session.LinkOpen());
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::Connecting, Phase::Erasing, Phase::Writing,
                                        Phase::Verifying, Phase::Disconnecting}));
  // The last progress says every byte was acknowledged, after an erase wait
  // that was seen to start.
  EXPECT_EQ(last.phase, Phase::Writing);
  EXPECT_EQ(last.bytesSent, 3000u);
  EXPECT_EQ(last.total, 3000u);
  EXPECT_GE(last.eraseWait, IspLink::kEraseWaitFirst);
  EXPECT_EQ(BarPosition(last), 100);
  // Transfer has already closed the link, so this Close must not send a second goodbye; the count
  // of 1 below checks that.
  session.Close();
  EXPECT_EQ(port.Disconnects(), 1u);
  // Compares just the image's 3000 bytes; flash contents beyond them are not checked.
  EXPECT_TRUE(std::equal(image->bytes.begin(), image->bytes.end(), port.Flash().begin()));
}

TEST(Session, OutcomesOfFailuresAreTyped) {
  struct Case {
    const char* fault;
    // `transfer` is compared only when `connect` is Pass, so NoBoard in the first two cases is
    // never tested. A fault at request 10 hits the fourth request of the transfer: 7, 8, 9, 10.
    Outcome connect, transfer;
  };
  // The connect sequence takes requests 1 to 6; the transfer starts at 7.
  for (const Case& c : {Case{"silent@1;silent@2", Outcome::TimedOut, Outcome::NoBoard},
                        Case{"unplug@3", Outcome::Unplugged, Outcome::NoBoard},
                        Case{"unplug@20", Outcome::Pass, Outcome::Unplugged},
                        Case{"corrupt@10", Outcome::Pass, Outcome::ChecksumMismatch},
                        Case{"silent@10", Outcome::Pass, Outcome::TimedOut}}) {
    SimOptions options = Board();
    std::string error;
    ASSERT_TRUE(ParseSimOptions(std::string("latency-ms=0,fault=") + c.fault, options, error));
    // A new simulated board per case restarts the request count at 1, which the fault positions
    // rely on.
    SimHidPort port(options);
    NullTraceSink trace;
    IspSession session(port, trace, Table);
    session.SetTiming(Short());
    ASSERT_TRUE(session.Search(IspSession::Clock::now()).found) << c.fault;
    ChipProfile chip;
    EXPECT_EQ(session.Connect(chip), c.connect) << c.fault;
    if (c.connect == Outcome::Pass) {
      EXPECT_EQ(session.Transfer(Image(3000)), c.transfer) << c.fault;
    }
  }
}

TEST(Session, SearchEndsAtItsTimeWhenNoBoardIsThere) {
  SimHidPort port(Board(), /*plugged=*/false);
  NullTraceSink trace;
  IspSession session(port, trace, Table);
  const auto start = IspSession::Clock::now();
  const ev::SearchEnded found = session.Search(start + std::chrono::milliseconds(200));
  EXPECT_FALSE(found.found);
  // Only the lower bound is checked, so a slow machine cannot fail this.
  EXPECT_GE(IspSession::Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(Session, CancelFromAnotherThreadEndsTheTransferAndSaysGoodbye) {
  SimHidPort port(Board(/*latencyMs=*/1));
  NullTraceSink trace;
  IspSession session(port, trace, Table);
  session.SetTiming(Short());
  ASSERT_TRUE(session.Search(IspSession::Clock::now()).found);
  ChipProfile chip;
  ASSERT_EQ(session.Connect(chip), Outcome::Pass);
  // Atomic because the canceller polls it while the transfer runs on the test's thread.
  std::atomic<bool> writing{false};
  IspSession::Observer observer;
  observer.event = [&](const IspEvent& event) {
    if (const auto* p = std::get_if<ev::PhaseChanged>(&event); p && p->phase == Phase::Writing)
      writing = true;
  };
  session.SetObserver(observer);
  std::thread canceller([&] {
    // If Writing never comes, the canceller still cancels after 30 seconds, so the join below is
    // not held up by this loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!writing && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    session.Cancel();
  });
  // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which
  // terminates the program.
  EXPECT_EQ(session.Transfer(Image(64 * 1024)), Outcome::Cancelled);
  canceller.join();
  EXPECT_TRUE(session.Cancelled());
  // Later steps are called off at once.
  EXPECT_EQ(session.Connect(chip), Outcome::Cancelled);
  session.Close();
  EXPECT_EQ(port.Disconnects(), 1u);
  // The transfer was called off while writing, so the checksum must never have been requested.
  EXPECT_EQ(port.CountOf(GetChecksum), 0u);
}
