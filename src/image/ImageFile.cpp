/*
 * Opens an image file for reading after checking what is at the path, and turns system errors into
 * load failures. OpenImageFile looks at the type first, then the size, then opens the stream, and
 * the first step that fails decides the result.
 */
#include "image/ImageFile.h"

#include <cerrno>
#include <system_error>

namespace halvix {

namespace fs = std::filesystem;

namespace {

LoadResult Failed(LoadFailure failure, std::error_code error = {}) {
  LoadResult result;
  result.failure = failure;
  result.error = error;
  return result;
}

LoadResult FromError(const std::error_code& error) {
  // A path that runs through a plain file, as in a.bin/b, leads nowhere and so counts as not
  // found.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
    return Failed(LoadFailure::NotFound, error);
  if (error == std::errc::too_many_symbolic_link_levels)
    return Failed(LoadFailure::SymlinkLoop, error);
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
    return Failed(LoadFailure::AccessDenied, error);
  return Failed(LoadFailure::Unreadable, error);
}

}  // namespace

LoadResult OpenImageFile(const fs::path& path, std::ifstream& in, std::uintmax_t& size) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before the error code, since a missing path is reported through the status type.
  if (status.type() == fs::file_type::not_found) return Failed(LoadFailure::NotFound, error);
  if (error) return FromError(error);
  if (fs::is_directory(status)) return Failed(LoadFailure::IsDirectory);
  if (!fs::is_regular_file(status)) return Failed(LoadFailure::NotAFile);
  size = fs::file_size(path, error);
  if (error) return FromError(error);
  // The stream gives no reason of its own; the system's error number of the
  // failed open tells a file we may not read from one that vanished.
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) {
    // Copied at once, before another library call can change errno.
    const int number = errno;
    return number == 0 ? Failed(LoadFailure::Unreadable)
                       : FromError(std::error_code(number, std::generic_category()));
  }
  return {};
}

}  // namespace halvix
