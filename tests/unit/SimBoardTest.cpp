/*
 * Hands request packets straight to a SimBoard through Handle, with no port or thread between, and
 * checks the reply, the board's counters and its flash. Request builds a packet, Send delivers it,
 * and WriteImage chains both into a whole image transfer that advances the board's state packet by
 * packet. Byte 0 of a report comes before the packet, so direct indexing adds 1 to the pkt offsets
 * while PutU32 and GetU32 take them as they are.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "sim/SimBoard.h"

using namespace halvix;

namespace {

// The values differ from each other so that an answer shows which option it came from. The 4 KB
// flash gives the 4096-byte vectors expected below, and 300 against 7 tells the erase delay from
// the ordinary one.
SimOptions BoardOptions() {
  SimOptions options;
  options.deviceId = 0x01812345;
  options.version = 0x27;
  options.config0 = 0xFFFFFFFD;
  options.config1 = 0x0001F000;
  options.flashKb = 4;
  options.eraseMs = 300;
  options.latencyMs = 7;
  return options;
}

HidReport Request(std::uint32_t code, std::uint32_t number, std::uint32_t arg8 = 0,
                  std::uint32_t arg12 = 0) {
  HidReport report;
  BuildRequest(report, code, number);
  PutU32(report, pkt::Data, arg8);
  PutU32(report, pkt::Data + 4, arg12);
  return report;
}

SimBoard::Reply Send(SimBoard& board, const HidReport& request) {
  return board.Handle(request.data(), request.size());
}

// Writes an image the way the host does: the UpdateAprom packet, then
// continuation packets built over the previous request. After the chunk
// numbered `resendAfter` (1-based) a ResendPacket follows and that chunk is
// sent again.
void WriteImage(SimBoard& board, std::uint32_t start, const std::vector<std::uint8_t>& image,
                int resendAfter = 0) {
  const auto size = static_cast<std::uint32_t>(image.size());
  // Numbers rise by one per packet here and by two in NeverWritesOutsideTheFlash; both tests
  // expect the data to land.
  std::uint32_t number = 1;
  HidReport request = Request(UpdateAprom, number++, start, size);
  std::uint32_t sent = std::min<std::uint32_t>(size, pkt::FirstImageBytes);
  // The start and size words take the first 8 data bytes, so image bytes begin behind them and the
  // first packet holds 48 instead of 56.
  std::copy_n(image.begin(), sent, request.begin() + 1 + pkt::Data + 8);
  Send(board, request);
  for (int chunkNo = 1; sent < size; ++chunkNo) {
    const std::uint32_t chunk = std::min<std::uint32_t>(size - sent, pkt::DataSize);
    PutU32(request, pkt::Command, Continuation);
    PutU32(request, pkt::Number, number++);
    std::copy_n(image.begin() + sent, chunk, request.begin() + 1 + pkt::Data);
    Send(board, request);
    sent += chunk;
    // Stepping `sent` back makes the next round send the same bytes again. With 236 bytes and
    // resendAfter 2, `sent` goes 48, 104, 160, back to 104, then 160, 216, 236. chunkNo keeps
    // rising, so the resend happens once, and the default 0 never matches.
    if (chunkNo == resendAfter) {
      PutU32(request, pkt::Command, ResendPacket);
      PutU32(request, pkt::Number, number++);
      Send(board, request);
      sent -= chunk;
    }
  }
}

// The factor 7 is odd, so values repeat only after 256 bytes: a chunk written to the wrong place
// in a shorter image cannot look right.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

TEST(SimBoard, AnswersEveryCommandWithEchoNextNumberAndItsData) {
  struct Case {
    const char* name;
    std::uint32_t code, arg8, arg12;
    std::uint32_t data8, data12;  // expected answer words at offsets 8 and 12
    int delayMs;
  };
  // UpdateAprom is the one row that waits eraseMs, and it replaces the latency rather than adding
  // to it. GetChecksum covers four bytes of untouched flash, each 0xFF, so its sum is 1020.
  const Case cases[] = {
      {"GetVersion", GetVersion, 0, 0, 0x27, 0, 7},
      {"GetDeviceId", GetDeviceId, 0, 0, 0x01812345, 0, 7},
      {"ReadConfig", ReadConfig, 0, 0, 0xFFFFFFFD, 0x0001F000, 7},
      {"SyncPackno", SyncPackno, 9, 0, 0, 0, 7},
      {"SendApromSize", SendApromSize, 131072, 0, 0, 0, 7},
      {"UpdateAprom", UpdateAprom, 0, 4, 0, 0, 300},
      {"Continuation", Continuation, 0x11223344, 0, 0, 0, 7},
      {"ResendPacket", ResendPacket, 0, 0, 0, 0, 7},
      {"GetChecksum", GetChecksum, 0, 4, 4 * 0xFF, 0, 7},
      {"SetChecksum", SetChecksum, 100, 0x1234, 0, 0, 7},
      {"unknown code", 0x55, 0, 0, 0, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board for each row keeps the flash erased and lets the count at the end be exactly 1.
    SimBoard board(BoardOptions());
    const HidReport request = Request(c.code, 9, c.arg8, c.arg12);
    const SimBoard::Reply reply = Send(board, request);
    ASSERT_TRUE(reply.answer);
    EXPECT_EQ(reply.length, kReportSize);
    EXPECT_EQ(reply.delayMs, c.delayMs);
    EXPECT_EQ(reply.report[0], 0);
    EXPECT_EQ(GetU16(reply.report, pkt::AnswerChecksum), RequestChecksum(request));
    EXPECT_EQ(GetU32(reply.report, pkt::Number), 10u);
    EXPECT_EQ(GetU32(reply.report, pkt::Data), c.data8);
    EXPECT_EQ(GetU32(reply.report, pkt::Data + 4), c.data12);
    // Skips the leading byte and the 16 packet bytes up to the end of the second data word; the
    // rest of the answer must be zero.
    EXPECT_TRUE(std::all_of(reply.report.begin() + 1 + 16, reply.report.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(board.CountOf(c.code), 1u);
  }
}

TEST(SimBoard, RemembersWhatItIsTold) {
  SimBoard board(BoardOptions());
  Send(board, Request(SendApromSize, 1, 131072));
  // The size comes first and the checksum second; different values would show them swapped.
  Send(board, Request(SetChecksum, 3, 100, 0x1234));
  EXPECT_EQ(board.ApromSizeTold(), 131072u);
  EXPECT_TRUE(board.ChecksumStored());
  EXPECT_EQ(board.StoredSize(), 100u);
  EXPECT_EQ(board.StoredChecksum(), 0x1234);
}

TEST(SimBoard, DisconnectIsCountedAndNotAnswered) {
  SimBoard board(BoardOptions());
  EXPECT_FALSE(Send(board, Request(Disconnect, 5)).answer);
  EXPECT_EQ(board.Disconnects(), 1u);
  EXPECT_EQ(board.Requests(), 1u);
}

TEST(SimBoard, ImageWithOneResendLandsExactlyInFlash) {
  // 48 + 3 * 56 + 20: the last chunk is short and the bytes behind it in its
  // packet are left over from the one before, which must not be written.
  const auto image = Pattern(236);
  const std::uint32_t start = 0x100;
  SimBoard board(BoardOptions());
  WriteImage(board, start, image, /*resendAfter=*/2);

  // Comparing the whole flash also catches stray writes before 0x100 and behind the image.
  std::vector<std::uint8_t> expected(4096, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin() + start);
  EXPECT_EQ(board.Flash(), expected);
  EXPECT_EQ(board.CountOf(ResendPacket), 1u);
  EXPECT_EQ(board.CountOf(Continuation), 5u);
}

