// The worker thread: it looks for the board until one was found, runs each
// request in turn and reports how it went.
#include "isp/IspWorker.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "link/Discovery.h"
#include "link/Trace.h"

namespace halvix {

namespace {

// The serial a goodbye runs under: nothing calls it off.
constexpr std::uint64_t kUncancellable = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The `halvix::` is needed: the bare name would find this member first and call itself without
// end.
Outcome IspOperations::RunConnectSequence(IspLink& link, const DeviceLookup& lookup,
                                          IspEventSink& events, ChipProfile& chip) {
  return halvix::RunConnectSequence(link, lookup, events, chip);
}

Outcome IspOperations::RunImageTransfer(IspLink& link, const ImageSnapshot& image,
                                        const ChipProfile& chip, IspEventSink& events,
                                        std::uint32_t& lastPercent) {
  return halvix::RunImageTransfer(link, image, chip, events, lastPercent);
}

IspWorker::IspWorker(HidPort& port, TraceSink& trace, IspEventSink& events, DeviceLookup lookup)
    : m_port(port),
      m_trace(trace),
      m_events(events),
      m_lookup(std::move(lookup)),
      m_link(trace, LinkTiming{}) {
  // An operation is called off once its serial lies below m_cancelBelow. With operation 4 running,
  // a disconnect posted as serial 5 sets the mark to 5, and 4 < 5 cancels it. The goodbye itself
  // runs under kUncancellable, which is below no mark.
  m_link.SetCancelCheck([this] { return m_running.load() < m_cancelBelow.load(); });
  m_link.SetTimeOutBoxHook([this] { m_events.ShowMessage(IspMessage::TimeOut); });
}

IspWorker::~IspWorker() {
  Stop();
}

// Goes through the queue, so the worker changes the link's timing between requests and not in the
// middle of one. Posted before Start, it waits in the queue and is applied before the first
// polling search.
void IspWorker::SetTiming(const LinkTiming& timing) {
  Request request(Kind::Timing);
  request.timing = timing;
  Post(std::move(request));
}

// Stored without the lock, while Search reads it on the worker's thread, so set it before Start.
void IspWorker::SetDeviceFilter(std::function<bool(const std::string& path)> accept) {
  m_accept = std::move(accept);
}

void IspWorker::RunOnHost(PassScheduler schedule) {
  m_schedule = std::move(schedule);
}

void IspWorker::Wake() {
  if (m_schedule && m_started && !m_ended) m_schedule(0);
}

void IspWorker::Start(bool pollUntilFound) {
  if (m_schedule) {
    if (m_started) return;
    m_started = true;
    m_pollUntilFound = pollUntilFound;
    Wake();
    return;
  }
  std::lock_guard lock(m_mutex);
  if (m_thread.joinable()) return;
  m_stop = false;
  m_thread = std::thread([this, pollUntilFound] {
    Run(pollUntilFound);
    // After the goodbye and everything else: whoever hears this may join.
    m_events.Post(ev::WorkerEnded{});
  });
}

void IspWorker::RequestStop() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable() && !(m_schedule && m_started)) return;
    m_stop = true;
    // A goodbye already asked for still goes out; nothing else starts.
    std::erase_if(m_queue, [](const Request& r) {
      return r.kind != Kind::Disconnect && r.kind != Kind::Timing;
    });
    m_cancelBelow = m_nextSerial;
  }
  m_wake.notify_all();
  m_link.Interrupt();
  Wake();
}

void IspWorker::Stop() {
  RequestStop();
  if (m_thread.joinable()) m_thread.join();
}

void IspWorker::Post(Request request) {
  {
    std::lock_guard lock(m_mutex);
    request.serial = m_nextSerial++;
    if (request.kind == Kind::Disconnect) m_cancelBelow = request.serial;
    m_queue.push_back(std::move(request));
  }
  m_wake.notify_all();
  Wake();
}

void IspWorker::PostSearch(bool onlyUntilFound) {
  Request request(Kind::Search);
  request.onlyUntilFound = onlyUntilFound;
  Post(std::move(request));
}

std::uint64_t IspWorker::PostOperation(std::int32_t command,
                                       std::shared_ptr<const ImageSnapshot> image,
                                       bool lastInQueue) {
  Request request(Kind::Operation);
  request.command = command;
  request.image = std::move(image);
  request.lastInQueue = lastInQueue;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(m_mutex);
    request.serial = m_nextSerial++;
    serial = request.serial;
    m_queue.push_back(std::move(request));
    m_wake.notify_all();
  }
  Wake();
  return serial;
}

void IspWorker::PostDisconnect() {
  Post(Request(Kind::Disconnect));
  // Wakes a read or write of the operation being called off.
  m_link.Interrupt();
}

// Catches an operation called off while it was still waiting in the queue.
bool IspWorker::Called(const Request& request) const {
  return request.serial < m_cancelBelow.load();
}

