/*
 * Checks FrameInputReport, which puts a zero report ID in front of the bytes hidapi read and cuts
 * the result to the caller's room. The table of cases frames from one buffer into another that has
 * a guard byte behind the room, and a separate test frames within one shared buffer. In the table
 * the framed length is the smaller of read + 1 and the capacity, or 0 when nothing was read or the
 * read failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "platform/hidapi/HidFraming.h"

using namespace halvix;

namespace {

struct FramingCase {
  const char* what;      // also the case's name
  int read;              // bytes hidapi returned
  std::size_t capacity;  // room in the caller's buffer
  std::size_t framed;    // bytes the caller must see
};

class FrameInputReportTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FrameInputReportTest, PutsReportIdZeroInFrontOfTheDataThatFits) {
  const FramingCase c = GetParam();
  // A failed read is -1, which would turn into a huge size without the clamp.
  std::vector<std::uint8_t> in(static_cast<std::size_t>(std::max(c.read, 0)));
  // Counting from 1 keeps the first data byte different from the ID 0, so a missing shift shows.
  std::iota(in.begin(), in.end(), std::uint8_t{1});
  std::vector<std::uint8_t> out(c.capacity + 1, 0xEE);  // one guard byte past the room

  ASSERT_EQ(FrameInputReport(in.data(), c.read, out.data(), c.capacity), c.framed);
  if (c.framed > 0) {
    EXPECT_EQ(out[0], 0);
  }
  for (std::size_t i = 1; i < c.framed; ++i) EXPECT_EQ(out[i], in[i - 1]) << "byte " << i;
  EXPECT_EQ(out[c.capacity], 0xEE) << "wrote past the room given";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInputReportTest,
    testing::Values(FramingCase{"WholeReport", 64, 65, 65},
                    FramingCase{"WholeReportLargerBuffer", 64, 200, 65},
                    FramingCase{"ShortReportStaysShort", 63, 65, 64},
                    FramingCase{"OneByte", 1, 65, 2}, FramingCase{"LongerThanTheRoom", 80, 65, 65},
                    FramingCase{"RoomForTheIdOnly", 5, 1, 1}, FramingCase{"NoRoom", 64, 0, 0},
                    FramingCase{"NothingRead", 0, 65, 0}, FramingCase{"ReadFailed", -1, 65, 0}),
    [](const testing::TestParamInfo<FramingCase>& p) { return std::string(p.param.what); });

// The device reads straight into buffer + 1 and frames in place.
TEST(FrameInputReport, FramesInPlaceWhenReadIntoTheSecondByte) {
  std::array<std::uint8_t, 65> buffer{};
  // Not 0, so the ID seen below must have been written by the call.
  buffer[0] = 0x5A;
  for (std::size_t i = 1; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);

  ASSERT_EQ(FrameInputReport(buffer.data() + 1, 64, buffer.data(), buffer.size()), 65u);
  EXPECT_EQ(buffer[0], 0);
  for (std::size_t i = 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i);
}

}  // namespace
