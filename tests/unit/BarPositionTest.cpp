// The window's progress bar worked out from what a transfer reports.
#include <gtest/gtest.h>

#include "isp/IspEvents.h"

using namespace halvix;

namespace {

struct BarCase {
  const char* name;
  Phase phase;
  std::uint32_t bytesSent, total;
  int eraseWait;
  int expected;
};

const BarCase kCases[] = {
    {"SyncUnanswered", Phase::Erasing, 0, 3000, 0, 0},
    {"SyncAnswered", Phase::Erasing, 0, 3000, 5, 5},
    {"EraseWaitGoesOn", Phase::Erasing, 0, 3000, 13, 13},
    {"EraseWaitAtItsLastStep", Phase::Erasing, 0, 3000, 20, 20},
    // The first image packet: its share of the image, no lower than 20.
    {"FirstPacketOfALargeImageStartsAtTwenty", Phase::Writing, 48, 3000, 20, 20},
    {"FirstPacketKeepsItsOwnShareAboveTwenty", Phase::Writing, 48, 60, 7, 80},
    {"FirstPacketIsTheWholeImage", Phase::Writing, 30, 30, 5, 100},
    // After it: 20 plus 80 % of the share, each rounded down.
    {"FirstContinuation", Phase::Writing, 104, 3000, 20, 22},
    {"HalfWritten", Phase::Writing, 1500, 3000, 20, 60},
    {"OneByteShort", Phase::Writing, 2999, 3000, 20, 99},
    {"AllWritten", Phase::Writing, 3000, 3000, 20, 100},
    // bytes * 100 does not fit 32 bits here.
    {"LargestSizesDoNotOverflow", Phase::Writing, 0xFFFFFFF0u, 0xFFFFFFFFu, 20, 99},
};

class BarPositionCases : public testing::TestWithParam<BarCase> {};

TEST_P(BarPositionCases, GivesTheWindowsBar) {
  const BarCase& c = GetParam();
  ev::Progress progress;
  progress.phase = c.phase;
  progress.bytesSent = c.bytesSent;
  progress.total = c.total;
  progress.eraseWait = c.eraseWait;
  EXPECT_EQ(BarPosition(progress), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BarPositionCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BarCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
