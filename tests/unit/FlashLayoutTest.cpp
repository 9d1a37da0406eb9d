/*
 * Checks how flash is divided between APROM and data flash from its size and two configuration
 * words, and how a device id becomes a section name. Each case gives the inputs, the expected
 * split and the value the second word must hold afterwards, since the computation may change it.
 */
#include <gtest/gtest.h>

#include "settings/FlashLayout.h"

using namespace halvix;

namespace {

struct LayoutCase {
  const char* name;
  std::uint32_t flashSize;
  std::uint32_t config0;
  std::uint32_t config1;
  FlashLayout expected;
  std::uint32_t config1After;
};

class FlashLayoutRule : public testing::TestWithParam<LayoutCase> {};

TEST_P(FlashLayoutRule, SplitsFlash) {
  const LayoutCase& c = GetParam();
  // A copy, because the call may write to this argument and the case itself is const.
  std::uint32_t config1 = c.config1;
  const FlashLayout layout = ComputeFlashLayout(c.flashSize, c.config0, config1);
  EXPECT_EQ(layout.apromSize, c.expected.apromSize);
  EXPECT_EQ(layout.dataFlashSize, c.expected.dataFlashSize);
  EXPECT_EQ(layout.dataFlashBase, c.expected.dataFlashBase);
  EXPECT_EQ(config1, c.config1After);
}

constexpr std::uint32_t k128K = 0x20000;
constexpr FlashLayout kWholeFlash{0x20000, 0, 0x1F000};

// With 128K, Config1 sets the boundary if bit 0 of Config0 is clear and Config1 is nonzero, page
// aligned and within flash: 0x20000 - 0x1E000 leaves 0x2000 for data. If not, APROM takes the
// whole flash and Config1 keeps its value. Other sizes ignore both words, report 0x1000 of data
// flash at 0x1F000 and set Config1 to that base.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashLayoutRule,
    testing::Values(
        LayoutCase{
            "Config1PlacesDataFlash", k128K, 0, 0x1E000, {0x1E000, 0x2000, 0x1E000}, 0x1E000},
        LayoutCase{"OtherConfig0BitsDoNotMatter",
                   k128K,
                   0xFFFFFFFE,
                   0x1E000,
                   {0x1E000, 0x2000, 0x1E000},
                   0x1E000},
        LayoutCase{"Config1AtFlashEnd", k128K, 0, 0x20000, {0x20000, 0, 0x20000}, 0x20000},
        LayoutCase{"Config1SmallestPage", k128K, 0, 0x200, {0x200, 0x1FE00, 0x200}, 0x200},
        LayoutCase{"Config1NotPageAligned", k128K, 0, 0x1E100, kWholeFlash, 0x1E100},
        LayoutCase{"Config1Zero", k128K, 0, 0, kWholeFlash, 0},
        LayoutCase{"Config1PastFlash", k128K, 0, 0x21000, kWholeFlash, 0x21000},
        LayoutCase{"Config0Bit0Set", k128K, 1, 0x1E000, kWholeFlash, 0x1E000},
        LayoutCase{"Flash64K", 0x10000, 0, 0x1E000, {0x10000, 0x1000, 0x1F000}, 0x1F000},
        LayoutCase{"Flash64KConfig0Bit0Set", 0x10000, 1, 0, {0x10000, 0x1000, 0x1F000}, 0x1F000},
        LayoutCase{"Flash256K", 0x40000, 0, 0x1E000, {0x40000, 0x1000, 0x1F000}, 0x1F000},
        LayoutCase{"FlashSizeZero", 0, 0, 0x1E000, {0, 0x1000, 0x1F000}, 0x1F000}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// Padding matters because the name has to match a section header: 0x1812000 has seven digits and
// gains a leading zero.
TEST(DeviceSectionName, EightUpperCaseDigits) {
  EXPECT_EQ(DeviceSectionName(0x1812000), "0x01812000");
  EXPECT_EQ(DeviceSectionName(0), "0x00000000");
  EXPECT_EQ(DeviceSectionName(0xABCDEF12), "0xABCDEF12");
}

}  // namespace
