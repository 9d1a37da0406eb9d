#include "ports/FileSync.h"

#include "platform/win32/WinApi.h"

namespace halvix {

bool SyncFileToDisk(const std::filesystem::path& path) {
  // Windows writes a folder's entries through on its own, and a folder
  // cannot be opened for flushing without backup rights: nothing to do.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return flushed;
}

}  // namespace halvix
