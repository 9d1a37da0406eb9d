// A worker driven from one thread, one step after the other.
#include "isp/IspSession.h"

#include <cstdio>

#include "link/Trace.h"

namespace halvix {

IspSession::IspSession(HidPort& port, TraceSink& trace, DeviceLookup lookup)
    : m_trace(trace), m_worker(port, trace, *this, std::move(lookup)) {}

IspSession::~IspSession() {
  Close();
}

void IspSession::Post(IspEvent event) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(event));
  }
  m_wake.notify_all();
}

void IspSession::ShowMessage(IspMessage message) {
  if (m_observer.message) m_observer.message(message);
}

void IspSession::Cancel() {
  if (m_cancelled.exchange(true)) return;
  m_worker.PostDisconnect();
  m_wake.notify_all();
}

void IspSession::Apply(const IspEvent& event) {
  if (const auto* search = std::get_if<ev::SearchEnded>(&event)) {
    ++m_searches;
    m_lastSearch = *search;
    if (search->found) m_linkOpen = true;
  } else if (const auto* end = std::get_if<ev::OperationEnded>(&event)) {
    m_lastPercent = end->lastPercent;
    if (end->linkClosed) m_linkOpen = false;
    if (end->serial == m_waitingFor) {
      m_ended = true;
      m_end = *end;
    }
  }
  if (m_observer.event) m_observer.event(event);
}

void IspSession::WaitUntil(const std::function<bool()>& done) {
  const auto slice = std::chrono::milliseconds(m_observer.idleMs > 0 ? m_observer.idleMs : 20);
  auto nextIdle = Clock::now() + slice;
  while (!done()) {
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait_until(lock, nextIdle, [&] { return !m_queue.empty() || m_cancelled.load(); });
      // Both containers keep their room: a transfer's events cost no
      // allocation once the first have passed.
      for (IspEvent& event : m_queue) m_taken.push_back(std::move(event));
      m_queue.clear();
    }
    for (const IspEvent& event : m_taken) Apply(event);
    m_taken.clear();
    if (Clock::now() >= nextIdle) {
      if (m_observer.idle) m_observer.idle();
      nextIdle = Clock::now() + slice;
    }
  }
}

ev::SearchEnded IspSession::Search(Clock::time_point until) {
  m_worker.Start(/*pollUntilFound=*/true);
  WaitUntil([&] {
    if (m_lastSearch.found || m_cancelled) return true;
    return m_searches > 0 && Clock::now() >= until;
  });
  return m_lastSearch;
}

Outcome IspSession::RunOperation(std::int32_t command, std::shared_ptr<const ImageSnapshot> image) {
  if (m_cancelled) return Outcome::Cancelled;
  if (!m_linkOpen) return Outcome::NoBoard;
  m_ended = false;
  m_waitingFor = m_worker.PostOperation(command, std::move(image), /*lastInQueue=*/true);
  WaitUntil([&] { return m_ended; });
  return m_end.outcome;
}

Outcome IspSession::Connect(ChipProfile& chip) {
  // The profile as the events give it: the connect sequence fills it in step
  // by step, and a failure leaves what it had read.
  const auto observer = m_observer.event;
  m_observer.event = [&chip, &observer](const IspEvent& event) {
    if (const auto* id = std::get_if<ev::DeviceIdentified>(&event)) {
      chip.version = id->version;
      chip.deviceId = id->deviceId;
    } else if (const auto* profile = std::get_if<ev::ProfileLoaded>(&event)) {
      chip = profile->profile;
    }
    if (observer) observer(event);
  };
  chip = ChipProfile{};
  const Outcome outcome = RunOperation(GetVersion, {});
  m_observer.event = observer;
  TraceLine(m_trace, outcome == Outcome::Pass ? "Connect success!" : "Connect fail!");
  return outcome;
}

Outcome IspSession::Transfer(std::shared_ptr<const ImageSnapshot> image) {
  const Outcome outcome = RunOperation(UpdateAprom, std::move(image));
  if (outcome == Outcome::Pass) {
    TraceLine(m_trace, "Send success");
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "Send fail:progress=%u%%", m_lastPercent);
    TraceLine(m_trace, text);
  }
  return outcome;
}

void IspSession::Close() {
  if (!m_worker.Running()) return;
  // A cancel has asked for the goodbye already.
  if (m_linkOpen && !m_cancelled) m_worker.PostDisconnect();
  m_linkOpen = false;
  m_worker.Stop();
  // What the worker said last is of no one's concern now.
  std::lock_guard lock(m_mutex);
  m_queue.clear();
}

}  // namespace halvix
