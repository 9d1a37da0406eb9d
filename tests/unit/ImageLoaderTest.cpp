/*
 * Checks how image files get into the shared buffer and the slot that describes them: choice of
 * reader, size limits, start address, checksum, file time and the reason given for a failure. Most
 * tests write a small file into a temporary folder, load it through the fixture's Load and then
 * look at the slot. Slot and buffer live as long as one test, so a second load in the same test
 * meets what the first left behind, and several tests rely on that. Paths that hold no loadable
 * file are tried with a HEX and a raw name each.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TempDir.h"
#include "image/ImageLoader.h"

using namespace halvix;

namespace fs = std::filesystem;

namespace {

// Not 0, so a data flash start address cannot be mistaken for the APROM's.
constexpr std::uint32_t kDataFlashBase = 0x1E000;

class ImageLoader : public testing::Test {
 protected:
  // Clears only size and checksum before the load. Start address, fromHex, file time and the
  // buffer's bytes keep what an earlier load in the same test put there, so a test can see whether
  // the loader resets them itself.
  LoadResult Load(const fs::path& path, Region region = Region::Aprom) {
    m_slot.size = 0;
    m_slot.checksum = 0;
    return LoadImageFile(path, region, *m_buffer, m_slot, kDataFlashBase);
  }

  TempDir m_dir;
  ImageSlot m_slot;
  std::unique_ptr<ImageBuffer> m_buffer = std::make_unique<ImageBuffer>();
};

// 257 bytes of 0xFF sum to 65535 and still fit; one more gives 65790, which wraps to 254, or
// 0x00FE. A full buffer of 0xFF sums to a multiple of 65536 and so ends at 0. No bytes at all is
// valid input with the sum 0.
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

// An empty raw file counts as a successful load of size 0; it is CheckImageFit that later calls it
// no image. The limit is inclusive: exactly kImageBufferSize bytes load, one more fails and
// reports the file's size while the slot stays at 0.
TEST_F(ImageLoader, RawSizeLimit) {
  struct Case {
    std::size_t size;
    bool ok;
    std::uint16_t checksum;
  };
  // The full buffer of 0x0A sums to a multiple of 65536, hence its checksum of 0.
  for (const Case& c :
       {Case{0, true, 0}, Case{kImageBufferSize, true, 0}, Case{kImageBufferSize + 1, false, 0}}) {
    const fs::path file = m_dir.Write("image.bin", std::string(c.size, '\x0A'));
    const LoadResult load = Load(file);
    EXPECT_EQ(static_cast<bool>(load), c.ok) << c.size;
    EXPECT_EQ(load.format, ImageFormat::Raw);
    EXPECT_EQ(m_slot.size, c.ok ? c.size : 0u);
    EXPECT_EQ(m_slot.checksum, c.checksum);
    EXPECT_EQ(m_slot.fromHex, 0);
    if (!c.ok) {
      EXPECT_EQ(load.failure, LoadFailure::TooBig);
      EXPECT_EQ(load.size, c.size);
    }
  }
}

// Files far larger than any image are refused by their size, unread.
TEST_F(ImageLoader, GigabyteFilesAreRefusedBySize) {
  const std::uintmax_t gigabyte = std::uintmax_t{1} << 30;
  const fs::path raw = m_dir.Write("huge.bin", "");
  // Growing the empty file sets its length without the test having to write a gigabyte of data.
  fs::resize_file(raw, gigabyte);
  LoadResult load = Load(raw);
  EXPECT_EQ(load.failure, LoadFailure::TooBig);
  EXPECT_EQ(load.size, gigabyte);
  // One line without an end, as a HEX file.
  const fs::path hex = m_dir.Write("huge.hex", ":");
  // With no line end after the ':', a reader going line by line would have to take the whole
  // gigabyte into memory.
  fs::resize_file(hex, gigabyte);
  load = Load(hex);
  // A HEX file has its own failure because its limit is on the text, not on the image the text
  // describes; size is the file's size here too.
  EXPECT_EQ(load.failure, LoadFailure::HexFileTooBig);
  EXPECT_EQ(load.size, gigabyte);
  EXPECT_EQ(m_slot.size, 0u);
}

// A raw file carries no addresses, so the region alone decides: the data flash base passed in, or
// 0 for the APROM. The APROM load comes second to show that the earlier base is replaced.
TEST_F(ImageLoader, RawStartAddressDependsOnRegion) {
  const fs::path file = m_dir.Write("image.bin", "\x01\x02\x03\x04");
  ASSERT_TRUE(Load(file, Region::DataFlash));
  EXPECT_EQ(m_slot.startAddress, kDataFlashBase);
  EXPECT_EQ(m_slot.checksum, 0x000A);
  ASSERT_TRUE(Load(file, Region::Aprom));
  EXPECT_EQ(m_slot.startAddress, 0u);
}

// A load writes only as many bytes as the file has, so bytes 10 to 19 keep the first file's 0x22.
// Size and checksum cover the new 10 bytes alone, and whoever reads the buffer must stop at the
// slot's size.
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
  // One data byte, 07, at address 0. Read as HEX this is an image of size 1; read as raw it is the
  // 26 characters of the text, so the size tells which reader ran.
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

// The record's own checksum E0 makes all its bytes sum to 0 modulo 256. The slot's checksum is a
// different sum, over the data alone: 1 + 2 + 0x0A = 0x0D. The start address comes from the
// record's address field.
TEST_F(ImageLoader, HexImageGetsChecksum) {
  ASSERT_TRUE(Load(m_dir.Write("image.hex", ":0300100001020AE0\n:00000001FF\n")));
  EXPECT_EQ(m_slot.startAddress, 0x10u);
  EXPECT_EQ(m_slot.size, 3u);
  EXPECT_EQ(m_slot.checksum, 0x000D);
}

// The type 04 record sets the upper address half to 2, so the second byte lies at 0x20000. The
// size counts the whole span from first to last address, 0x20001, though the file holds only two
// data bytes.
TEST_F(ImageLoader, HexSpanOver128KIsTooBig) {
  // Data at 0 and at 0x20000.
  const fs::path file =
      m_dir.Write("image.hex", ":0100000001FE\n:020000040002F8\n:0100000002FD\n:00000001FF\n");
  const LoadResult load = Load(file);
  EXPECT_EQ(load.failure, LoadFailure::TooBig);
  EXPECT_EQ(load.size, 0x20001u);
  EXPECT_EQ(m_slot.size, 0u);
  EXPECT_EQ(m_slot.checksum, 0);
}

// Whatever makes a load fail, the slot that held an image is left empty, as
// if no file had been chosen: nothing of the failed file can be sent, and
// Start refuses it as it refuses a missing file. The file's time stays, so a
// later change of the file is still seen.
struct FailedLoad {
  const char* name;
  const char* file;
  std::string content;
  LoadFailure failure;
  // GoogleTest prints the parameter through this; without it, it would dump the object's raw
  // bytes.
  friend void PrintTo(const FailedLoad& c, std::ostream* os) { *os << c.name; }
};

class ImageLoaderFailure : public ImageLoader, public testing::WithParamInterface<FailedLoad> {};

// The good file sets start address 0x10 and fromHex 1 first. Load clears size and checksum itself,
// so these two are the old values that only the loader can have reset.
TEST_P(ImageLoaderFailure, LeavesTheSlotEmpty) {
  ASSERT_TRUE(Load(m_dir.Write("good.hex", ":0300100001020AE0\n:00000001FF\n")));
  ASSERT_EQ(m_slot.size, 3u);
  const FailedLoad& c = GetParam();
  const fs::path file = m_dir.Write(c.file, c.content);
  FileTime time;
  ASSERT_TRUE(FindFileTime(file, time));

  EXPECT_EQ(Load(file).failure, c.failure);
  EXPECT_EQ(m_slot.size, 0u);
  EXPECT_EQ(m_slot.checksum, 0);
  EXPECT_EQ(m_slot.fromHex, 0);
  EXPECT_EQ(m_slot.startAddress, 0u);
  EXPECT_EQ(m_slot.fileTime, time);
}

// The 16 data bytes sum to 0x78 and the count adds 0x10, so 78 is the right record checksum and 79
// is one off. The bad record and the wide span come after a good data record, so these loads fail
// with data already taken in.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageLoaderFailure,
    testing::Values(FailedLoad{"HexCutAtALineEnd", "cut.hex",
                               ":10000000000102030405060708090A0B0C0D0E0F78\n",
                               LoadFailure::HexNoEndOfFile},
                    FailedLoad{"HexFirstRecordChecksumWrong", "sum.hex",
                               ":10000000000102030405060708090A0B0C0D0E0F79\n:00000001FF\n",
                               LoadFailure::HexRecordChecksum},
                    FailedLoad{"HexBadRecord", "bad.hex", ":0100000001FE\nx\n:00000001FF\n",
                               LoadFailure::HexBadRecord},
                    FailedLoad{"HexSpanTooBig", "wide.hex",
                               ":0100000001FE\n:020000040002F8\n:0100000002FD\n:00000001FF\n",
                               LoadFailure::TooBig},
                    FailedLoad{"RawTooBig", "big.bin", std::string(kImageBufferSize + 1, '\x01'),
                               LoadFailure::TooBig}),
    [](const testing::TestParamInfo<FailedLoad>& p) { return std::string(p.param.name); });

// What is at a path that cannot be loaded, named, for a HEX and a raw name.
struct Unloadable {
  const char* name;
  // Sets up the thing in the given folder under the given name and returns the path to load. It
  // may throw filesystem_error where the system cannot create it, which skips the test.
  std::function<fs::path(const TempDir&, const std::string&)> make;
  LoadFailure failure;
  friend void PrintTo(const Unloadable& c, std::ostream* os) { *os << c.name; }
};

// Each kind of path is combined with both extensions, as the reported format must follow the name
// even when nothing could be read.
class ImageLoaderPath : public testing::TestWithParam<std::tuple<Unloadable, const char*>> {};

TEST_P(ImageLoaderPath, NamesWhatIsThere) {
  const auto& [c, extension] = GetParam();
  TempDir dir;
  fs::path path;
  try {
    path = c.make(dir, std::string("image") + extension);
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "this system cannot make it: " << e.what();  // symbolic links on Windows
  }
  ImageSlot slot;
  auto buffer = std::make_unique<ImageBuffer>();
  const LoadResult load = LoadImageFile(path, Region::Aprom, *buffer, slot, 0);
  EXPECT_EQ(load.failure, c.failure) << path;
  EXPECT_EQ(load.format,
            std::string(extension) == ".hex" ? ImageFormat::IntelHex : ImageFormat::Raw);
  EXPECT_EQ(slot.size, 0u);
  // Nothing there, or nothing that is a file: no time either.
  if (c.failure != LoadFailure::NotAFile) {
    // The device case is left out, so nothing is required of its file time.
    EXPECT_EQ(slot.fileTime, FileTime{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageLoaderPath,
    testing::Combine(testing::Values(Unloadable{"Missing",
                                                [](const TempDir& dir, const std::string& name) {
                                                  return dir.Path() / name;
                                                },
                                                LoadFailure::NotFound},
                                     Unloadable{"UnderAFile",
                                                [](const TempDir& dir, const std::string& name) {
                                                  // The path goes through a regular file as if it were
                                                  // a folder. POSIX systems report that with another
                                                  // error than a missing name, yet both must come out
                                                  // as NotFound.
                                                  return dir.Write("file", "x") / name;
                                                },
                                                LoadFailure::NotFound},
                                     Unloadable{"Directory",
                                                [](const TempDir& dir, const std::string& name) {
                                                  fs::create_directory(dir.Path() / name);
                                                  return dir.Path() / name;
                                                },
                                                LoadFailure::IsDirectory},
                                     Unloadable{"SymlinkLoop",
                                                [](const TempDir& dir, const std::string& name) {
                                                  // The link points at itself, so following it never
                                                  // reaches a file.
                                                  fs::create_symlink(dir.Path() / name,
                                                                     dir.Path() / name);
                                                  return dir.Path() / name;
                                                },
                                                LoadFailure::SymlinkLoop},
                                     Unloadable{"Device",
                                                [](const TempDir& dir, const std::string& name) {
                                                  // Reading /dev/zero never comes to an end, so the
                                                  // loader has to go by the kind of file and not read
                                                  // until the data stops.
                                                  fs::create_symlink("/dev/zero",
                                                                     dir.Path() / name);
                                                  return dir.Path() / name;
                                                },
                                                LoadFailure::NotAFile}),
                     testing::Values(".hex", ".bin")),
    [](const testing::TestParamInfo<ImageLoaderPath::ParamType>& p) {
      // Test names may not contain the extension's dot, so a word stands for it and keeps the
      // names unique.
      return std::string(std::get<0>(p.param).name) +
             (std::string(std::get<1>(p.param)) == ".hex" ? "Hex" : "Raw");
    });

#ifndef _WIN32  // Windows file modes only say read-only or not
TEST_F(ImageLoader, UnreadableFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const fs::path file = m_dir.Write("locked.bin", "x");
  // This takes the owner's read right as well. The file can still be found, so opening it is what
  // gets refused.
  fs::permissions(file, fs::perms::none);
  EXPECT_EQ(Load(file).failure, LoadFailure::AccessDenied);
}
#endif

TEST_F(ImageLoader, FileTimeCountsFrom1601In100nsTicks) {
  const fs::path file = m_dir.Write("image.bin", "x");
  // 2020-01-01 00:00:00 UTC is 1577836800 s after 1970, and 1970 is
  // 11644473600 s after 1601.
  const auto when = std::chrono::sys_seconds{std::chrono::seconds{1577836800}};
  // The epoch of file_clock differs between standard libraries, so the time is converted from
  // system time and not built from a count.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  // 13222310400 seconds times 10 million ticks needs 64 bits, hence the ull constants; the slot
  // keeps the result as two 32-bit halves.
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

// An empty file exists too: the question is only whether a file is there, not whether it holds an
// image.
TEST(IsExistingFile, OnlyFilesCount) {
  TempDir dir;
  EXPECT_TRUE(IsExistingFile(dir.Write("file", "")));
  EXPECT_FALSE(IsExistingFile(dir.Path()));
  EXPECT_FALSE(IsExistingFile(dir.Path() / "absent"));
}

}  // namespace
