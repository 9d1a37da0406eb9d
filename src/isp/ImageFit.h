#pragma once

#include <cstdint>
#include <memory>

#include "image/ImageSlot.h"
#include "isp/Operations.h"

namespace halvix {

// Whether a loaded APROM image can be sent to the connected chip. The window's
// Start and the command line both ask this before a transfer, so that neither
// sends what the other would refuse.
enum class ImageFit {
  Fits,
  NoImage,  // no image file, or an empty one
  TooBig,   // larger than the APROM left to it, or than the image buffer
  PastEnd,  // starts so high that it would run past the APROM's end
};

// The bytes of the APROM an image may use: with the checksum option the last
// 8 bytes hold the stored size and checksum.
std::uint32_t ApromAvailable(std::uint32_t apromSize, bool saveChecksum);

// `fileExists`: the image's file is still there.
ImageFit CheckImageFit(bool fileExists, const ImageSlot& slot, std::uint32_t apromSize,
                       bool saveChecksum);

// The image as it is now, to hand to the worker: a file chosen or reloaded
// while it is sent changes nothing on its way to the chip.
std::shared_ptr<const ImageSnapshot> MakeImageSnapshot(const ImageBuffer& buffer,
                                                       const ImageSlot& slot, bool saveChecksum);

}  // namespace halvix
