#pragma once

// halvix-cli run as a child process, as a user or a script runs it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"

namespace halvix {

using halvix::TempDir;

inline const std::string kCli = HALVIX_CLI;

// A running halvix-cli with its standard output and error on one pipe (or on
// a terminal), so that tests can read, close and signal as a user would.
// `setup` runs in the child just before the program starts (limits, other
// standard streams).
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, bool terminal = false,
                 const std::function<void()>& setup = {}) {
    std::vector<char*> argv;
    std::vector<std::string> all = {kCli};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (terminal) {
      m_pid = forkpty(&m_fd, nullptr, nullptr, nullptr);
      if (m_pid == 0) {
        execv(kCli.c_str(), argv.data());
        _exit(127);
      }
      return;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      dup2(pipeFds[1], STDERR_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      if (setup) setup();
      execv(kCli.c_str(), argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    m_fd = pipeFds[0];
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait();
    }
    CloseOutput();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int signal) { kill(m_pid, signal); }
  // Reads until `text` has appeared or the output ends.
  bool ReadUntil(const std::string& text) {
    while (m_out.find(text) == std::string::npos)
      if (!ReadSome()) return false;
    return true;
  }
  const std::string& ReadAll() {
    while (ReadSome()) {
    }
    return m_out;
  }
  const std::string& Output() const { return m_out; }
  void CloseOutput() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // The raw wait status, or nothing when the child is still running after
  // `ms`.
  std::optional<int> WaitFor(int ms) {
    for (int waited = 0; m_pid > 0 && waited < ms; waited += 10) {
      if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      usleep(10000);
    }
    if (m_pid > 0) return std::nullopt;
    return m_status;
  }
  // The raw wait status.
  int Wait() {
    if (m_pid <= 0) return m_status;
    while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return m_status;
  }

 private:
  bool ReadSome() {
    if (m_fd < 0) return false;
    char buffer[4096];
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;  // a terminal reports its end with EIO
    m_out.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  int m_status = -1;
  std::string m_out;
};

struct Result {
  int status = -1;  // the exit status; -1 when killed by a signal
  std::string out;
};

inline Result RunCli(const std::vector<std::string>& args) {
  Child child(args);
  Result r;
  r.out = child.ReadAll();
  const int raw = child.Wait();
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

inline std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

inline std::string Image(const TempDir& dir, const std::string& name, std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(11);
  for (auto& b : bytes) b = static_cast<char>(random());
  return dir.Write(name, bytes).string();
}

}  // namespace halvix
