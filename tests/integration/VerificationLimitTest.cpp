// What PASS proves, and what it cannot: the chip's verification is a 16-bit
// additive sum of the written range, so flash errors that cancel out in the
// sum pass. This test documents that limit; it must keep passing for as long
// as the boot loader offers nothing better than that sum.
#include <gtest/gtest.h>

#include "WindowRig.h"
#include "texts/Texts.h"

using namespace halvix;

TEST(VerificationLimit, FlashErrorsThatCancelInTheSumStillPass) {
  // The connect sequence takes requests 1 to 6; Start then sends the sync (7),
  // the first packet (8, image bytes 0-47) and continuations of 56 bytes: 9
  // carries bytes 48-103, 11 bytes 160-215. The corrupting fault flips the
  // lowest bit of the first byte a packet carried.
  WindowRig rig("erase-ms=5,latency-ms=0,fault=corrupt@9;corrupt@11");
  ASSERT_TRUE(rig.Connect());
  auto image = PatternImage(300);
  image[48] = 0x10;   // lands as 0x11: one more
  image[160] = 0x21;  // lands as 0x20: one less
  rig.Choose(rig.dir.Write("image.bin", image));

  ASSERT_EQ(rig.Flash(), txt::Pass);
  const auto flash = rig.sim->Flash();
  std::vector<std::size_t> differ;
  for (std::size_t i = 0; i < image.size(); ++i)
    if (flash[i] != image[i]) differ.push_back(i);
  EXPECT_EQ(differ, (std::vector<std::size_t>{48, 160}));
  EXPECT_EQ(flash[48], 0x11);
  EXPECT_EQ(flash[160], 0x20);
  EXPECT_EQ(ImageChecksum(flash.data(), image.size()), ImageChecksum(image.data(), image.size()));
}
