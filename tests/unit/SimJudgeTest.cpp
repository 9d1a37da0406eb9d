// The simulated board's strict reading of the host's requests: what a good
// host sends passes untouched, and each way of breaking the protocol is named
// at the request that broke it.
#include <gtest/gtest.h>

#include <functional>

#include "settings/FlashLayout.h"
#include "sim/SimJudge.h"

using namespace halvix;

namespace {

constexpr std::uint32_t kFlash = 128 * 1024;

HidReport Request(std::uint32_t code, std::uint32_t number,
                  std::initializer_list<std::uint32_t> words = {}) {
  HidReport r{};
  BuildRequest(r, code, number);
  std::size_t offset = pkt::Data;
  for (std::uint32_t w : words) {
    PutU32(r, offset, w);
    offset += 4;
  }
  return r;
}

HidReport Sync(std::uint32_t number) {
  return Request(SyncPackno, number, {number});
}

HidReport First(std::uint32_t number, std::uint32_t start, std::uint32_t size) {
  HidReport r = Request(UpdateAprom, number, {start, size});
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(size, 48); ++i)
    r[1 + pkt::Data + 8 + i] = static_cast<std::uint8_t>(0x10 + i);
  return r;
}

HidReport Chunk(std::uint32_t number, std::uint8_t fill) {
  HidReport r = Request(Continuation, number);
  for (std::size_t i = 0; i < pkt::DataSize; ++i) r[1 + pkt::Data + i] = fill;
  return r;
}

// A whole good session: connect, transfer of 160 bytes (48 + 56 + 56), its
// checksum stored, goodbye.
std::vector<HidReport> GoodSession() {
  return {Sync(1),
          Sync(3),
          Request(GetVersion, 5),
          Request(GetDeviceId, 7),
          Request(ReadConfig, 9),
          Request(SendApromSize, 11, {kFlash}),
          Sync(1),
          First(3, 0, 160),
          Chunk(5, 0xAA),
          Chunk(7, 0xBB),
          Request(GetChecksum, 9, {0, 160}),
          Request(SetChecksum, 11, {160, 0x1234}),
          Request(Disconnect, 13)};
}

std::vector<SimViolation> Judge(const std::vector<HidReport>& stream,
                                std::uint32_t apromEnd = kFlash,
                                const std::function<void(SimJudge&, std::size_t)>& after = {}) {
  SimJudge judge(kFlash, apromEnd);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    judge.Check(stream[i].data(), stream[i].size(), static_cast<std::uint32_t>(i + 1));
    if (after) after(judge, i + 1);
  }
  return judge.Violations();
}

std::string Describe(const std::vector<SimViolation>& violations) {
  std::string text;
  for (const auto& v : violations) text += DescribeViolation(v) + "\n";
  return text;
}

}  // namespace

TEST(SimJudge, AGoodSessionPassesAndTheGoodbyeMayComeAnyTime) {
  EXPECT_EQ(Describe(Judge(GoodSession())), "");
  // A goodbye right after the board was opened, after a cancelled step that
  // left the count where it was, or numbered afresh after a new operation
  // started: all are what the host sends.
  EXPECT_EQ(Describe(Judge({Request(Disconnect, 1)})), "");
  EXPECT_EQ(Describe(Judge({Sync(1), Request(GetVersion, 3), Request(Disconnect, 4)})), "");
  EXPECT_EQ(Describe(Judge({Sync(1), Request(GetVersion, 3), Request(Disconnect, 1)})), "");
}

