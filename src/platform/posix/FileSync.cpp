/*
 * Flushes a file's written data to disk through a short-lived descriptor, repeating fsync when a
 * signal interrupts it.
 */
#include "ports/FileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace halvix {

bool SyncFileToDisk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

}  // namespace halvix
