// The check the window's Start and the command line make before a transfer.
#include <gtest/gtest.h>

#include "isp/ImageFit.h"

using namespace halvix;

namespace {

struct FitCase {
  const char* name;
  bool fileExists;
  std::uint32_t start, size, apromSize;
  bool save;
  ImageFit expected;
};

const FitCase kCases[] = {
    {"Fits", true, 0, 1000, 0x1000, false, ImageFit::Fits},
    {"FillsTheApromExactly", true, 0, 0x1000, 0x1000, false, ImageFit::Fits},
    {"FileGone", false, 0, 1000, 0x1000, false, ImageFit::NoImage},
    {"EmptyImage", true, 0, 0, 0x1000, false, ImageFit::NoImage},
    {"OneByteOver", true, 0, 0x1001, 0x1000, false, ImageFit::TooBig},
    // The stored size and checksum take the APROM's last 8 bytes.
    {"ChecksumReserveTakesTheLastBytes", true, 0, 0x1000 - 7, 0x1000, true, ImageFit::TooBig},
    {"FitsBesideTheReserve", true, 0, 0x1000 - 8, 0x1000, true, ImageFit::Fits},
    {"LargerThanTheBuffer", true, 0, kImageBufferSize + 1, 0x40000, false, ImageFit::TooBig},
    {"StartsTooHigh", true, 0x800, 0x900, 0x1000, false, ImageFit::PastEnd},
    // Start and size summed wide: no wrap-around to a small end address.
    {"WrapsAroundTheAddressSpace", true, 0xFFFFFF00, 0x200, 0x1000, false, ImageFit::PastEnd},
    // An APROM smaller than the reserve takes no image at all.
    {"ApromSmallerThanTheReserve", true, 0, 1, 4, true, ImageFit::TooBig},
};

class ImageFitCases : public testing::TestWithParam<FitCase> {};

TEST_P(ImageFitCases, Classify) {
  const FitCase& c = GetParam();
  ImageSlot slot;
  slot.startAddress = c.start;
  slot.size = c.size;
  EXPECT_EQ(CheckImageFit(c.fileExists, slot, c.apromSize, c.save), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageFitCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FitCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(ImageSnapshot, TakesTheImageBytesAndItsDescription) {
  auto buffer = std::make_unique<ImageBuffer>();
  for (std::size_t i = 0; i < buffer->size(); ++i) (*buffer)[i] = static_cast<std::uint8_t>(i);
  ImageSlot slot;
  slot.startAddress = 0x100;
  slot.size = 300;
  slot.checksum = 0xBEEF;
  const auto snapshot = MakeImageSnapshot(*buffer, slot, true);
  ASSERT_EQ(snapshot->bytes.size(), 300u);
  EXPECT_EQ(snapshot->bytes[299], static_cast<std::uint8_t>(299));
  EXPECT_EQ(snapshot->startAddress, 0x100u);
  EXPECT_EQ(snapshot->checksum, 0xBEEF);
  EXPECT_TRUE(snapshot->saveChecksum);
  // Changing the buffer afterwards leaves the snapshot as it was.
  (*buffer)[0] = 0xAA;
  EXPECT_EQ(snapshot->bytes[0], 0);
}

}  // namespace
