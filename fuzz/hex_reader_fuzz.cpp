// Any byte sequence read as a HEX file must end in success or a clean
// failure, and a success must describe an image that fits its buffer.
#include <cstdlib>
#include <memory>

#include "FuzzTempFile.h"
#include "image/HexReader.h"
#include "image/ImageLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTempFile file(".hex");
  static const auto buffer = std::make_unique<ImageBuffer>();
  const std::filesystem::path& path = file.Write(data, size);

  ImageSlot slot;
  int messages = 0;
  const bool ok = ReadHexImage(path, *buffer, slot, [&](const std::string&) { ++messages; });
  if (messages > 1) std::abort();
  if (ok && (messages != 0 || slot.fromHex != 1 || slot.size > kImageBufferSize)) std::abort();

  // The loader adds the span check and the checksum on top of the reader.
  ImageSlot loaded;
  if (LoadImageFile(path, Region::Aprom, *buffer, loaded, 0, [](const std::string&) {})) {
    if (!ok || loaded.size != slot.size || loaded.startAddress != slot.startAddress ||
        loaded.checksum != ImageChecksum(buffer->data(), loaded.size))
      std::abort();
  }
  return 0;
}
