#include "cli/System.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

#include "cli/Cancel.h"
#include "platform/win32/ProgramFile.h"
#include "platform/win32/Utf.h"
#include "platform/win32/Win32HidPort.h"
#include "platform/win32/WinApi.h"
#include "ports/PathText.h"
//
#include <shellapi.h>

namespace halvix::sys {

namespace {

std::atomic<bool> g_terminal{false};

BOOL WINAPI TakeStopRequest(DWORD type) {
  const char* name = type == CTRL_C_EVENT       ? "Ctrl-C"
                     : type == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                                : "closing the console";
  if (!cancel::Deliver(name)) return FALSE;  // the system's own handler ends the process
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The process ends as soon as this returns: the few seconds the system
    // allows go to the run's clean end (Disconnect, the chip's state), which
    // exits the process itself.
    Sleep(4500);
  }
  return TRUE;
}

// The C library's name for a system error code, for the messages that the
// other systems word the same way.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    default:  // ERROR_ACCESS_DENIED and whatever else refuses the file
      return EACCES;
  }
}

UINT g_consoleCodePage = 0;

void RestoreConsoleCodePage() {
  SetConsoleOutputCP(g_consoleCodePage);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  // argv holds the code page's idea of the command line; a file name with
  // letters outside it would arrive as question marks.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  // The messages are UTF-8, as the file names in them; the console's own
  // code page comes back when the program ends.
  g_consoleCodePage = GetConsoleOutputCP();
  if (g_consoleCodePage != 0 && g_consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    std::atexit(RestoreConsoleCodePage);
  // The live progress lines move the cursor with control sequences, which a
  // console understands only when asked to; where it cannot be, stderr is
  // treated as no terminal and gets plain lines.
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  g_terminal = err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) != 0 &&
               SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool StderrIsTerminal() {
  // _isatty would also take the NUL device for one.
  return g_terminal.load();
}

std::filesystem::path ExecutablePath() {
  return ProgramFile();
}

std::unique_ptr<HidPort> MakeUsbPort() {
  return std::make_unique<Win32HidPort>();
}

std::string LastOpenError(HidPort& usb) {
  return static_cast<Win32HidPort&>(usb).LastOpenError();
}

ScratchFile::~ScratchFile() {
  if (m_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(m_path, ignored);
}

bool ScratchFile::Create(const std::string& name, const std::string& content, std::string& error) {
  // Another program could not open a file that deletes itself on close, so
  // this one is removed by the destructor; only a killed process leaves it
  // in the temporary folder.
  std::error_code failed;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
  if (failed) {
    error = failed.message();
    return false;
  }
  // A name no other file has: one a killed run left behind may carry the
  // same process number.
  static std::atomic<unsigned> serial{0};
  std::filesystem::path path;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    path =
        folder / (std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) +
                  "-" + std::to_string(serial++) + "-" + name);
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
  }
  m_path = path;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0 &&
      written == content.size();
  if (!ok) error = std::system_category().message(static_cast<int>(GetLastError()));
  CloseHandle(file);
  return ok;
}

int OpenOutput(const std::string& path, bool append) {
  const int mode = append ? _O_RDWR | _O_CREAT | _O_APPEND : _O_WRONLY | _O_CREAT | _O_TRUNC;
  return ::_wopen(PathFromUtf8(path).c_str(), mode | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool IsRegularFile(int fd) {
  struct _stat64 status {};
  return ::_fstat64(fd, &status) == 0 && (status.st_mode & _S_IFREG) != 0;
}

std::filesystem::path StandardStreamPath(int) {
  return {};
}

long WriteSome(int fd, const char* data, std::size_t size) {
  const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
  return ::_write(fd, data, chunk);
}

bool Close(int fd) {
  return ::_close(fd) == 0;
}

bool LastByte(int fd, char& byte) {
  struct _stat64 status {};
  if (::_fstat64(fd, &status) != 0 || status.st_size == 0 || (status.st_mode & _S_IFREG) == 0)
    return false;
  const bool read =
      ::_lseeki64(fd, status.st_size - 1, SEEK_SET) >= 0 && ::_read(fd, &byte, 1) == 1;
  ::_lseeki64(fd, 0, SEEK_END);
  return read;
}

bool SyncData(int fd) {
  return ::_commit(fd) == 0;
}

bool CanWrite(const std::string& path, bool isFolder) {
  // Neither a folder's read-only flag nor _waccess says what the folder's
  // permissions allow, and a file's name may even stand where the folder
  // should: the one sure answer is a file made there. It is made hidden,
  // under a name no file has, and goes when its handle closes, even when the
  // process is killed.
  const std::filesystem::path place = PathFromUtf8(path);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!isFolder) {
    // Opened for writing, changed in nothing: its permissions, its read-only
    // flag and another program holding it all count.
    file = CreateFileW(place.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
      const std::wstring name = L".halvix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount64()) + L"-" +
                                std::to_wstring(serial++) + L".tmp";
      file = CreateFileW(
          (place / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return false;
  }
  CloseHandle(file);
  return true;
}

std::tm UtcTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_s(&utc, &seconds);
  return utc;
}

void WatchStopRequests() {
  SetConsoleCtrlHandler(TakeStopRequest, TRUE);
}

}  // namespace halvix::sys
