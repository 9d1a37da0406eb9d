#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "isp/IspEvents.h"
#include "isp/IspWorker.h"

namespace halvix {

// One board's worker driven step by step from one thread, for callers without
// a window: the command line, the benchmark, the fuzzer. Each step posts its
// request and waits for the operation's end, handing every event of the
// worker to the observer on the calling thread, in order.
//
// Threads: the steps, Close and the observer's event and idle calls run on
// the one calling thread; Cancel may come from any thread; the observer's
// message call comes on the worker's thread.
class IspSession final : private IspEventSink {
 public:
  using Clock = std::chrono::steady_clock;

  struct Observer {
    std::function<void(const IspEvent&)> event;
    // The worker asks for a message box; it goes on once this returns.
    std::function<void(IspMessage)> message;
    // Called about every `idleMs` while a step waits (progress lines, a
    // cancel to pass on).
    std::function<void()> idle;
    int idleMs = 20;
  };

  IspSession(HidPort& port, TraceSink& trace, DeviceLookup lookup);
  ~IspSession() override;
  IspSession(const IspSession&) = delete;
  IspSession& operator=(const IspSession&) = delete;

  // Before Search.
  void SetObserver(Observer observer) { m_observer = std::move(observer); }
  void SetTiming(const LinkTiming& timing) { m_worker.SetTiming(timing); }
  void SetDeviceFilter(std::function<bool(const std::string& path)> accept) {
    m_worker.SetDeviceFilter(std::move(accept));
  }

  // Starts the worker, which searches until it finds a board; waits until it
  // has, until `until` has passed with at least one search ended, or until a
  // cancel. Returns the last search's result (not found when none ended).
  ev::SearchEnded Search(Clock::time_point until);
  // The connect sequence on the board found; `chip` receives what it read.
  Outcome Connect(ChipProfile& chip);
  // Writes and verifies the image; after a pass the worker says goodbye and
  // closes the link.
  Outcome Transfer(std::shared_ptr<const ImageSnapshot> image);
  // Says goodbye when the link is still open, and stops the worker (which
  // still sends a goodbye asked for). Idempotent.
  void Close();

  // Any thread: calls off the operation in progress and every later step;
  // the worker says goodbye and closes the link. Never waits on the device.
  void Cancel();
  bool Cancelled() const { return m_cancelled.load(); }
  bool LinkOpen() const { return m_linkOpen; }
  // The percentage the transfer last reached, as its failure trace gives it.
  std::uint32_t LastPercent() const { return m_lastPercent; }

 private:
  // IspEventSink, on the worker's thread.
  void Post(IspEvent event) override;
  void ShowMessage(IspMessage message) override;

  // Hands on the events posted until `done` holds.
  void WaitUntil(const std::function<bool()>& done);
  void Apply(const IspEvent& event);
  Outcome RunOperation(std::int32_t command, std::shared_ptr<const ImageSnapshot> image);

  TraceSink& m_trace;
  Observer m_observer;
  IspWorker m_worker;

  std::mutex m_mutex;  // guards the queue
  std::condition_variable m_wake;
  std::deque<IspEvent> m_queue;
  std::vector<IspEvent> m_taken;  // caller's thread only

  // Caller's thread only.
  bool m_linkOpen = false;
  std::uint64_t m_searches = 0;
  ev::SearchEnded m_lastSearch;
  std::uint64_t m_waitingFor = 0;
  bool m_ended = false;
  ev::OperationEnded m_end;
  std::uint32_t m_lastPercent = 0;

  std::atomic<bool> m_cancelled{false};
};

}  // namespace halvix
