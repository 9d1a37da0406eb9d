#include "image/HexReader.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "image/ImageFile.h"

namespace halvix {

namespace {

// Record field positions within a line.
constexpr std::size_t kCountPos = 1;
constexpr std::size_t kAddressPos = 3;
constexpr std::size_t kTypePos = 7;
constexpr std::size_t kDataPos = 9;
constexpr std::size_t kHeaderLength = 9;    // ':' LL AAAA TT
constexpr std::size_t kChecksumLength = 2;  // CC

enum RecordType : std::uint32_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kExtendedLinear = 0x04,
};

struct Record {
  std::uint32_t count = 0;
  std::uint32_t address = 0;
  std::uint32_t type = 0;
};

enum class Parsed { Ok, Bad, WrongChecksum };

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks one line as a record and reads its header. Every character the
// record's fields and data occupy must be a hex digit and lie within the
// line, so nothing past the end of the line is ever looked at; characters
// after the checksum are not part of the record.
Parsed ParseRecord(const char* line, std::size_t length, Record& record) {
  if (length < kHeaderLength || line[0] != ':') return Parsed::Bad;
  for (std::size_t i = 1; i < kHeaderLength; ++i)
    if (!IsHexDigit(line[i])) return Parsed::Bad;
  record.count = ParseHexDigits(line + kCountPos, 2);
  record.address = ParseHexDigits(line + kAddressPos, 4);
  record.type = ParseHexDigits(line + kTypePos, 2);
  const std::size_t end = kDataPos + 2 * std::size_t{record.count} + kChecksumLength;
  if (length < end) return Parsed::Bad;
  for (std::size_t i = kDataPos; i < end; ++i)
    if (!IsHexDigit(line[i])) return Parsed::Bad;
  // The address value of these records is their first two data bytes.
  if ((record.type == kExtendedSegment || record.type == kExtendedLinear) && record.count < 2)
    return Parsed::Bad;
  std::uint32_t sum = 0;
  for (std::size_t i = kCountPos; i < end; i += 2) sum += ParseHexDigits(line + i, 2);
  return (sum & 0xFFu) == 0 ? Parsed::Ok : Parsed::WrongChecksum;
}

// Applies an extended address record; the new offset replaces the previous
// one whichever kind that was.
void ApplyExtendedAddress(const char* line, const Record& record, std::uint32_t& offset) {
  const std::uint32_t value = ParseHexDigits(line + kDataPos, 4);
  if (record.type == kExtendedSegment) offset = value * 16u;
  if (record.type == kExtendedLinear) offset = value * 65536u;
}

// Hands out a file's lines one at a time, each at most one record long, so
// that a file of one endless line costs no more than a record's worth of
// memory and stops at its first record's length.
class LineReader {
 public:
  enum class Status { Line, End, TooLong, Error };

  explicit LineReader(std::istream& in) : m_in(in) {}

  Status Next() {
    m_in.getline(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    const auto got = static_cast<std::size_t>(m_in.gcount());
    if (m_in.bad()) return Status::Error;
    if (m_in.eof() && got == 0) return Status::End;
    ++m_number;
    // Without the end of the file, a failure means the line filled the
    // buffer before its end.
    if (m_in.fail() && !m_in.eof()) return Status::TooLong;
    m_length = m_in.eof() ? got : got - 1;  // the '\n' is counted but not stored
    if (m_length > 0 && m_text[m_length - 1] == '\r') --m_length;
    m_innerCr =
        std::find(m_text.data(), m_text.data() + m_length, '\r') != m_text.data() + m_length;
    return m_length > kMaxRecordLength ? Status::TooLong : Status::Line;
  }

  // The line holds a CR before its end: lines of a file that ends them with
  // a CR alone, which reads as one line.
  bool InnerCr() const { return m_innerCr; }

  void Rewind() {
    m_in.clear();
    m_in.seekg(0);
    m_number = 0;
  }

  const char* Text() const { return m_text.data(); }
  std::size_t Length() const { return m_length; }
  std::uint32_t Number() const { return m_number; }

 private:
  std::istream& m_in;
  // A record, a '\r' before the '\n', and the terminating NUL getline adds.
  std::array<char, kMaxRecordLength + 2> m_text{};
  std::size_t m_length = 0;
  std::uint32_t m_number = 0;
  bool m_innerCr = false;
};

LoadResult HexResult(LoadFailure failure, std::uint32_t line = 0) {
  LoadResult result;
  result.failure = failure;
  result.format = ImageFormat::IntelHex;
  result.line = line;
  return result;
}

// Reads the next record: Ok with the record, or the failure that ends the
// read. A file that ends before an end-of-file record is incomplete.
LoadResult NextRecord(LineReader& lines, Record& record) {
  switch (lines.Next()) {
    case LineReader::Status::End:
      return HexResult(LoadFailure::HexNoEndOfFile);
    case LineReader::Status::Error:
      return HexResult(LoadFailure::Unreadable, lines.Number());
    case LineReader::Status::TooLong:
      return HexResult(LoadFailure::HexBadRecord, lines.Number());
    case LineReader::Status::Line:
      break;
  }
  switch (ParseRecord(lines.Text(), lines.Length(), record)) {
    case Parsed::Bad:
      return HexResult(LoadFailure::HexBadRecord, lines.Number());
    case Parsed::WrongChecksum:
      return HexResult(LoadFailure::HexRecordChecksum, lines.Number());
    case Parsed::Ok:
      break;
  }
  return HexResult(LoadFailure::None);
}

}  // namespace

std::uint32_t ParseHexDigits(const char* text, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      break;  // also stops at the terminating NUL of a short text
    }
    value = (value << 4) | digit;
  }
  return value;
}

