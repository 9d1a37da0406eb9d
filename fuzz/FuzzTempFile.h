/*
 * Gives fuzz targets a real path for code that takes files: Write replaces the contents, Read
 * fetches them back for comparison.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace halvix {

// One scratch file per fuzzing process, rewritten for every input and removed
// when the process ends normally.
class FuzzTempFile {
 public:
  explicit FuzzTempFile(const std::string& extension) {
    // Random numbers keep parallel processes off each other's file; the constructor creates
    // nothing on disk.
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("halvix-fuzz-" + std::to_string(random()) + std::to_string(random()) + extension);
  }
  ~FuzzTempFile() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
  }
  FuzzTempFile(const FuzzTempFile&) = delete;
  FuzzTempFile& operator=(const FuzzTempFile&) = delete;

  const std::filesystem::path& Write(const void* data, std::size_t size) {
    // The temporary stream closes when this statement ends, so the bytes are flushed before the
    // caller opens the path.
    std::ofstream(m_path, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return m_path;
  }
  std::string Read() const {
    std::ifstream in(m_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace halvix
