#include "image/ImageLoader.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "image/HexReader.h"
#include "image/ImageFile.h"

namespace halvix {

namespace fs = std::filesystem;

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01, the two file-time epochs.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

bool HasHexExtension(const fs::path& path) {
  // The extension is taken from the whole path text, so a dot in a folder name
  // makes the "extension" a path fragment and the file is read raw. The
  // system's own text is read, in whatever characters it has.
  const fs::path::string_type& text = path.native();
  const std::size_t dot = text.rfind('.');
  if (dot == fs::path::string_type::npos ? text.size() != 3 : text.size() - dot - 1 != 3)
    return false;
  const std::size_t start = dot == fs::path::string_type::npos ? 0 : dot + 1;
  const char* hex = "hex";
  for (std::size_t i = 0; i < 3; ++i) {
    auto c = text[start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<fs::path::value_type>(c - 'A' + 'a');
    if (c != static_cast<fs::path::value_type>(hex[i])) return false;
  }
  return true;
}

LoadResult LoadRaw(const fs::path& path, Region region, ImageBuffer& buffer, ImageSlot& slot,
                   std::uint32_t dataFlashBase) {
  std::ifstream in;
  std::uintmax_t fileSize = 0;
  LoadResult result = OpenImageFile(path, in, fileSize);
  if (!result) return result;
  // Refused by its size before a byte is read, however large the file.
  if (fileSize > kImageBufferSize) {
    result.failure = LoadFailure::TooBig;
    result.size = fileSize;
    return result;
  }
  in.read(reinterpret_cast<char*>(buffer.data()), kImageBufferSize);
  const auto bytesRead = static_cast<std::uint32_t>(in.gcount());
  if (in.bad() || bytesRead != fileSize) {
    result.failure = LoadFailure::Unreadable;
    return result;
  }
  slot.fromHex = 0;
  slot.startAddress = region == Region::Aprom ? 0 : dataFlashBase;
  slot.size = bytesRead;
  slot.checksum = ImageChecksum(buffer.data(), bytesRead);
  return result;
}

}  // namespace

bool FindFileTime(const fs::path& path, FileTime& time) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return false;
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 15000
  // libc++ before 15 (emscripten's, for the page) has no file_clock::to_sys;
  // its file clock counts from the Unix epoch, as the system clock does.
  const auto sinceUnixEpoch = std::chrono::duration_cast<Ticks>(written.time_since_epoch());
#else
  const auto sinceUnixEpoch = std::chrono::duration_cast<Ticks>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
#endif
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

LoadResult LoadImageFile(const fs::path& path, Region region, ImageBuffer& buffer, ImageSlot& slot,
                         std::uint32_t dataFlashBase) {
  // Callers only load files they have just found; should the file vanish in
  // between, a zero time makes the next activation check see a change.
  if (!FindFileTime(path, slot.fileTime)) slot.fileTime = FileTime{};

  LoadResult result;
  if (HasHexExtension(path)) {
    result = ReadHexImage(path, buffer, slot);
    if (result) slot.checksum = ImageChecksum(buffer.data(), slot.size);
  } else {
    result = LoadRaw(path, region, buffer, slot, dataFlashBase);
  }
  if (!result) {
    // Whatever part of the file was read stays out of reach: an empty slot
    // is refused by Start and shown as no image.
    const FileTime time = slot.fileTime;
    slot = ImageSlot{};
    slot.fileTime = time;
  }
  return result;
}

}  // namespace halvix
