#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "isp/IspEvents.h"
#include "isp/Operations.h"
#include "link/IspLink.h"
#include "ports/HidPort.h"
#include "ports/TraceSink.h"

namespace halvix {

// The two operations the worker runs; tests may replace them with scripted
// outcomes.
class IspOperations {
 public:
  virtual ~IspOperations() = default;
  virtual Outcome RunConnectSequence(IspLink& link, const DeviceLookup& lookup,
                                     IspEventSink& events, ChipProfile& chip);
  virtual Outcome RunImageTransfer(IspLink& link, const ImageSnapshot& image,
                                   const ChipProfile& chip, IspEventSink& events,
                                   std::uint32_t& lastPercent);
};

// The one thread that owns the link to one board. It alone searches, opens,
// writes, reads and closes the device. Others ask it by posting requests,
// which it runs one after another in the order posted, and hear back through
// the event sink. Until a board was found once it also searches by itself
// about every 60 ms.
//
// Threads: every public call may come from any thread. The worker holds no
// lock while it does device I/O or waits for a message box.
class IspWorker {
 public:
  IspWorker(HidPort& port, TraceSink& trace, IspEventSink& events, DeviceLookup lookup);
  ~IspWorker();
  IspWorker(const IspWorker&) = delete;
  IspWorker& operator=(const IspWorker&) = delete;

  // Takes effect before the next request runs.
  void SetTiming(const LinkTiming& timing);
  // Before Start.
  void SetOperationsForTesting(IspOperations* operations) { m_operations = operations; }
  // A board chosen among several: only paths it accepts are opened.
  void SetDeviceFilter(std::function<bool(const std::string& path)> accept);

  // Asks the host to call RunPass within `delayMs` milliseconds (0: as soon
  // as it can). A later request for a sooner pass replaces a pending one.
  using PassScheduler = std::function<void(int delayMs)>;
  // Before Start: the worker gets no thread of its own. Its loop runs in
  // passes on the host's one thread (the page, which has no threads), each
  // pass when the host calls RunPass; the worker asks for the passes it
  // needs. Device calls inside a pass may suspend it (the page awaits the
  // browser there) while the host's other handlers run and post requests.
  void RunOnHost(PassScheduler schedule);
  // Runs every request queued, then the search of a worker still looking for
  // its board; returns without waiting for anything. A pass asked for while
  // another is suspended returns at once: the suspended one takes the new
  // requests when it goes on.
  void RunPass();

  // Starts the thread (or, after RunOnHost, the passes); with
  // `pollUntilFound` it searches by itself until it has found a board once.
  void Start(bool pollUntilFound);
  // Asks the thread to end and returns at once: requests still queued are
  // dropped, except a goodbye, which still goes out; the operation in
  // progress is called off. The thread's last event is ev::WorkerEnded.
  void RequestStop();
  // RequestStop, then waits for the thread to end. On the host it cannot
  // wait: the passes it asks for still send the goodbye, and the host keeps
  // the worker until ev::WorkerEnded.
  void Stop();
  bool Running() const { return m_thread.joinable() || (m_schedule && m_started && !m_ended); }

  // --- requests
  // Searches and opens the board (closing a link that is open first). With
  // `onlyUntilFound` nothing happens once a board was found.
  void PostSearch(bool onlyUntilFound = false);
  // Runs an operation on the open board: the connect sequence for GetVersion,
  // the image transfer (then, with `lastInQueue`, the goodbye) for
  // UpdateAprom; any other code fails. Returns its serial.
  std::uint64_t PostOperation(std::int32_t command, std::shared_ptr<const ImageSnapshot> image = {},
                              bool lastInQueue = true);
  // Calls off every operation posted so far, then says goodbye and closes
  // the link. Never waits on the device.
  void PostDisconnect();

 private:
  enum class Kind { Search, Operation, Disconnect, Timing };
  struct Request {
    explicit Request(Kind k = Kind::Search) : kind(k) {}
    Kind kind;
    std::uint64_t serial = 0;
    std::int32_t command = 0;
    std::shared_ptr<const ImageSnapshot> image;
    bool lastInQueue = true;
    bool onlyUntilFound = false;
    LinkTiming timing;
  };

  void Run(bool pollUntilFound);
  // Runs one request taken off the queue.
  void Execute(const Request& request);
  // Asks the host for a pass at once (running on the host only).
  void Wake();
  void Post(Request request);
  void Search();
  void RunOperation(const Request& request);
  bool Called(const Request& request) const;

  HidPort& m_port;
  TraceSink& m_trace;
  IspEventSink& m_events;
  DeviceLookup m_lookup;
  IspLink m_link;  // worker only, but for Interrupt
  IspOperations m_ownOperations;
  IspOperations* m_operations = &m_ownOperations;
  std::function<bool(const std::string&)> m_accept;

  // Worker only.
  bool m_found = false;
  ChipProfile m_chip;
  std::uint32_t m_lastPercent = 0;  // kept across operations, as the failure trace shows it

  std::mutex m_mutex;  // guards the queue and the serials
  std::condition_variable m_wake;
  std::deque<Request> m_queue;
  std::uint64_t m_nextSerial = 1;
  bool m_stop = false;
  // Requests with a lower serial are called off; the one running now is
  // stopped at its next step.
  std::atomic<std::uint64_t> m_cancelBelow{0};
  std::atomic<std::uint64_t> m_running{0};
  std::thread m_thread;

  // Running on the host (RunOnHost): touched on the host's thread only.
  PassScheduler m_schedule;
  bool m_started = false;
  bool m_pollUntilFound = false;
  bool m_inPass = false;
  bool m_ended = false;
};

}  // namespace halvix