TEST(SimBoard, UpdateApromErasesWhatWasWrittenBefore) {
  SimBoard board(BoardOptions());
  WriteImage(board, 0, Pattern(200));
  // The second image is shorter, so bytes 10 to 199 read 0xFF only if the new UpdateAprom erased
  // the first image.
  WriteImage(board, 0, Pattern(10));
  std::vector<std::uint8_t> expected(4096, 0xFF);
  const auto small = Pattern(10);
  std::copy(small.begin(), small.end(), expected.begin());
  EXPECT_EQ(board.Flash(), expected);
}

TEST(SimBoard, NeverWritesOutsideTheFlash) {
  // Each case sends the first packet and 100 continuation packets, all bytes
  // 0x5A; exactly the addresses in [start, start + min(size, 5648)) that lie
  // inside the 4 KB flash may change.
  struct Case {
    std::uint32_t start, size;
  };
  const Case cases[] = {
      {0xFFFFFFF0u, 200},  // in 32 bits the addresses would wrap around to 0
      {4096 - 10, 100},    // runs off the end
      {4096, 60},          // starts just behind it
      {0, 0xFFFFFFFFu},    // a size far beyond the flash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.size);
    SimBoard board(BoardOptions());
    HidReport request = Request(UpdateAprom, 1, c.start, c.size);
    // Starts behind the start and size words, which the first packet still needs.
    std::fill(request.begin() + 1 + pkt::Data + 8, request.end(), std::uint8_t{0x5A});
    Send(board, request);
    // Continuation packets carry data from offset 8 on, so the old start and size words are
    // overwritten too.
    std::fill(request.begin() + 1 + pkt::Data, request.end(), std::uint8_t{0x5A});
    for (std::uint32_t n = 0; n < 100; ++n) {
      PutU32(request, pkt::Command, Continuation);
      PutU32(request, pkt::Number, 3 + 2 * n);
      Send(board, request);
    }
    // The sum is taken in 64 bits: 0xFFFFFFF0 + 200 stays above 4096 instead of wrapping to 184,
    // so that case expects untouched flash. For start 4086 and size 100, just the last ten bytes
    // change.
    const std::uint64_t end = std::uint64_t{c.start} + std::min<std::uint32_t>(c.size, 48 + 5600);
    std::vector<std::uint8_t> expected(4096);
    for (std::uint64_t a = 0; a < expected.size(); ++a)
      expected[a] = a >= c.start && a < end ? 0x5A : 0xFF;
    EXPECT_EQ(board.Flash(), expected);
  }
}