LoadResult ReadHexImage(const std::filesystem::path& path, ImageBuffer& buffer, ImageSlot& slot) {
  std::ifstream in;
  std::uintmax_t fileSize = 0;
  LoadResult opened = OpenImageFile(path, in, fileSize);
  opened.format = ImageFormat::IntelHex;
  if (!opened) return opened;
  if (fileSize > kMaxHexFileSize) {
    LoadResult result = HexResult(LoadFailure::HexFileTooBig);
    result.size = fileSize;
    return result;
  }
  LineReader lines(in);

  // First pass: the address range, from every record up to the end-of-file
  // record. A line that is no record stops it; record checksums are judged
  // by the second pass, so that a span over 128 KB is told as such first,
  // whatever else is wrong with the file.
  std::uint32_t offset = 0;
  bool firstData = true;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t lastLen = 0;
  bool endOfFile = false;
  // The first line that holds a CR before its end: the lines of a file that
  // ends them with a CR alone, read as one.
  std::uint32_t crLine = 0;
  for (Record record; !endOfFile;) {
    const LineReader::Status status = lines.Next();
    if (status == LineReader::Status::End) break;
    if (status == LineReader::Status::Error)
      return HexResult(LoadFailure::Unreadable, lines.Number());
    if (status == LineReader::Status::TooLong ||
        ParseRecord(lines.Text(), lines.Length(), record) == Parsed::Bad)
      return HexResult(LoadFailure::HexBadRecord, lines.Number());
    if (lines.InnerCr() && crLine == 0) crLine = lines.Number();
    if (record.type == kData) {
      const std::uint32_t absolute = record.address + offset;
      if (firstData) {
        low = high = absolute;
        lastLen = record.count;
        firstData = false;
      } else {
        if (absolute < low) low = absolute;
        if (absolute > high) {
          high = absolute;
          lastLen = record.count;
        }
      }
    } else if (record.type == kEndOfFile) {
      endOfFile = true;
    } else {
      ApplyExtendedAddress(lines.Text(), record, offset);
    }
  }
  // Measured to the end of the data record with the highest start address.
  const std::uint32_t size = high + lastLen - low;
  if (size > kImageBufferSize) {
    LoadResult result = HexResult(LoadFailure::TooBig);
    result.size = size;
    return result;
  }
  // A file whose records end in a CR alone hides its end-of-file record in
  // what reads as one line: its lines are not records, and it does have an
  // end record.
  if (!endOfFile)
    return crLine != 0 ? HexResult(LoadFailure::HexBadRecord, crLine)
                       : HexResult(LoadFailure::HexNoEndOfFile);

  // Second pass: the data, in file order, so that where records overlap the
  // later one's bytes stand; gaps read as 0x00. The file is checked again in
  // case it changed since the first pass.
  buffer.fill(0x00);
  lines.Rewind();
  offset = 0;
  for (Record record;;) {
    if (LoadResult read = NextRecord(lines, record); !read) return read;
    if (record.type == kData) {
      const std::uint32_t relative = record.address + offset - low;
      if (relative >= kImageBufferSize || relative + record.count > kImageBufferSize)
        return HexResult(LoadFailure::HexOutsideImage, lines.Number());
      for (std::uint32_t i = 0; i < record.count; ++i)
        buffer[relative + i] =
            static_cast<std::uint8_t>(ParseHexDigits(lines.Text() + kDataPos + 2 * i, 2));
    } else if (record.type == kEndOfFile) {
      break;
    } else {
      ApplyExtendedAddress(lines.Text(), record, offset);
    }
  }
  slot.fromHex = 1;
  slot.startAddress = low;
  slot.size = size;
  return HexResult(LoadFailure::None);
}

}  // namespace halvix
