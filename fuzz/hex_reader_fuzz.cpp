// Any byte sequence read as a HEX file must end in success or a clean
// failure, a success must describe an image that fits its buffer, and a
// failure must leave nothing behind that could be sent.
#include <cstdlib>
#include <memory>

#include "FuzzTempFile.h"
#include "image/HexReader.h"
#include "image/ImageLoader.h"

using namespace halvix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTempFile file(".hex");
  static const auto buffer = std::make_unique<ImageBuffer>();
  const std::filesystem::path& path = file.Write(data, size);

  ImageSlot slot;
  const LoadResult read = ReadHexImage(path, *buffer, slot);
  if (read.format != ImageFormat::IntelHex) std::abort();
  if (read && (slot.fromHex != 1 || slot.size > kImageBufferSize)) std::abort();
  if (!read && (slot.fromHex != 0 || slot.size != 0)) std::abort();
  // A failure of one record names the line it is on; no line is longer than
  // a record, so there can be no more lines than bytes.
  const bool ofOneLine = read.failure == LoadFailure::HexBadRecord ||
                         read.failure == LoadFailure::HexRecordChecksum ||
                         read.failure == LoadFailure::HexOutsideImage;
  if (ofOneLine && (read.line == 0 || read.line > size)) std::abort();

  // The loader adds the checksum on top of the reader, and empties the slot
  // when the reader fails.
  ImageSlot loaded;
  loaded.size = 1;
  loaded.checksum = 1;
  const LoadResult load = LoadImageFile(path, Region::Aprom, *buffer, loaded, 0);
  if (load.failure != read.failure || load.line != read.line) std::abort();
  if (load) {
    if (loaded.size != slot.size || loaded.startAddress != slot.startAddress ||
        loaded.checksum != ImageChecksum(buffer->data(), loaded.size))
      std::abort();
  } else if (loaded.size != 0 || loaded.checksum != 0 || loaded.fromHex != 0) {
    std::abort();
  }
  return 0;
}
