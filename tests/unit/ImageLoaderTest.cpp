#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "image/ImageLoader.h"
#include "ui/Texts.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDataFlashBase = 0x1E000;

class ImageLoader : public testing::Test {
 protected:
  bool Load(const fs::path& path, Region region = Region::Aprom) {
    m_slot.size = 0;
    m_slot.checksum = 0;
    return LoadImageFile(path, region, *m_buffer, m_slot, kDataFlashBase,
                         [this](const std::string& text) { m_messages.push_back(text); });
  }

  TempDir m_dir;
  ImageSlot m_slot;
  std::unique_ptr<ImageBuffer> m_buffer = std::make_unique<ImageBuffer>();
  std::vector<std::string> m_messages;
};

TEST(ImageChecksum, SumsBytesModulo65536) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint16_t sum;
  };
  for (const Case& c : {Case{{}, 0x0000}, Case{{1, 2, 3}, 0x0006},
                        Case{std::vector<std::uint8_t>(257, 0xFF), 0xFFFF},
                        Case{std::vector<std::uint8_t>(258, 0xFF), 0x00FE},
                        Case{std::vector<std::uint8_t>(kImageBufferSize, 0xFF), 0x0000}})
    EXPECT_EQ(ImageChecksum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size() << " bytes";
}

TEST_F(ImageLoader, RawSizeLimit) {
  struct Case {
    std::size_t size;
    bool ok;
    std::uint16_t checksum;
  };
  for (const Case& c :
       {Case{0, true, 0}, Case{kImageBufferSize, true, 0}, Case{kImageBufferSize + 1, false, 0}}) {
    m_messages.clear();
    const fs::path file = m_dir.Write("image.bin", std::string(c.size, '\x0A'));
    EXPECT_EQ(Load(file), c.ok) << c.size;
    EXPECT_EQ(m_slot.size, c.size);
    EXPECT_EQ(m_slot.checksum, c.checksum);
    EXPECT_EQ(m_slot.fromHex, 0);
    EXPECT_EQ(m_messages,
              c.ok ? std::vector<std::string>{} : std::vector<std::string>{txt::FileTooBig});
  }
}

TEST_F(ImageLoader, RawStartAddressDependsOnRegion) {
  const fs::path file = m_dir.Write("image.bin", "\x01\x02\x03\x04");
  ASSERT_TRUE(Load(file, Region::DataFlash));
  EXPECT_EQ(m_slot.startAddress, kDataFlashBase);
  EXPECT_EQ(m_slot.checksum, 0x000A);
  ASSERT_TRUE(Load(file, Region::Aprom));
  EXPECT_EQ(m_slot.startAddress, 0u);
}

TEST_F(ImageLoader, ShorterRawImageLeavesOlderBytesBehindIt) {
  ASSERT_TRUE(Load(m_dir.Write("long.bin", std::string(20, '\x22'))));
  ASSERT_TRUE(Load(m_dir.Write("short.bin", std::string(10, '\x01'))));
  EXPECT_EQ(m_slot.size, 10u);
  EXPECT_EQ(m_slot.checksum, 10);
  EXPECT_EQ((*m_buffer)[9], 0x01);
  EXPECT_EQ((*m_buffer)[10], 0x22);
  EXPECT_EQ((*m_buffer)[19], 0x22);
}

// The extension is whatever follows the last dot of the whole path, so only
// a final ".hex" in any case selects the HEX reader.
TEST_F(ImageLoader, ExtensionChoosesReader) {
  const std::string hexText = ":0100000007F8\n:00000001FF\n";
  struct Case {
    const char* name;
    bool hex;
  };
  for (const Case& c : {Case{"a.hex", true}, Case{"a.HEX", true}, Case{"a.HeX", true},
                        Case{"a.hex.bin", false}, Case{"ahex", false}, Case{"a.hexx", false},
                        Case{"dir.hex/image", false}, Case{"dir.v1/image", false}}) {
    ASSERT_TRUE(Load(m_dir.Write(c.name, hexText))) << c.name;
    EXPECT_EQ(m_slot.fromHex, c.hex ? 1 : 0) << c.name;
    EXPECT_EQ(m_slot.size, c.hex ? 1u : hexText.size()) << c.name;
  }
}

TEST_F(ImageLoader, HexImageGetsChecksum) {
  ASSERT_TRUE(Load(m_dir.Write("image.hex", ":0300100001020AE0\n:00000001FF\n")));
  EXPECT_EQ(m_slot.startAddress, 0x10u);
  EXPECT_EQ(m_slot.size, 3u);
  EXPECT_EQ(m_slot.checksum, 0x000D);
}

TEST_F(ImageLoader, HexSpanOver128KIsTooBigEvenWhenReaderFails) {
  // Data at 0 and at 0x20000; the second record lies outside the window, so
  // the reader fails too, but the span decides the message.
  const fs::path file =
      m_dir.Write("image.hex", ":0100000001FE\n:020000040002F8\n:0100000002FD\n:00000001FF\n");
  EXPECT_FALSE(Load(file));
  EXPECT_EQ(m_messages, std::vector<std::string>{txt::FileTooBig});
  EXPECT_EQ(m_slot.size, 0x20001u);
  EXPECT_EQ(m_slot.checksum, 0);
}

TEST_F(ImageLoader, UnreadablePathsFailSilently) {
  for (const fs::path& path :
       {m_dir.Path(), m_dir.Path() / "absent.hex", m_dir.Path() / "absent.bin"}) {
    EXPECT_FALSE(Load(path)) << path;
    EXPECT_EQ(m_slot.size, 0u);
  }
  EXPECT_TRUE(m_messages.empty());
  // A file that cannot be found has no time of its own.
  EXPECT_EQ(m_slot.fileTime, FileTime{});
}

TEST_F(ImageLoader, FileTimeCountsFrom1601In100nsTicks) {
  const fs::path file = m_dir.Write("image.bin", "x");
  // 2020-01-01 00:00:00 UTC is 1577836800 s after 1970, and 1970 is
  // 11644473600 s after 1601.
  const auto when = std::chrono::sys_seconds{std::chrono::seconds{1577836800}};
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  const std::uint64_t expected = (1577836800ull + 11644473600ull) * 10000000ull;

  FileTime time;
  ASSERT_TRUE(FindFileTime(file, time));
  EXPECT_EQ(time.low, static_cast<std::uint32_t>(expected));
  EXPECT_EQ(time.high, static_cast<std::uint32_t>(expected >> 32));

  ASSERT_TRUE(Load(file));
  EXPECT_EQ(m_slot.fileTime, time);
  EXPECT_FALSE(FindFileTime(m_dir.Path() / "absent", time));
  // A folder is never an image: the activation check must see it as missing.
  EXPECT_FALSE(FindFileTime(m_dir.Path(), time));
}

TEST(IsExistingFile, OnlyFilesCount) {
  TempDir dir;
  EXPECT_TRUE(IsExistingFile(dir.Write("file", "")));
  EXPECT_FALSE(IsExistingFile(dir.Path()));
  EXPECT_FALSE(IsExistingFile(dir.Path() / "absent"));
}

}  // namespace
