#include "image/ImageLoader.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>

#include "image/HexReader.h"
#include "ui/Texts.h"

namespace fs = std::filesystem;

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01, the two file-time epochs.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

bool HasHexExtension(const fs::path& path) {
  // The extension is taken from the whole path text, so a dot in a folder name
  // makes the "extension" a path fragment and the file is read raw.
  const std::string text = path.string();
  const std::size_t dot = text.rfind('.');
  const std::string extension = dot == std::string::npos ? text : text.substr(dot + 1);
  if (extension.size() != 3) return false;
  const char* hex = "hex";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != hex[i]) return false;
  }
  return true;
}

bool LoadRaw(const fs::path& path, Region region, ImageBuffer& buffer, ImageSlot& slot,
             std::uint32_t dataFlashBase,
             const std::function<void(const std::string&)>& showMessage) {
  std::error_code ec;
  // Only a plain file can be an image; a folder or a device would open but
  // never read as one.
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::uintmax_t fileSize = fs::file_size(path, ec);
  if (ec) return false;

  slot.fromHex = 0;
  slot.startAddress = region == Region::Aprom ? 0 : dataFlashBase;
  // A file too large for 32 bits must still read as too big, not as its low
  // half.
  slot.size = fileSize > std::numeric_limits<std::uint32_t>::max()
                  ? std::numeric_limits<std::uint32_t>::max()
                  : static_cast<std::uint32_t>(fileSize);
  if (slot.size > kImageBufferSize) {
    showMessage(txt::FileTooBig);
    return false;
  }
  in.read(reinterpret_cast<char*>(buffer.data()), kImageBufferSize);
  const auto bytesRead = static_cast<std::uint32_t>(in.gcount());
  if (in.bad() || bytesRead != slot.size) return false;
  slot.checksum = ImageChecksum(buffer.data(), bytesRead);
  return true;
}

}  // namespace

bool FindFileTime(const fs::path& path, FileTime& time) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return false;
  const auto sinceUnixEpoch = std::chrono::duration_cast<Ticks>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  const std::int64_t ticks = sinceUnixEpoch.count() + kTicksFrom1601To1970;
  const auto value = ticks < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ticks);
  time.low = static_cast<std::uint32_t>(value);
  time.high = static_cast<std::uint32_t>(value >> 32);
  return true;
}

bool IsExistingFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool LoadImageFile(const fs::path& path, Region region, ImageBuffer& buffer, ImageSlot& slot,
                   std::uint32_t dataFlashBase,
                   const std::function<void(const std::string&)>& showMessage) {
  // Callers only load files they have just found; should the file vanish in
  // between, a zero time makes the next activation check see a change.
  if (!FindFileTime(path, slot.fileTime)) slot.fileTime = FileTime{};

  if (HasHexExtension(path)) {
    const bool read = ReadHexImage(path, buffer, slot, showMessage);
    if (slot.size > kImageBufferSize) {
      showMessage(txt::FileTooBig);
      return false;
    }
    if (!read) return false;
    slot.checksum = ImageChecksum(buffer.data(), slot.size);
    return true;
  }
  return LoadRaw(path, region, buffer, slot, dataFlashBase, showMessage);
}
