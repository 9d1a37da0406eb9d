#include "image/HexReader.h"

#include <fstream>
#include <system_error>

#include "ui/Texts.h"

namespace {

// Record field positions within a line.
constexpr std::size_t kCountPos = 1;
constexpr std::size_t kAddressPos = 3;
constexpr std::size_t kTypePos = 7;
constexpr std::size_t kDataPos = 9;
constexpr std::size_t kHeaderLength = 9;       // ':' LL AAAA TT
constexpr std::size_t kExtendedLength = 13;    // header + 4-digit value
constexpr std::size_t kDataTrailerLength = 2;  // CC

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

// Splits one line into its header fields. False when the line is not a record
// or is too short for the fields its type needs; such a line ends the read, so
// nothing past the end of the line is ever looked at.
bool ParseRecord(const std::string& line, Record& record) {
  if (line.size() < kHeaderLength || line[0] != ':') return false;
  record.count = ParseHexDigits(line.data() + kCountPos, 2);
  record.address = ParseHexDigits(line.data() + kAddressPos, 4);
  record.type = ParseHexDigits(line.data() + kTypePos, 2);
  switch (record.type) {
    case kData:
      return line.size() >= kDataPos + 2 * std::size_t{record.count} + kDataTrailerLength;
    case kExtendedSegment:
    case kExtendedLinear:
      return line.size() >= kExtendedLength;
    default:
      return true;
  }
}

// Applies an extended address record; the new offset replaces the previous
// one whichever kind that was.
void ApplyExtendedAddress(const std::string& line, const Record& record, std::uint32_t& offset) {
  const std::uint32_t value = ParseHexDigits(line.data() + kDataPos, 4);
  if (record.type == kExtendedSegment) offset = value * 16u;
  if (record.type == kExtendedLinear) offset = value * 65536u;
}

bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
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

bool ReadHexImage(const std::filesystem::path& path, ImageBuffer& buffer, ImageSlot& slot,
                  const std::function<void(const std::string&)>& showMessage) {
  // Only a plain file can hold records; a device or pipe could feed one
  // endless line.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;

  // First pass: the address range, and proof that the file is complete.
  std::uint32_t offset = 0;
  bool firstData = true;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t lastLen = 0;
  bool endSeen = false;
  std::string line;
  Record record;
  while (!endSeen && ReadLine(in, line)) {
    if (!ParseRecord(line, record)) return false;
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
      endSeen = true;
    } else {
      ApplyExtendedAddress(line, record, offset);
    }
  }
  slot.fromHex = 1;
  slot.startAddress = low;
  slot.size = high + lastLen - low;
  if (!endSeen) return false;

  // Second pass: verify each data record and place its bytes.
  offset = 0;
  buffer.fill(0x00);
  in.clear();
  in.seekg(0);
  while (ReadLine(in, line)) {
    if (!ParseRecord(line, record)) return false;
    if (record.type == kData) {
      std::uint8_t sum = static_cast<std::uint8_t>(record.count + (record.address >> 8) +
                                                   (record.address & 0xFFu));
      const std::uint32_t relative = record.address + offset - low;
      if (relative >= kImageBufferSize || relative + record.count > kImageBufferSize) return false;
      for (std::uint32_t i = 0; i < record.count; ++i) {
        const auto byte =
            static_cast<std::uint8_t>(ParseHexDigits(line.data() + kDataPos + 2 * i, 2));
        sum = static_cast<std::uint8_t>(sum + byte);
        buffer[relative + i] = byte;
      }
      const std::uint32_t checksum = ParseHexDigits(line.data() + kDataPos + 2 * record.count, 2);
      if (checksum != static_cast<std::uint8_t>(0x100u - sum)) {
        showMessage(txt::HexChecksumError);
        return false;
      }
    } else if (record.type == kEndOfFile) {
      return true;
    } else {
      ApplyExtendedAddress(line, record, offset);
    }
  }
  return false;
}
