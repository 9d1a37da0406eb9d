#pragma once

// What halvix-cli needs of the operating system beyond the core's ports:
// the console, the program's own file, the USB boards, the files it writes
// and the requests to stop. One implementation per system, in posix/ and
// win32/ beside this file; everything else in this folder is shared.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ports/HidPort.h"

namespace halvix::sys {

// The arguments after the program's name, in UTF-8 (as the core keeps file
// names) whatever the system's code page.
std::vector<std::string> Arguments(int argc, char** argv);

// Called first in main. A closed output (a pipe into 'head', a closed
// terminal) must never end a run: a write to it just fails. On a console
// that needs it, the progress lines' control sequences are switched on.
void PrepareConsole();

// Whether stderr is a terminal, where progress lines are redrawn in place.
bool StderrIsTerminal();

std::filesystem::path ExecutablePath();

// The USB boards of this system, and why the last Open of one failed (empty
// when it did not).
std::unique_ptr<HidPort> MakeUsbPort();
std::string LastOpenError(HidPort& usb);

// A file that holds `content` for as long as the object lives and is gone
// afterwards.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // False, with the system's reason in `error`, when it cannot be made.
  bool Create(const std::string& name, const std::string& content, std::string& error);
  const std::filesystem::path& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::filesystem::path m_path;
};

// Opens a file the tool writes, as bytes (no line end translation) and not
// inherited by any other program: emptied, or appended to (which never waits
// to open, as a FIFO without a reader would). -1 with errno set when that
// fails.
int OpenOutput(const std::string& path, bool append);
// Whether `fd` is a regular file: the only kind a record may be kept in, as
// only its writes end in bounded time and stay where they were written.
bool IsRegularFile(int fd);
// A name under which the file behind the standard output (1) or error (2)
// can be compared with others; empty where the system has none.
std::filesystem::path StandardStreamPath(int fd);
// Writes up to `size` bytes: how many it wrote, or -1 with errno set. Never
// fails for an interrupting signal.
long WriteSome(int fd, const char* data, std::size_t size);
// Closes `fd`; false with errno set when the file system reports a failed
// write only now.
bool Close(int fd);
// The last byte of a regular file; false when it is empty or not a file.
bool LastByte(int fd, char& byte);
// Puts what was written to `fd` on the disk; false with errno set when the
// disk reports an error (a file system that cannot sync is no error).
bool SyncData(int fd);
// Whether `path` (a file, or the folder a new file would go in) can be
// written; false with errno set.
bool CanWrite(const std::string& path, bool isFolder);

std::tm UtcTime(std::time_t seconds);

// Starts taking the user's requests to stop (Ctrl-C and its kin) and hands
// each to cancel::Deliver. Called before any other thread starts.
void WatchStopRequests();

}  // namespace halvix::sys