void IspWorker::Run(bool pollUntilFound) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(m_mutex);
      if (m_queue.empty()) {
        if (m_stop) return;
        if (pollUntilFound && !m_found) {
          lock.unlock();
          Search();
          lock.lock();
          // The pause after each search and the idle pause of the pass that
          // finds nothing to do: about 60 ms from one search to the next. A
          // request cuts it short.
          const LinkTiming& timing = m_link.Timing();
          m_wake.wait_for(lock,
                          std::chrono::milliseconds(timing.searchPauseMs + timing.idlePauseMs),
                          [&] { return m_stop || !m_queue.empty(); });
        } else {
          m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        }
        continue;
      }
      request = std::move(m_queue.front());
      m_queue.pop_front();
      m_running = request.kind == Kind::Disconnect ? kUncancellable : request.serial;
    }
    Execute(request);
  }
}

void IspWorker::RunPass() {
  if (!m_schedule || !m_started || m_ended || m_inPass) return;
  m_inPass = true;
  for (;;) {
    Request request;
    {
      std::unique_lock lock(m_mutex);
      if (m_queue.empty()) {
        if (m_stop) break;
        if (!m_pollUntilFound || m_found) break;
        lock.unlock();
        Search();
        lock.lock();
        // As on a thread: about 60 ms from one search to the next, unless a
        // request comes first (its post asks for a pass at once).
        if (m_queue.empty() && !m_stop && !m_found) {
          const LinkTiming& timing = m_link.Timing();
          m_inPass = false;
          lock.unlock();
          m_schedule(timing.searchPauseMs + timing.idlePauseMs);
          return;
        }
        continue;
      }
      request = std::move(m_queue.front());
      m_queue.pop_front();
      m_running = request.kind == Kind::Disconnect ? kUncancellable : request.serial;
    }
    Execute(request);
  }
  m_inPass = false;
  std::unique_lock lock(m_mutex);
  if (m_stop && m_queue.empty()) {
    lock.unlock();
    m_ended = true;
    m_events.Post(ev::WorkerEnded{});
  }
}

void IspWorker::Execute(const Request& request) {
  switch (request.kind) {
    case Kind::Search:
      if (!(request.onlyUntilFound && m_found)) Search();
      break;
    case Kind::Operation:
      RunOperation(request);
      break;
    case Kind::Disconnect:
      SayGoodbye(m_link);
      break;
    case Kind::Timing:
      m_link.SetTiming(request.timing);
      break;
  }
}

// Each search ends in one SearchEnded event, found or not. Once m_found is set nothing here clears
// it, so polling does not resume when the link closes later; a new search must then be requested.
void IspWorker::Search() {
  // A link still open here is neither connected nor connecting: close it
  // rather than leave a search without effect.
  if (m_link.IsOpen()) SayGoodbye(m_link);
  TraceLine(m_trace, "Searching USB...");
  SearchResult result = FindDevice(m_port, m_trace, m_accept);
  const bool found = result.device != nullptr;
  if (found) {
    m_link.Attach(std::move(result.device));
    m_link.ResetCounters();
    m_found = true;
  } else {
    TraceLine(m_trace, "Connect fail!");
  }
  m_events.Post(ev::SearchEnded{found, result.denied, result.path});
}

// Each path posts one OperationEnded, also for an operation called off before it began or with an
// unknown command. IspSession waits for the event with its serial, so a path without it would
// leave that caller waiting for ever.
void IspWorker::RunOperation(const Request& request) {
  ev::OperationEnded end;
  end.command = request.command;
  end.serial = request.serial;
  if (Called(request)) {
    end.outcome = Outcome::Cancelled;
    end.lastPercent = m_lastPercent;
    m_events.Post(end);
    return;
  }
  // Every operation numbers its packets from 1.
  m_link.ResetCounters();
  m_link.SetCommand(request.command);
  switch (request.command) {
    case GetVersion:
      m_events.Post(ev::PhaseChanged{Phase::Connecting});
      // Cleared first, so a connect that fails halfway leaves nothing of an earlier chip for a
      // later transfer to use.
      m_chip = ChipProfile{};
      end.outcome = m_operations->RunConnectSequence(m_link, m_lookup, m_events, m_chip);
      // A failed connect closes the link; one called off leaves that to the
      // goodbye that called it off.
      if (end.outcome != Outcome::Pass && end.outcome != Outcome::Cancelled) {
        SayGoodbye(m_link);
        end.linkClosed = true;
      }
      break;
    case UpdateAprom:
      end.outcome = request.image ? m_operations->RunImageTransfer(m_link, *request.image, m_chip,
                                                                   m_events, m_lastPercent)
                                  : Outcome::ImageRefused;
      // Only a passed transfer that is marked last closes the link here. After any other result it
      // stays open, and linkClosed stays false, until a disconnect or a new search closes it.
      if (end.outcome == Outcome::Pass && request.lastInQueue) {
        m_events.Post(ev::PhaseChanged{Phase::Disconnecting});
        SayGoodbye(m_link);
        end.linkClosed = true;
      }
      break;
    default:
      TraceLine(m_trace, "Unknown CMD!");
      end.outcome = Outcome::LinkFailed;
      break;
  }
  // Copied after the operation, since the transfer updates m_lastPercent as it goes. A connect
  // leaves it alone and so reports the value already there.
  end.lastPercent = m_lastPercent;
  m_events.Post(end);
}

}  // namespace halvix
