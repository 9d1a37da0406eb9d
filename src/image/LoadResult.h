#pragma once

#include <cstdint>
#include <system_error>

namespace halvix {

enum class ImageFormat { Raw, IntelHex };

// Why an image file did not load. Callers choose their own words from this;
// none of them has to guess from a message text.
enum class LoadFailure {
  None,
  NotFound,           // nothing at the path
  IsDirectory,        //
  NotAFile,           // a device, pipe or socket: it could feed bytes for ever
  SymlinkLoop,        // too many levels of symbolic links
  AccessDenied,       //
  Unreadable,         // any other error opening or reading; `error` says which
  TooBig,             // the image is over 128 KB; `size` is its size
  HexFileTooBig,      // the HEX file is over kMaxHexFileSize; `size` is the file's
  HexBadRecord,       // line `line` cannot be a record
  HexRecordChecksum,  // the checksum of the record at line `line` is wrong
  HexNoEndOfFile,     // the file ends without an end-of-file record
  HexOutsideImage,    // the data record at line `line` lies outside the 128 KB
                      // from the lowest address
};

struct LoadResult {
  LoadFailure failure = LoadFailure::None;
  ImageFormat format = ImageFormat::Raw;
  std::uint32_t line = 0;  // from 1, for failures of one HEX record
  std::uint64_t size = 0;  // for the "too big" failures
  std::error_code error;   // for Unreadable, when the system gave a reason

  explicit operator bool() const { return failure == LoadFailure::None; }
};

}  // namespace halvix
