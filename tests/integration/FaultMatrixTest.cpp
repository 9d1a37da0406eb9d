// Every fault the board can throw, at every kind of request of a full 128 KB
// transfer: each run must end in its one defined state, and "PASS" must never
// be shown for a flash that does not hold the image.
#include <gtest/gtest.h>

#include <cctype>

#include "WindowRig.h"
#include "texts/Texts.h"

using namespace halvix;

namespace {

using Kind = SimFault::Kind;

// Requests the board receives after the faults are armed, just before Start:
// sync 1, first packet 2, continuations 3.., then GetChecksum, SetChecksum
// when the option is on, and the goodbye after PASS.
constexpr std::uint32_t kImageSize = 0x20000;
// With the option on, 8 bytes at the APROM's end are the chip's own.
constexpr std::uint32_t kSavedImageSize = kImageSize - 8;
constexpr std::uint32_t kContinuations = (kImageSize - 48 + 55) / 56;
static_assert((kSavedImageSize - 48 + 55) / 56 == kContinuations);

constexpr std::uint32_t kSync = 1;
constexpr std::uint32_t kFirst = 2;
constexpr std::uint32_t kFirstContinuation = 3;
constexpr std::uint32_t kMiddleContinuation = 3 + kContinuations / 2;
constexpr std::uint32_t kLastContinuation = 2 + kContinuations;
constexpr std::uint32_t kGetChecksum = kLastContinuation + 1;
constexpr std::uint32_t kSetChecksum = kGetChecksum + 1;

// Under the sanitizers every exchange is many times slower; the middle of the
// image adds nothing the first and last continuations do not already show.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSampleFewer = true;
#else
constexpr bool kSampleFewer = false;
#endif

// The rig's usual limits: a failure waits one of them out, and a loaded
// machine running the sanitizer builds in parallel still answers well inside
// them. A late answer comes after every limit has passed.
const int kLateMs = FastTiming().eraseReadMs + 400;

enum class Outcome {
  Pass,          // the image is in the flash and the link is closed
  Fail,          // "Fail", the link stays open for another Start
  FailUnplugged  // "Fail"; the removal then leaves the window disconnected
};

struct Case {
  const char* where;
  Kind kind;
  std::uint32_t index;
  bool save;          // the checksum option
  bool afterShortAt;  // a short answer at index - 1 makes this request a resend
  Outcome outcome;
  bool resends = false;  // the fault itself is answered by a resend
};

std::string KindName(Kind kind) {
  return FaultKindName(kind);
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = KindName(info.param.kind) + "_at_" + info.param.where;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// What a fault at a request that expects an answer leads to. The first
// packet and the checksum requests are never resent; a continuation is, after
// a short or wrong answer; a stale answer is dropped and the right one taken.
Outcome AnsweredOutcome(Kind kind, bool resendable, bool writesImage) {
  switch (kind) {
    case Kind::Corrupt:  // a spoiled flash byte must show as a checksum mismatch
      return writesImage ? Outcome::Fail : Outcome::Pass;
    case Kind::Stale:
      return Outcome::Pass;
    case Kind::Short:
    case Kind::BadSum:
      return resendable ? Outcome::Pass : Outcome::Fail;
    case Kind::Unplug:
      return Outcome::FailUnplugged;
    case Kind::Silent:
    case Kind::Late:
    case Kind::Stall:
    case Kind::Hang:
      return Outcome::Fail;
  }
  return Outcome::Fail;
}

std::vector<Case> Matrix() {
  const Kind kinds[] = {Kind::Silent, Kind::Short, Kind::BadSum,  Kind::Stale, Kind::Late,
                        Kind::Unplug, Kind::Stall, Kind::Corrupt, Kind::Hang};
  struct Where {
    const char* name;
    std::uint32_t index;
    bool save;
    bool resendable;
    bool sampled;  // kept when the sanitizers make every run slow
  };
  const Where places[] = {
      {"sync", kSync, false, false, true},
      {"first_packet", kFirst, false, false, true},
      {"first_continuation", kFirstContinuation, false, true, true},
      {"middle_continuation", kMiddleContinuation, false, true, false},
      {"last_continuation", kLastContinuation, false, true, true},
      {"get_checksum", kGetChecksum, false, false, true},
      {"set_checksum", kSetChecksum, true, false, true},
  };
  std::vector<Case> cases;
  for (Kind kind : kinds) {
    for (const Where& w : places) {
      if (kSampleFewer && !w.sampled) continue;
      const bool resends = w.resendable && (kind == Kind::Short || kind == Kind::BadSum);
      const bool writesImage = w.resendable || w.index == kFirst;
      cases.push_back({w.name, kind, w.index, w.save, false,
                       AnsweredOutcome(kind, w.resendable, writesImage), resends});
    }
    // The goodbye is never answered, so nothing done to it changes the outcome.
    cases.push_back(
        {"disconnect_after_get_checksum", kind, kGetChecksum + 1, false, false, Outcome::Pass});
    cases.push_back(
        {"disconnect_after_set_checksum", kind, kSetChecksum + 1, true, false, Outcome::Pass});
    // A resend's own exchange is never resent: anything but a stale answer
    // ends the transfer.
    cases.push_back({"resend", kind, kFirstContinuation + 1, false, true,
                     kind == Kind::Stale || kind == Kind::Corrupt ? Outcome::Pass
                     : kind == Kind::Unplug                       ? Outcome::FailUnplugged
                                                                  : Outcome::Fail});
  }
  return cases;
}

const std::vector<std::uint8_t>& Image() {
  static const std::vector<std::uint8_t> image = PatternImage(kImageSize, 7);
  return image;
}

class FaultMatrix : public testing::TestWithParam<Case> {};

TEST_P(FaultMatrix, EndsInItsDefinedState) {
  const Case& c = GetParam();
  WindowRig rig("erase-ms=5,latency-ms=0,hang-ms=600,late-ms=" + std::to_string(kLateMs));
  ASSERT_TRUE(rig.Connect());

  const std::uint32_t size = c.save ? kSavedImageSize : kImageSize;
  const std::vector<std::uint8_t> image(Image().begin(), Image().begin() + size);
  rig.Choose(rig.dir.Write("image.bin", image));
  if (c.save) rig.dlg->SetChecksumOption(true);
  ASSERT_EQ(rig.dlg->State().images[Region::Aprom].size, size);

  std::vector<SimFault> faults;
  if (c.afterShortAt) faults.push_back({Kind::Short, c.index - 1});
  faults.push_back({c.kind, c.index});
  rig.sim->ArmFaults(faults);
  rig.host.ClearHistory();

  rig.dlg->OnStart();
  // Generous: only a hang fails here; every limit the run can hit is far shorter.
  ASSERT_TRUE(rig.WaitFor(
      [&] {
        const std::string r = rig.host.GetText(ctl::Result);
        // The Save box comes back last, when the queue has ended.
        return !rig.dlg->State().busy && (r == txt::Pass || r == txt::Fail) &&
               rig.host.IsEnabled(ctl::SaveCheck);
      },
      120));
  const std::string result = rig.host.GetText(ctl::Result);
  const auto flash = rig.sim->Flash();
  const bool flashHoldsImage = std::equal(image.begin(), image.end(), flash.begin());

  // Whatever happened, "PASS" means the image is really there.
  if (result == txt::Pass) {
    EXPECT_TRUE(flashHoldsImage);
    EXPECT_EQ(rig.sim->ChecksumStored(), c.save);
    if (c.save) {
      EXPECT_EQ(rig.sim->StoredSize(), size);
      EXPECT_EQ(rig.sim->StoredChecksum(), ImageChecksum(image.data(), image.size()));
    }
  }

  switch (c.outcome) {
    case Outcome::Pass:
      ASSERT_EQ(result, txt::Pass);
      EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Disconnected);
      EXPECT_FALSE(rig.dlg->State().linkOpen);
      EXPECT_EQ(rig.host.GetProgress(), 100);
      EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Green);
      EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Red);
      EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Default});
      EXPECT_EQ(rig.sim->CountOf(ResendPacket), c.resends || c.afterShortAt ? 1u : 0u);
      break;
    case Outcome::Fail:
      ASSERT_EQ(result, txt::Fail);
      EXPECT_EQ(rig.dlg->ResultColour(), TextColour::Red);
      EXPECT_EQ(rig.dlg->StatusColour(), TextColour::Green);
      EXPECT_TRUE(rig.dlg->State().linkOpen);
      EXPECT_TRUE(rig.dlg->State().connected);
      EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Connected);
      EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Error});
      EXPECT_TRUE(rig.host.IsEnabled(ctl::SaveCheck));
      break;
    case Outcome::FailUnplugged:
      ASSERT_EQ(result, txt::Fail);
      EXPECT_EQ(rig.host.Beeps(), std::vector<DialogHost::Beep>{DialogHost::Beep::Error});
      rig.dlg->OnDeviceChange(DeviceWatcher::Event::Removal, rig.sim->BoardPath());
      EXPECT_EQ(rig.host.GetText(ctl::Status), txt::Disconnected);
      EXPECT_EQ(rig.host.GetText(ctl::Connect), txt::Connect);
      EXPECT_TRUE(rig.host.IsEnabled(ctl::Connect));
      EXPECT_FALSE(rig.dlg->State().linkOpen);
      EXPECT_FALSE(rig.dlg->State().busy);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKindAtEveryRequest, FaultMatrix, testing::ValuesIn(Matrix()),
                         CaseName);

}  // namespace
