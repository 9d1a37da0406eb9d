#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "image/HexReader.h"

using namespace halvix;

namespace {

// One Intel HEX record line with a correct checksum.
std::string Rec(unsigned type, unsigned address, const std::vector<unsigned>& data) {
  std::string line = ":";
  char field[16];
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(field, sizeof field, "%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  line += field;
  for (unsigned byte : data) {
    std::snprintf(field, sizeof field, "%02X", byte);
    line += field;
    sum += byte;
  }
  std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + field;
}

std::vector<unsigned> Bytes(std::size_t count, unsigned first, unsigned step = 1) {
  std::vector<unsigned> bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back((first + step * i) & 0xFF);
  return bytes;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

const std::string kEnd = ":00000001FF";

struct Result {
  LoadResult load;
  ImageSlot slot;
  std::unique_ptr<ImageBuffer> buffer = std::make_unique<ImageBuffer>();
};

// Reads `content` as a HEX file into a buffer that starts out full of 0xAA,
// so that untouched and cleared bytes can be told apart.
Result ReadHex(const std::string& content) {
  TempDir dir;
  Result r;
  r.buffer->fill(0xAA);
  r.load = ReadHexImage(dir.Write("image.hex", content), *r.buffer, r.slot);
  return r;
}

struct GoodCase {
  const char* name;
  std::string content;
  std::uint32_t startAddress;
  std::uint32_t size;
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // buffer offset -> value
};

class HexReaderGood : public testing::TestWithParam<GoodCase> {};

TEST_P(HexReaderGood, ReadsImage) {
  const GoodCase& c = GetParam();
  const Result r = ReadHex(c.content);
  EXPECT_EQ(r.load.failure, LoadFailure::None) << "line " << r.load.line;
  EXPECT_EQ(r.load.format, ImageFormat::IntelHex);
  EXPECT_EQ(r.slot.fromHex, 1);
  EXPECT_EQ(r.slot.startAddress, c.startAddress);
  EXPECT_EQ(r.slot.size, c.size);
  for (const auto& [offset, value] : c.bytes)
    EXPECT_EQ((*r.buffer)[offset], value) << "buffer offset " << offset;
  // The whole buffer is cleared before placing records.
  EXPECT_EQ(r.buffer->back(), 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexReaderGood,
    testing::Values(
        GoodCase{"GapReadsZero",
                 Lines({Rec(0, 0x0000, Bytes(16, 1)), Rec(0, 0x0100, Bytes(16, 0x81)), kEnd}),
                 0,
                 0x110,
                 {{0x00, 1}, {0x0F, 16}, {0x10, 0x00}, {0xFF, 0x00}, {0x100, 0x81}}},
        GoodCase{"ExtendedLinearAddress",
                 Lines({Rec(4, 0, {0x00, 0x01}), Rec(0, 0x0000, {0x11, 0x22}), kEnd}),
                 0x10000,
                 2,
                 {{0, 0x11}, {1, 0x22}}},
        GoodCase{"ExtendedSegmentAddress",
                 Lines({Rec(2, 0, {0x10, 0x00}), Rec(0, 0x0004, {0x33}), kEnd}),
                 0x10004,
                 1,
                 {{0, 0x33}}},
        // A new extended record replaces the offset; segment and linear are
        // never added together.
        GoodCase{"ExtendedRecordsReplaceEachOther",
                 Lines({Rec(4, 0, {0x00, 0x02}), Rec(2, 0, {0x10, 0x00}), Rec(0, 0, {0x44}), kEnd}),
                 0x10000,
                 1,
                 {{0, 0x44}}},
        GoodCase{"SizeEndsAtHighestStartRecord",
                 Lines({Rec(0, 0x0000, Bytes(32, 1)), Rec(0, 0x0008, {0xA0, 0xA1}), kEnd}),
                 0,
                 0x0A,
                 {{0x07, 8}, {0x08, 0xA0}, {0x09, 0xA1}, {0x0A, 11}, {0x1F, 32}}},
        GoodCase{
            "LaterRecordAtHighestAddressKeepsFirstLength",
            Lines({Rec(0, 0x0010, {1, 2}), Rec(0, 0x0000, {9}), Rec(0, 0x0010, Bytes(8, 5)), kEnd}),
            0,
            0x12,
            {{0x00, 9}, {0x10, 5}, {0x17, 12}}},
        GoodCase{"LaterRecordOverwritesEarlier",
                 Lines({Rec(0, 0x0000, {1, 2, 3, 4}), Rec(0, 0x0001, {0xEE, 0xEF}), kEnd}),
                 0,
                 3,
                 {{0, 1}, {1, 0xEE}, {2, 0xEF}, {3, 4}}},
        GoodCase{"OnlyEndOfFile", Lines({kEnd}), 0, 0, {{0, 0x00}}},
        GoodCase{"LowerCaseDigits",
                 Lines({":02001000abcd76", ":00000001ff"}),
                 0x10,
                 2,
                 {{0, 0xAB}, {1, 0xCD}}},
        GoodCase{
            "CrLfLineEndings", Lines({Rec(0, 0x0020, {0x5A}), kEnd}, "\r\n"), 0x20, 1, {{0, 0x5A}}},
        GoodCase{"LastLineWithoutLineEnd", Lines({Rec(0, 0, {7})}) + kEnd, 0, 1, {{0, 7}}},
        GoodCase{"LongestRecord",
                 Lines({Rec(0, 0x0000, Bytes(255, 1)), kEnd}, "\r\n"),
                 0,
                 255,
                 {{0, 1}, {254, 255}}},
        // Stored files may carry blanks after a record; they are not part of it.
        GoodCase{"TextAfterChecksumIgnored",
                 Lines({Rec(0, 0x0000, {0x42}) + "  ", kEnd + " x"}),
                 0,
                 1,
                 {{0, 0x42}}},
        GoodCase{"OtherRecordTypesIgnored",
                 Lines({Rec(3, 0, {0, 0, 0, 0}), Rec(0, 0, {1}), Rec(5, 0, {0, 0, 1, 0}), kEnd}),
                 0,
                 1,
                 {{0, 1}}},
        // Neither pass reads past the first end-of-file record, not even a
        // line that would otherwise stop the read.
        GoodCase{"NothingAfterEndOfFileIsRead",
                 Lines({Rec(0, 0, {1}), kEnd, Rec(0, 0x0100, {2}), "", "garbage", ":0"}),
                 0,
                 1,
                 {{0, 1}, {0x100, 0x00}}}),
    [](const testing::TestParamInfo<GoodCase>& p) { return std::string(p.param.name); });

struct BadCase {
  const char* name;
  std::string content;
  LoadFailure failure;
  std::uint32_t line;  // of the record at fault; 0 when none is
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

// The longest line a record can take, and then some.
const std::string kLongestRecord = Rec(0, 0x0000, Bytes(255, 0));

// Replaces the character at `pos` of a record.
std::string Spoil(std::string record, std::size_t pos, char c) {
  record[pos] = c;
  return record;
}

class HexReaderBad : public testing::TestWithParam<BadCase> {};

TEST_P(HexReaderBad, FailsWithItsReason) {
  const BadCase& c = GetParam();
  const Result r = ReadHex(c.content);
  EXPECT_EQ(r.load.failure, c.failure);
  EXPECT_EQ(r.load.line, c.line);
  EXPECT_EQ(r.load.format, ImageFormat::IntelHex);
  // Nothing of a file that failed reaches the slot.
  EXPECT_EQ(r.slot.fromHex, 0);
  EXPECT_EQ(r.slot.size, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexReaderBad,
    testing::Values(
        BadCase{"NoEndOfFile", Lines({Rec(0, 0x10, {1, 2, 3})}), LoadFailure::HexNoEndOfFile, 0},
        BadCase{"CutAtALineEnd", Lines({Rec(0, 0x00, Bytes(16, 0)), Rec(0, 0x10, Bytes(16, 0x10))}),
                LoadFailure::HexNoEndOfFile, 0},
        BadCase{"EmptyFile", "", LoadFailure::HexNoEndOfFile, 0},
        BadCase{"BlankLineBetweenRecords", Lines({Rec(0, 0, {1}), "", kEnd}),
                LoadFailure::HexBadRecord, 2},
        BadCase{"LineWithoutStartCode", Lines({Rec(0, 0, {1}), " " + kEnd}),
                LoadFailure::HexBadRecord, 2},
        // The correct checksum of this record is CE.
        BadCase{"ChecksumOffByOne", Lines({":020000001020CD", kEnd}),
                LoadFailure::HexRecordChecksum, 1},
        BadCase{"FirstRecordChecksumWrong",
                Lines({Spoil(Rec(0, 0, Bytes(16, 1)), 42, 'F'), Rec(0, 0x10, {1}), kEnd}),
                LoadFailure::HexRecordChecksum, 1},
        BadCase{"EndOfFileChecksumWrong", Lines({Rec(0, 0, {1}), ":00000001FE"}),
                LoadFailure::HexRecordChecksum, 2},
        BadCase{"ExtendedLinearChecksumWrong", Lines({":020000040001F8", Rec(0, 0, {1}), kEnd}),
                LoadFailure::HexRecordChecksum, 1},
        BadCase{"ExtendedSegmentChecksumWrong", Lines({":020000021000ED", Rec(0, 0, {1}), kEnd}),
                LoadFailure::HexRecordChecksum, 1},
        BadCase{"OtherTypeChecksumWrong",
                Lines({Rec(0, 0, {1}), Spoil(Rec(3, 0, {0, 0, 0, 0}), 18, '1'), kEnd}),
                LoadFailure::HexRecordChecksum, 2},
        // The span is measured before any record checksum is judged: an
        // image over 128 KB is too big, whatever else is wrong with it.
        BadCase{"SpanTooBigReportedBeforeChecksums",
                Lines({Rec(0, 0, {1}), Rec(4, 0, {0x00, 0x02}), ":0100000002FC", kEnd}),
                LoadFailure::TooBig, 0},
        BadCase{"SpanTooBigReportedBeforeAMissingEndOfFile",
                Lines({Rec(0, 0, {1}), Rec(4, 0, {0x00, 0x02}), Rec(0, 0, {2})}),
                LoadFailure::TooBig, 0},
        // Records ended by a CR alone read as one line, which holds the
        // end-of-file record after its first record: the file is not one of
        // records in lines, but it does not lack its end.
        BadCase{"CrOnlyLineEnds", Lines({Rec(0, 0x10, {1, 2, 3}), kEnd}, "\r"),
                LoadFailure::HexBadRecord, 1},
        BadCase{"CrOnlyLineEndsAfterAGoodLine",
                Lines({Rec(0, 0, {1})}) + Lines({Rec(0, 0x10, {2}), kEnd}, "\r"),
                LoadFailure::HexBadRecord, 2},
        BadCase{"CrOnlyLineEndsLongerThanARecord",
                Lines({Rec(0, 0, Bytes(16, 0)), Rec(0, 0x10, Bytes(16, 0)),
                       Rec(0, 0x20, Bytes(16, 0)), Rec(0, 0x30, Bytes(16, 0)),
                       Rec(0, 0x40, Bytes(16, 0)), Rec(0, 0x50, Bytes(16, 0)),
                       Rec(0, 0x60, Bytes(16, 0)), Rec(0, 0x70, Bytes(16, 0)),
                       Rec(0, 0x80, Bytes(16, 0)), Rec(0, 0x90, Bytes(16, 0)),
                       Rec(0, 0xA0, Bytes(16, 0)), Rec(0, 0xB0, Bytes(16, 0)), kEnd},
                      "\r"),
                LoadFailure::HexBadRecord, 1},
        // Characters that are not hex digits, wherever the record has them.
        BadCase{"NonDigitInCount", Lines({Spoil(Rec(0, 0, {1}), 2, 'G'), kEnd}),
                LoadFailure::HexBadRecord, 1},
        BadCase{"NonDigitInAddress", Lines({Spoil(Rec(0, 0, {1}), 5, ' '), kEnd}),
                LoadFailure::HexBadRecord, 1},
        BadCase{"NonDigitInType", Lines({Rec(0, 0, {1}), Spoil(kEnd, 8, 'x')}),
                LoadFailure::HexBadRecord, 2},
        BadCase{"NonDigitInData", Lines({Spoil(Rec(0, 0, {1, 2, 3}), 12, 'g'), kEnd}),
                LoadFailure::HexBadRecord, 1},
        BadCase{"NonDigitInChecksum", Lines({Spoil(Rec(0, 0, {1}), 12, '-'), kEnd}),
                LoadFailure::HexBadRecord, 1},
        BadCase{"NonDigitInExtendedValue", Lines({Spoil(":020000040001F9", 11, 'O'), kEnd}),
                LoadFailure::HexBadRecord, 1},
        // The address value of 02 and 04 records is their first two data bytes.
        BadCase{"ExtendedWithOneDataByte", Lines({":0100000400FB", Rec(0, 0, {1}), kEnd}),
                LoadFailure::HexBadRecord, 1},
        // Lines too short for what their record needs never get read past
        // their end.
        BadCase{"ShorterThanHeader", Lines({":000000", kEnd}), LoadFailure::HexBadRecord, 1},
        BadCase{"DataShorterThanCount", Lines({":10000000" + std::string(30, '0') + "00", kEnd}),
                LoadFailure::HexBadRecord, 1},
        BadCase{"DataWithoutChecksum", Lines({":0100000011", kEnd}), LoadFailure::HexBadRecord, 1},
        BadCase{"ExtendedWithoutValue", Lines({":0200000400", kEnd}), LoadFailure::HexBadRecord, 1},
        BadCase{"EndOfFileShorterThanHeader", Lines({Rec(0, 0, {1}), ":0000000"}),
                LoadFailure::HexBadRecord, 2},
        BadCase{"EndOfFileWithoutChecksum", Lines({Rec(0, 0, {1}), ":00000001"}),
                LoadFailure::HexBadRecord, 2},
        // No line is read further than the longest record.
        BadCase{"LineLongerThanAnyRecord", Lines({Rec(0, 0, {1}), kLongestRecord + "0", kEnd}),
                LoadFailure::HexBadRecord, 2},
        BadCase{"LastLineLongerThanAnyRecord", Lines({Rec(0, 0, {1})}) + kLongestRecord + "0",
                LoadFailure::HexBadRecord, 2},
        BadCase{"OneEndlessLine", ":" + std::string(1 << 20, '0'), LoadFailure::HexBadRecord, 1},
        BadCase{"NulBytes", std::string(":\0\0\0\0\0\0\0\0\0\n", 11) + kEnd,
                LoadFailure::HexBadRecord, 1},
        BadCase{"Binary",
                std::string("\x7F"
                            "ELF\x02\x01\x01\0\0\0\0\n\xFF\xFE",
                            15),
                LoadFailure::HexBadRecord, 1},
        // 128 KB from the lowest address: a span past it is too big.
        BadCase{"SpanPastWindow",
                Lines({Rec(0, 0, {1}), Rec(4, 0, {0x00, 0x02}), Rec(0, 0, {2}), kEnd}),
                LoadFailure::TooBig, 0},
        BadCase{"HighestRecordReachingPastWindow",
                Lines({Rec(0, 0, {1}), Rec(4, 0, {0x00, 0x01}), Rec(0, 0xFFFF, {2, 3}), kEnd}),
                LoadFailure::TooBig, 0},
        // The span ends with the record at the highest address; an earlier,
        // longer one can still reach past the 128 KB.
        BadCase{"EarlierRecordReachingPastWindow",
                Lines({Rec(0, 0, {1}), Rec(4, 0, {0x00, 0x01}), Rec(0, 0xFFF8, Bytes(16, 1)),
                       Rec(0, 0xFFF9, {2}), kEnd}),
                LoadFailure::HexOutsideImage, 3}),
    [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

TEST(HexReader, SpanTooBigCarriesTheSpan) {
  const Result r =
      ReadHex(Lines({Rec(0, 0x10, {1}), Rec(4, 0, {0x00, 0x02}), Rec(0, 0x10, {2, 3}), kEnd}));
  EXPECT_EQ(r.load.failure, LoadFailure::TooBig);
  EXPECT_EQ(r.load.size, 0x20002u);
}

// A file is refused by its size before a byte of it is read; padding after
// the end-of-file record is never read, so a file of exactly the largest
// size still loads.
TEST(HexReader, FileOverTheLargestSizeIsRefusedUnread) {
  TempDir dir;
  const auto file = dir.Write("image.hex", Lines({Rec(0, 0, {1}), kEnd}));
  std::filesystem::resize_file(file, kMaxHexFileSize);
  ImageSlot slot;
  auto buffer = std::make_unique<ImageBuffer>();
  EXPECT_TRUE(ReadHexImage(file, *buffer, slot));
  EXPECT_EQ(slot.size, 1u);

  std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
  slot = ImageSlot{};
  const LoadResult load = ReadHexImage(file, *buffer, slot);
  EXPECT_EQ(load.failure, LoadFailure::HexFileTooBig);
  EXPECT_EQ(load.size, std::uintmax_t{1} << 30);
  EXPECT_EQ(slot.size, 0u);
}

TEST(HexReader, MissingFileLeavesSlotAndBufferAlone) {
  TempDir dir;
  ImageSlot slot;
  auto buffer = std::make_unique<ImageBuffer>();
  buffer->fill(0xAA);
  EXPECT_EQ(ReadHexImage(dir.Path() / "absent.hex", *buffer, slot).failure, LoadFailure::NotFound);
  EXPECT_EQ(slot.fromHex, 0);
  EXPECT_EQ((*buffer)[0], 0xAA);
}

// A file made by a common HEX tool: two extended linear address records and
// records of 32 bytes that cross a 64 KB boundary.
TEST(HexReader, ReadsFileFromOtherTool) {
  const std::string fixtures = HALVIX_FIXTURES_DIR;
  const std::string expected = TempDir::Read(fixtures + "/srec_image.bin");
  ImageSlot slot;
  auto buffer = std::make_unique<ImageBuffer>();
  ASSERT_TRUE(ReadHexImage(fixtures + "/srec_image.hex", *buffer, slot));
  EXPECT_EQ(slot.startAddress, 0x1FF80u);
  ASSERT_EQ(slot.size, expected.size());
  EXPECT_EQ(std::string(buffer->begin(), buffer->begin() + slot.size), expected);
}

TEST(HexReader, ParseHexDigits) {
  struct Case {
    const char* text;
    std::size_t count;
    std::uint32_t value;
  };
  for (const Case& c :
       {Case{"1A", 2, 0x1A}, Case{"ff", 2, 0xFF}, Case{"FfEe", 4, 0xFFEE}, Case{"12345", 4, 0x1234},
        Case{"1G", 2, 0x1}, Case{"G1", 2, 0}, Case{"7", 4, 0x7}, Case{"", 2, 0}, Case{" 1", 2, 0}})
    EXPECT_EQ(ParseHexDigits(c.text, c.count), c.value) << '"' << c.text << "\", " << c.count;
}

}  // namespace
