// Any file read as config.ini must read without fault; writing one key must
// make that key read back as written and leave every other key's value, and
// a refused write the whole file, as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "FuzzTempFile.h"
#include "settings/ProfileFile.h"

using namespace halvix;

namespace {

const std::array<std::pair<const char*, const char*>, 6> kNames{{
    {"SYS", "CHECKSUM"},
    {"PATH", "APROM"},
    {"0x01812000", "FLASH_SIZE"},
    {"0x01812000", "RAM_SIZE"},
    {"s", "k"},
    {"s", "K2"},
}};

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// A UTF-16 file, in either byte order: by its byte order mark, or without
// one by the ASCII character a settings file starts with.
bool IsUtf16(const std::string& bytes) {
  if (bytes.size() < 2) return false;
  if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) return true;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
  const auto asciiUnit = [](char ascii, char zero) {
    return zero == '\0' && ascii != '\0' && static_cast<unsigned char>(ascii) < 0x80;
  };
  return asciiUnit(bytes[0], bytes[1]) || asciiUnit(bytes[1], bytes[0]);
}

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTempFile file(".ini");
  FuzzedDataProvider input(data, size);
  const std::size_t target = input.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1);
  const std::string value = input.ConsumeRandomLengthString(400);
  const std::string content = input.ConsumeRemainingBytesAsString();
  const std::filesystem::path& path = file.Write(content.data(), content.size());

  std::array<std::string, kNames.size()> before;
  for (std::size_t i = 0; i < kNames.size(); ++i)
    before[i] = profile::GetString(path, kNames[i].first, kNames[i].second, "\x01");
  profile::ParseNumber(before[target]);

  const auto [section, key] = kNames[target];
  const bool utf16 = IsUtf16(content);
  // A NUL never goes into a UTF-8 file, nor is a line added to one holding
  // NULs: either could make the file read as UTF-16 afterwards.
  const bool nulInText =
      !utf16 && (value.find('\0') != std::string::npos || content.find('\0') != std::string::npos);
  const bool expectWritten =
      !HasLineBreak(value) && !(utf16 && content.size() % 2 != 0) && !nulInText;
  const bool written = profile::WriteString(path, section, key, value);
  if (written != expectWritten) std::abort();
  if (!written) {
    if (file.Read() != content) std::abort();
    return 0;
  }

  const std::string readBack = profile::GetString(path, section, key, "\x01");
  // In a UTF-16 file a value that is not valid UTF-8 is stored with
  // replacement characters; otherwise it reads back as written, cut to the
  // value length limit.
  if (!utf16 || IsAscii(value)) {
    if (value.compare(0, readBack.size(), readBack) != 0) std::abort();
    if (value.size() <= profile::kMaxValueLength && readBack != value) std::abort();
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const bool sameKey =
        std::string(kNames[i].first) == section && std::string(kNames[i].second) == key;
    if (!sameKey &&
        profile::GetString(path, kNames[i].first, kNames[i].second, "\x01") != before[i])
      std::abort();
  }
  return 0;
}
