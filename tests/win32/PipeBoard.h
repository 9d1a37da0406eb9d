#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WinApi.h"
#include "sim/SimBoard.h"

namespace halvix {

// A stand-in for a HID device where none exists (under wine): a message-mode
// named pipe, whose near end the tool opens like a device, overlapped, and
// whose far end a test writes input reports to and reads output reports from,
// one message per report.
class PipeEnds {
 public:
  // `farInBuffer`: how many bytes the far end takes before a write from the
  // near end has to wait.
  explicit PipeEnds(DWORD farInBuffer = 4096) {
    static std::atomic<unsigned> counter{0};
    m_name = L"\\\\.\\pipe\\halvix-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++);
    m_far = CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                             farInBuffer, 0, nullptr);
    m_near = CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (m_near != INVALID_HANDLE_VALUE) SetNamedPipeHandleState(m_near, &mode, nullptr, nullptr);
    m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeEnds() {
    CloseFar();
    if (m_near != INVALID_HANDLE_VALUE) CloseHandle(m_near);
    CloseHandle(m_event);
  }
  PipeEnds(const PipeEnds&) = delete;
  PipeEnds& operator=(const PipeEnds&) = delete;

  bool Valid() const { return m_far != INVALID_HANDLE_VALUE && m_near != INVALID_HANDLE_VALUE; }
  // The near end, for the device under test, which then owns it.
  HANDLE TakeNear() {
    HANDLE nearEnd = m_near;
    m_near = INVALID_HANDLE_VALUE;
    return nearEnd;
  }
  void CloseFar() {
    if (m_far == INVALID_HANDLE_VALUE) return;
    CancelIoEx(m_far, nullptr);
    CloseHandle(m_far);
    m_far = INVALID_HANDLE_VALUE;
  }

  // Sends one input report from the far end.
  bool Send(const std::vector<std::uint8_t>& report) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_event;
    ResetEvent(m_event);
    DWORD done = 0;
    if (!WriteFile(m_far, report.data(), static_cast<DWORD>(report.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;
    return GetOverlappedResult(m_far, &overlapped, &done, TRUE) && done == report.size();
  }

  // Takes one output report at the far end; empty when none came within
  // `timeoutMs` or when `stop` was signalled.
  std::vector<std::uint8_t> Receive(int timeoutMs, HANDLE stop = nullptr) {
    std::vector<std::uint8_t> report(4096);
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_event;
    ResetEvent(m_event);
    DWORD got = 0;
    if (!ReadFile(m_far, report.data(), static_cast<DWORD>(report.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      return {};
    const HANDLE events[2] = {m_event, stop ? stop : m_event};
    const DWORD wait =
        WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, static_cast<DWORD>(timeoutMs));
    if (wait != WAIT_OBJECT_0) CancelIoEx(m_far, &overlapped);
    // A report that came just as the wait ended is kept, not dropped.
    if (!GetOverlappedResult(m_far, &overlapped, &got, TRUE)) return {};
    report.resize(got);
    return report;
  }

 private:
  std::wstring m_name;
  HANDLE m_far = INVALID_HANDLE_VALUE;
  HANDLE m_near = INVALID_HANDLE_VALUE;
  HANDLE m_event;
};

// The simulated board behind the far end of a pipe, answering on a thread of
// its own until it is destroyed or the near end goes.
class PipeBoard {
 public:
  explicit PipeBoard(const SimOptions& options) : m_board(options) {
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this] { Run(); });
  }
  ~PipeBoard() {
    SetEvent(m_stop);
    m_thread.join();
    CloseHandle(m_stop);
  }
  PipeBoard(const PipeBoard&) = delete;
  PipeBoard& operator=(const PipeBoard&) = delete;

  bool Valid() const { return m_pipe.Valid(); }
  HANDLE TakeNear() { return m_pipe.TakeNear(); }
  std::vector<std::uint8_t> Flash() {
    std::lock_guard lock(m_mutex);
    return m_board.Flash();
  }

 private:
  void Run() {
    while (WaitForSingleObject(m_stop, 0) != WAIT_OBJECT_0) {
      std::vector<std::uint8_t> request = m_pipe.Receive(50, m_stop);
      if (request.empty()) continue;
      SimBoard::Reply reply;
      {
        std::lock_guard lock(m_mutex);
        reply = m_board.Handle(request.data(), request.size());
      }
      if (reply.answer)
        m_pipe.Send(std::vector<std::uint8_t>(
            reply.report.begin(),
            reply.report.begin() + static_cast<std::ptrdiff_t>(reply.length)));
    }
  }

  PipeEnds m_pipe;
  std::mutex m_mutex;
  SimBoard m_board;
  HANDLE m_stop;
  std::thread m_thread;
};

}  // namespace halvix
