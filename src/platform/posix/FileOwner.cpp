/*
 * Gives the file `to` the user and group IDs of `from`, and leaves the system's error text in
 * `reason` when that fails.
 */
#include "ports/FileOwner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace halvix {

bool CopyFileOwner(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& reason) {
  struct stat source {};
  struct stat target {};
  if (::stat(from.c_str(), &source) != 0 || ::stat(to.c_str(), &target) != 0) {
    reason = std::generic_category().message(errno);
    return false;
  }
  // IDs that already match need no chown, a call that an unprivileged process may be refused.
  if (source.st_uid == target.st_uid && source.st_gid == target.st_gid) return true;
  if (::chown(to.c_str(), source.st_uid, source.st_gid) != 0) {
    reason = "its owner and group cannot be kept (" + std::generic_category().message(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace halvix
