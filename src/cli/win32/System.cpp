#include "cli/System.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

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

// How long the run's clean end (Disconnect, the chip's state, the records)
// may hold back the end the system asked for: it allows about five seconds.
constexpr DWORD kCleanEndMs = 4500;

// ---- what the program changes of the console, and the program's end

// The console is the shell's as well: its output code page and its output
// mode are given back however the program ends (its return after a result
// or an error, the request that ends it at once, an exception nobody
// caught, a crash). Written before any other thread starts.
UINT g_savedCodePage = 0;       // 0: not changed
HANDLE g_modeHandle = nullptr;  // whose mode was changed
DWORD g_savedMode = 0;
std::atomic<bool> g_consoleChanged{false};

void RestoreConsole() {
  if (!g_consoleChanged.exchange(false)) return;
  if (g_savedCodePage != 0) SetConsoleOutputCP(g_savedCodePage);
  if (g_modeHandle != nullptr) SetConsoleMode(g_modeHandle, g_savedMode);
}

// Set as the program ends, once its results and records are out: what holds
// the system's end of the process back waits for it.
HANDLE EndedEvent() {
  static const HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return ended;
}

void AtProgramEnd() {
  RestoreConsole();
  SetEvent(EndedEvent());
}

LONG WINAPI RestoreConsoleOnCrash(EXCEPTION_POINTERS*) {
  RestoreConsole();
  return EXCEPTION_CONTINUE_SEARCH;
}

void WaitForProgramEnd() {
  WaitForSingleObject(EndedEvent(), kCleanEndMs);
}

// ---- the requests to stop

// Log-off and shutdown end the process soon whatever it does: the boards
// in progress are called off at once, and the system is held back until
// they got Disconnect and their records are written, or the time it allows
// is nearly up.
void EndOfSession() {
  cancel::DeliverFinal("log-off or shutdown");
  WaitForProgramEnd();
}

BOOL WINAPI TakeStopRequest(DWORD type) {
  if (type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Only where no window of the program's is there to hear of it first.
    EndOfSession();
    return TRUE;
  }
  const char* name = type == CTRL_C_EVENT       ? "Ctrl-C"
                     : type == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                                : "closing the console";
  if (!cancel::Deliver(name)) {
    // The system's own handler ends the process at once, past the C
    // library's end: the console is given back here.
    RestoreConsole();
    return FALSE;
  }
  // The process ends as soon as this returns: the run's clean end, which
  // ends the process itself, is waited for.
  if (type == CTRL_CLOSE_EVENT) WaitForProgramEnd();
  return TRUE;
}

// A console program that uses windows (user32) hears of log-off and shutdown
// only through a top-level window (a message-only one gets no broadcasts):
// a hidden one on a thread of its own.
constexpr wchar_t kSessionWindowClass[] = L"HalvixCliSession";

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end; the run stops when it does
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns.
      if (wParam) EndOfSession();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void WatchSessionEnd() {
  std::thread([] {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = SessionWindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kSessionWindowClass;
    if (!RegisterClassExW(&windowClass)) return;
    if (!CreateWindowExW(0, kSessionWindowClass, L"halvix-cli", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                         nullptr, module, nullptr))
      return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }).detach();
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
  // Before anything is changed, so that every way out gives it back.
  std::atexit(AtProgramEnd);
  std::set_terminate([] {
    RestoreConsole();
    std::abort();
  });
  SetUnhandledExceptionFilter(RestoreConsoleOnCrash);
  // The messages are UTF-8, as the file names in them.
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    g_savedCodePage = codePage;
  // The live progress lines move the cursor with control sequences, which a
  // console understands only when asked to; where it cannot be, stderr is
  // treated as no terminal and gets plain lines.
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err != INVALID_HANDLE_VALUE && err != nullptr && GetConsoleMode(err, &mode) != 0) {
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      g_terminal = true;
    } else if (SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      g_terminal = true;
      g_modeHandle = err;
      g_savedMode = mode;
    }
  }
  g_consoleChanged = g_savedCodePage != 0 || g_modeHandle != nullptr;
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
  WatchSessionEnd();
}

}  // namespace halvix::sys
