#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvix {

inline constexpr std::uint32_t kImageBufferSize = 0x20000;  // 128 KB
using ImageBuffer = std::array<std::uint8_t, kImageBufferSize>;

enum class Region { Aprom = 0, DataFlash = 1 };

// Last-write time of an image's source file, as the platform's file time:
// 100 ns ticks, low half then high half.
struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Descriptor of one region's image.
struct ImageSlot {
  std::int32_t fromHex = 0;
  std::uint32_t startAddress = 0;
  std::uint32_t size = 0;  // at most the buffer's; 0 after a load that failed
  std::uint16_t checksum = 0;
  FileTime fileTime;
};

// The APROM slot, then the DataFlash slot.
struct ImageSet {
  ImageSlot aprom;
  ImageSlot dataFlash;
  ImageSlot& operator[](Region r) { return r == Region::Aprom ? aprom : dataFlash; }
  const ImageSlot& operator[](Region r) const { return r == Region::Aprom ? aprom : dataFlash; }
};

// Sum of the bytes modulo 65536.
std::uint16_t ImageChecksum(const std::uint8_t* bytes, std::size_t length);

}  // namespace halvix
