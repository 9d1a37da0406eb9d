#pragma once

#include <cstddef>
#include <cstdint>

namespace halvix {

// hidraw hands over the input report of a device without numbered reports as
// bare data, without the report ID byte, while the rest of the tool expects
// every report to begin with its ID (0 for such a device). Writes 0 and then
// the `n` bytes read into `out`, at most `capacity` bytes in all, and returns
// how many were written. A short report stays short (n + 1 bytes), so that the
// exchange can still tell a truncated answer from a whole one. Nothing read
// (n <= 0) or no room gives 0. `in` may overlap `out`, as when the bytes were
// read straight into out + 1.
std::size_t FrameInputReport(const std::uint8_t* in, int n, std::uint8_t* out,
                             std::size_t capacity);

}  // namespace halvix