TEST(SimBoard, GetChecksumSumsFlashAndCountsBytesBeyondItAsErased) {
  SimBoard board(BoardOptions());
  WriteImage(board, 0, {1, 2, 3, 4});
  struct Case {
    std::uint32_t start, size;
    std::uint16_t sum;
  };
  // The sum is kept to 16 bits. The last row adds 4294967291 erased bytes to the 10 from the image
  // and comes out as 64271. The row starting at 2 gives 3 + 4 + 255 + 255 = 517.
  const Case cases[] = {
      {0, 4, 10},
      {2, 4, 3 + 4 + 0xFF + 0xFF},
      {0, 0, 0},
      {4096 - 1, 3, 3 * 0xFF},  // one byte inside, two beyond the flash
      {0xFFFFFFFFu, 1, 0xFF},   // nothing inside, no wrap to address 0
      {0, 0xFFFFFFFFu, static_cast<std::uint16_t>(10 + (0xFFFFFFFFull - 4) * 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.size);
    const auto reply = Send(board, Request(GetChecksum, 1, c.start, c.size));
    EXPECT_EQ(GetU16(reply.report, pkt::Data), c.sum);
  }
}

TEST(SimBoard, StaleCopyIsThePreviousAnswerOrAnOldNumberedOne) {
  SimBoard board(BoardOptions());
  const auto first = Send(board, Request(GetVersion, 1));
  // A proper answer to request 1 would carry number 2, so a host can tell this copy from it.
  EXPECT_EQ(GetU32(first.extra, pkt::Number), 1u);  // no earlier answer: the request's own number
  const auto second = Send(board, Request(GetDeviceId, 3));
  EXPECT_EQ(second.extra, first.report);
}

}  // namespace
