/*
 * Puts the report ID in front of bare input data.
 */
#include "platform/hidapi/HidFraming.h"

#include <algorithm>
#include <cstring>

namespace halvix {

std::size_t FrameInputReport(const std::uint8_t* in, int n, std::uint8_t* out,
                             std::size_t capacity) {
  if (n <= 0 || capacity == 0) return 0;
  const std::size_t data = std::min(static_cast<std::size_t>(n), capacity - 1);
  std::memmove(out + 1, in, data);
  // Written after the move, or it could overwrite the first data byte.
  out[0] = 0;
  return data + 1;
}

}  // namespace halvix
