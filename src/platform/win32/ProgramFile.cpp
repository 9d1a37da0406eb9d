/*
 * Asks Windows for the running executable's path in a 32768-character buffer, then trims it to the
 * length returned.
 */
#include "platform/win32/ProgramFile.h"

#include <string>

#include "platform/win32/WinApi.h"

namespace halvix {

std::filesystem::path ProgramFile() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return std::filesystem::path(path);
}

}  // namespace halvix
