#include "cli/System.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "cli/Cancel.h"
#include "platform/hidapi/HidapiPort.h"

namespace halvix::sys {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* SignalText(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

void TakeSignals() {
  const sigset_t set = StopSignals();
  for (;;) {
    int received = 0;
    if (sigwait(&set, &received) != 0) continue;
    // True means the request was taken and the thread waits for the next signal. Otherwise the
    // default action is restored and the signal raised again, so the parent process sees a death
    // by that signal, not an ordinary exit.
    if (cancel::Deliver(SignalText(received))) continue;
    ::signal(received, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, received);
    // This thread inherited the block, under which the raised signal would only stay pending.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(received);
    ::_exit(128 + received);  // only if the signal did not end the process
  }
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and starting at argv + 1 would pass the end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {
  ::signal(SIGPIPE, SIG_IGN);
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

std::filesystem::path ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::unique_ptr<HidPort> MakeUsbPort() {
  return std::make_unique<HidapiPort>();
}

std::string LastOpenError(HidPort& usb) {
  // The cast is unchecked, so usb must be a HidapiPort, as MakeUsbPort makes.
  return static_cast<HidapiPort&>(usb).LastOpenError();
}

ScratchFile::~ScratchFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ScratchFile::Create(const std::string& name, const std::string& content, std::string& error) {
  // Memory that lives exactly as long as the process: nothing is left
  // behind, whatever ends the run.
  m_fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (m_fd < 0 ||
      ::write(m_fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    error = std::generic_category().message(errno);
    return false;
  }
  // Descriptor 5 gives /proc/self/fd/5, a path that works only while m_fd stays open.
  m_path = "/proc/self/fd/" + std::to_string(m_fd);
  return true;
}

int OpenOutput(const std::string& path, bool append) {
  const int mode = append ? O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK : O_WRONLY | O_CREAT | O_TRUNC;
  return ::open(path.c_str(), mode | O_CLOEXEC, append ? 0644 : 0666);
}

bool IsRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

std::filesystem::path StandardStreamPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

long WriteSome(int fd, const char* data, std::size_t size) {
  // Only an interrupted call is repeated; a short count goes back to the caller, who must write
  // the rest.
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  return static_cast<long>(written);
}

bool Close(int fd) {
  return ::close(fd) == 0;
}

bool LastByte(int fd, char& byte) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size == 0 || !S_ISREG(status.st_mode)) return false;
  // pread leaves the file position where it was.
  return ::pread(fd, &byte, 1, status.st_size - 1) == 1;
}

bool SyncData(int fd) {
  // EINVAL and EROFS mean the descriptor does not support syncing, which counts as success.
  return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool CanWrite(const std::string& path, bool isFolder) {
  // Creating a file in a folder takes search permission as well as write permission.
  return ::access(path.c_str(), isFolder ? W_OK | X_OK : W_OK) == 0;
}

std::tm UtcTime(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return utc;
}

void WatchStopRequests() {
  // Blocked here, before any other thread starts, so that every thread
  // inherits it and only the one below ever takes them.
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(TakeSignals).detach();
}

}  // namespace halvix::sys