TEST(SimJudge, NamesEachBrokenRuleAtItsRequest) {
  struct Case {
    const char* what;
    std::function<void(std::vector<HidReport>&)> spoil;
    std::string expected;
  };
  const Case cases[] = {
      {"report ID", [](auto& s) { s[2][0] = 2; }, "request 3: report ID 0x2 (0 expected)"},
      {"no sync", [](auto& s) { s.erase(s.begin(), s.begin() + 2); },
       "request 1: GetVersion before SyncPackno"},
      {"no sync after the goodbye", [](auto& s) { s[6] = Request(Disconnect, 13); },
       "request 8: UpdateAprom before SyncPackno"},
      {"sync's second number", [](auto& s) { PutU32(s[0], pkt::Data, 7); },
       "request 1: SyncPackno carries 7 at offset 8, its packet number is 1"},
      {"number reused", [](auto& s) { PutU32(s[3], pkt::Number, 5); },
       "request 4: packet number 5 (7 expected)"},
      {"number one up after an answer the host saw", [](auto& s) { PutU32(s[3], pkt::Number, 6); },
       "request 4: packet number 6 (7 expected)"},
      {"padding", [](auto& s) { s[2][1 + 40] = 1; },
       "request 3: GetVersion has 0x1 at offset 40, beyond its fields (0 expected)"},
      {"padding behind a short first packet",
       [](auto& s) {
         s[7] = First(3, 0, 20);
         s[7][1 + pkt::Data + 8 + 20] = 0x55;
         s.erase(s.begin() + 8, s.begin() + 12);
       },
       "request 8: UpdateAprom has 0x55 at offset 36, beyond its fields (0 expected)"},
      {"flash size", [](auto& s) { PutU32(s[5], pkt::Data, 64 * 1024); },
       "request 6: SendApromSize tells 65536 bytes (the flash has 131072)"},
      {"image past the APROM", [](auto& s) { s[7] = First(3, 0x1FFF0, 160); },
       "request 8: UpdateAprom image 0x1FFF0+160 bytes runs past the APROM's end at 0x20000"},
      {"more bytes than announced", [](auto& s) { s.insert(s.begin() + 10, Chunk(9, 0xCC)); },
       "request 11: continuation packet beyond the 160 announced image bytes"},
      {"checksum before the end",
       [](auto& s) {
         s.erase(s.begin() + 9);
         PutU32(s[9], pkt::Number, 7);
         PutU32(s[10], pkt::Number, 9);
       },
       "request 10: GetChecksum after 104 of 160 image bytes"},
      {"checksum of bytes beyond the flash",
       [](auto& s) { PutU32(s[10], pkt::Data + 4, kFlash + 1); },
       "request 11: GetChecksum of 0x0+131073 bytes runs past the flash's end at 0x20000"},
      {"stored size", [](auto& s) { PutU32(s[11], pkt::Data, 150); },
       "request 12: SetChecksum stores size 150 for an image of 160 bytes"},
      {"resend of other bytes",
       [](auto& s) {
         HidReport resend = Chunk(7, 0xAB);
         PutU32(resend, pkt::Command, ResendPacket);
         s.insert(s.begin() + 9, resend);
         s[10] = Chunk(9, 0xBB);
         PutU32(s[11], pkt::Number, 11);
         PutU32(s[12], pkt::Number, 13);
       },
       "request 10: ResendPacket does not carry the continuation packet's bytes"},
      {"unknown code", [](auto& s) { PutU32(s[2], pkt::Command, 0x77); },
       "request 3: unknown command 0x77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HidReport> stream = GoodSession();
    c.spoil(stream);
    const auto violations = Judge(stream);
    ASSERT_FALSE(violations.empty());
    EXPECT_EQ(DescribeViolation(violations.front()), c.expected) << Describe(violations);
  }
}

TEST(SimJudge, AResendAfterABadAnswerAndALostAnswerKeepTheCount) {
  // Short answer to the first chunk: the host counts it, resends it under
  // the next number and sends the chunk again.
  std::vector<HidReport> stream = GoodSession();
  HidReport resend = Chunk(7, 0xAA);
  PutU32(resend, pkt::Command, ResendPacket);
  stream.insert(stream.begin() + 9, {resend, Chunk(9, 0xAA)});
  for (std::size_t i = 11; i < stream.size(); ++i)
    PutU32(stream[i], pkt::Number, GetU32(stream[i], pkt::Number) + 4);
  EXPECT_EQ(Describe(Judge(stream)), "");

  // The answer to GetVersion never reached the host: it may number the next
  // request one up, as it does after a time-out.
  std::vector<HidReport> lost = {Sync(1), Request(GetVersion, 3), Request(GetDeviceId, 4)};
  EXPECT_EQ(Describe(Judge(lost, kFlash,
                           [](SimJudge& judge, std::size_t index) {
                             if (index == 2) judge.AnswerLost();
                           })),
            "");
  EXPECT_EQ(Describe(Judge(lost)), "request 3: packet number 4 (5 expected)\n");
}

TEST(SimJudge, AStoredChecksumMayNotOverwriteTheImage) {
  // The APROM ends at 0x10000 (DataFlash above); the image fills all of it.
  std::vector<HidReport> stream = {Sync(1), First(3, 0x10000 - 48, 48),
                                   Request(GetChecksum, 5, {0x10000 - 48, 48}),
                                   Request(SetChecksum, 7, {48, 0x99})};
  const auto violations = Judge(stream, 0x10000);
  ASSERT_EQ(violations.size(), 1u) << Describe(violations);
  EXPECT_EQ(violations[0].request, 4u);
}

// The board's own layout rule agrees with the host's on every kind of part
// and Config pair, though neither is written from the other.
TEST(SimJudge, TheBoardsApromEndAgreesWithTheHostsLayout) {
  for (std::uint32_t flash : {16u * 1024, 64u * 1024, 128u * 1024}) {
    for (std::uint32_t config0 : {0xFFFFFFFFu, 0xFFFFFFFEu, 0u, 0xFFFFFFFDu}) {
      for (std::uint32_t config1 :
           {0u, 0x1F000u, 0x10000u, 0x1F001u, 0x20000u, 0x20200u, 0x200u, 0xFFFFFFFFu}) {
        std::uint32_t hostConfig1 = config1;
        EXPECT_EQ(BoardApromEnd(flash, config0, config1),
                  ComputeFlashLayout(flash, config0, hostConfig1).apromSize)
            << flash << " " << config0 << " " << config1;
      }
    }
  }
  EXPECT_EQ(BoardApromEnd(128 * 1024, 0xFFFFFFFE, 0x1E000), 0x1E000u);
  EXPECT_EQ(BoardApromEnd(128 * 1024, 0xFFFFFFFF, 0x1E000), 0x20000u);
  EXPECT_EQ(BoardApromEnd(64 * 1024, 0xFFFFFFFE, 0x8000), 0x10000u);
}
