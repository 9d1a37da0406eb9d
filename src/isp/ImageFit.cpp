// The checks an image passes before it is sent.
#include "isp/ImageFit.h"

#include <algorithm>

namespace halvix {

namespace {

constexpr std::uint32_t kChecksumReserve = 8;

}  // namespace

std::uint32_t ApromAvailable(std::uint32_t apromSize, bool saveChecksum) {
  const std::uint32_t reserve = saveChecksum ? kChecksumReserve : 0;
  // A chip without the room for the reserve has no room for an image either.
  return apromSize > reserve ? apromSize - reserve : 0;
}

ImageFit CheckImageFit(bool fileExists, const ImageSlot& slot, std::uint32_t apromSize,
                       bool saveChecksum) {
  if (!fileExists || slot.size == 0) return ImageFit::NoImage;
  const std::uint32_t available = ApromAvailable(apromSize, saveChecksum);
  // The buffer never holds more than 128 KB, whatever the chip's APROM.
  if (slot.size > available || slot.size > kImageBufferSize) return ImageFit::TooBig;
  // Summed wide: an image placed near the top of the address space must not
  // wrap around and pass as fitting.
  if (std::uint64_t{slot.startAddress} + slot.size > available) return ImageFit::PastEnd;
  return ImageFit::Fits;
}

std::shared_ptr<const ImageSnapshot> MakeImageSnapshot(const ImageBuffer& buffer,
                                                       const ImageSlot& slot, bool saveChecksum) {
  auto snapshot = std::make_shared<ImageSnapshot>();
  const std::uint32_t size = std::min(slot.size, kImageBufferSize);
  snapshot->bytes.assign(buffer.begin(), buffer.begin() + size);
  snapshot->startAddress = slot.startAddress;
  snapshot->checksum = slot.checksum;
  snapshot->saveChecksum = saveChecksum;
  return snapshot;
}

}  // namespace halvix
