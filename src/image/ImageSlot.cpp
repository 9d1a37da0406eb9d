#include "image/ImageSlot.h"

namespace halvix {

std::uint16_t ImageChecksum(const std::uint8_t* bytes, std::size_t length) {
  // Only the low 16 bits matter, so an unsigned accumulator that wraps is exact
  // for any length.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += bytes[i];
  return static_cast<std::uint16_t>(sum);
}

}  // namespace halvix
