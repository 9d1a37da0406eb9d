#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "image/ImageSlot.h"
#include "image/LoadResult.h"

namespace halvix {

// The largest HEX file the reader opens. A full 128 KB image written as one
// data byte per record with CR LF line ends (the most wasteful way a tool
// writes one) takes under 2 MB; 64 MB leaves room for any real file while a
// file of gigabytes is refused before a byte of it is read.
inline constexpr std::uintmax_t kMaxHexFileSize = std::uintmax_t{64} << 20;

// The longest record: ':', 8 header digits, 255 data bytes of 2 digits each
// and 2 checksum digits. A longer line (its line end aside) is not a record.
inline constexpr std::size_t kMaxRecordLength = 1 + 8 + 2 * 255 + 2;

// Reads the `count` characters at `text` (2 or 4; fewer when the text ends
// first) as a hexadecimal number, stopping at the first non-digit.
std::uint32_t ParseHexDigits(const char* text, std::size_t count);

// Reads an Intel HEX file into a region's buffer and, when it succeeds, sets
// the slot's fromHex, startAddress and size. The file is read line by line,
// never more than one record's length at a time, and in two passes: the
// first checks every record up to the end-of-file record and finds the
// address range, the second places the data. A failure leaves the slot alone
// and the buffer in any state.
LoadResult ReadHexImage(const std::filesystem::path& path, ImageBuffer& buffer, ImageSlot& slot);

}  // namespace halvix
