/*
 * Counts a file's hard links, giving 0 when the count cannot be read.
 */
#include "ports/FileNames.h"

#include <system_error>

namespace halvix {

std::uintmax_t FileNameCount(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t count = std::filesystem::hard_link_count(path, ec);
  return ec ? 0 : count;
}

}  // namespace halvix
