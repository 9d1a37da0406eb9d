#include "ports/FileNames.h"

#include "platform/win32/WinApi.h"

namespace halvix {

std::uintmax_t FileNameCount(const std::filesystem::path& path) {
  // The C runtime's file status counts one name for every file; the file's
  // own information has the real count.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known ? info.nNumberOfLinks : 0;
}

}  // namespace halvix
