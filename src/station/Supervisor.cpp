// Many boards from one thread: each worker posts into one inbox, and the
// station's thread moves each board's run on from what arrives.
#include "station/Supervisor.h"

#include <algorithm>

namespace halvix {

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
// How often a watch looks for boards that were plugged in.
constexpr auto kScanEvery = std::chrono::milliseconds(50);
// How long the run of a board that was just listed may search for it.
constexpr auto kFindAgain = std::chrono::seconds(3);

}  // namespace

Supervisor::Supervisor(const RunSettings& settings, StationObserver& observer,
                       RunRecorder* recorder)
    : m_settings(settings), m_observer(observer), m_recorder(recorder) {}

Supervisor::~Supervisor() {
  m_busy = false;
  CancelAll("the end of the program");
  // Each run's destructor joins its worker, which a cancel has ended or is
  // ending.
  m_runs.clear();
}

bool Supervisor::Interrupt(const char* name) {
  if (!m_busy) return false;
  m_inbox.Interrupt(name);
  return true;
}

std::size_t Supervisor::Active() const {
  return static_cast<std::size_t>(
      std::count_if(m_runs.begin(), m_runs.end(), [](const auto& run) { return !run->Done(); }));
}

void Supervisor::SetBusy() {
  m_busy = m_pausing || m_takingBoards || Active() > 0;
}

BoardRun& Supervisor::Start(const BoardInfo& board, Clock::time_point searchUntil) {
  auto run = std::make_unique<BoardRun>(m_settings, m_nextId++, board, m_inbox);
  BoardRun& started = *run;
  m_runs.push_back(std::move(run));
  // Before the worker starts: from its first step on, a stop request has
  // something to stop.
  SetBusy();
  started.Start(searchUntil);
  m_observer.Started(started);
  return started;
}

void Supervisor::CancelAll(const char* by) {
  for (const auto& run : m_runs)
    if (!run->Done()) run->Cancel(by);
}

void Supervisor::Serve(Clock::time_point deadline, bool watching) {
  const int interrupts = m_inbox.Take(m_items, std::min(deadline, m_nextTick));
  for (int i = 0; i < interrupts; ++i) {
    ++m_stops;
    const char* by = m_inbox.StopName();
    if (watching && m_stops == 1) {
      m_takingBoards = false;
      SetBusy();
      m_observer.Stopping(StopStep::Finish, by);
    } else if (m_stops == (watching ? 2 : 1) && Active() > 0) {
      m_observer.Stopping(StopStep::Cancel, by);
      CancelAll(by);
    }
  }
  for (RunInbox::Item& item : m_items) {
    const auto found = std::find_if(m_runs.begin(), m_runs.end(),
                                    [&](const auto& run) { return run->Id() == item.run; });
    if (found == m_runs.end()) continue;
    BoardRun& run = **found;
    if (item.message) {
      m_observer.Message(run, *item.message);
      continue;
    }
    const bool wasDone = run.Done();
    run.Apply(item.event);
    m_observer.Event(run, item.event);
    if (!wasDone && run.Done()) Finish(run);
  }
  if (Clock::now() >= m_nextTick) {
    m_nextTick = Clock::now() + kTick;
    m_observer.Tick();
  }
}

void Supervisor::Finish(BoardRun& run) {
  // With nothing left to stop, a stop request may end the program at once,
  // even while the record below is written.
  SetBusy();
  m_observer.Finished(run);
  std::string why;
  if (m_recorder == nullptr || m_recorder->Keep(run, why)) return;
  const bool first = !m_recordFailed;
  m_recordFailed = true;
  // A station that must keep records takes no board it cannot record.
  m_takingBoards = false;
  SetBusy();
  m_observer.NotRecorded(run, why, first);
}

bool Supervisor::Pause(std::chrono::milliseconds time) {
  const int stopsBefore = m_stops;
  m_pausing = true;
  SetBusy();
  const auto until = Clock::now() + time;
  while (m_stops == stopsBefore && Clock::now() < until) Serve(until, false);
  m_pausing = false;
  SetBusy();
  return m_stops == stopsBefore;
}

const BoardRun& Supervisor::RunOne(const BoardInfo& board, Clock::time_point until) {
  BoardRun& run = Start(board, until);
  while (!run.Done()) Serve(Clock::time_point::max(), false);
  return run;
}

void Supervisor::RunAll(const std::vector<BoardInfo>& boards) {
  for (const BoardInfo& board : boards) Start(board, Clock::now() + kFindAgain);
  while (Active() > 0) Serve(Clock::time_point::max(), false);
}

void Supervisor::Watch(const WatchRules& rules) {
  m_takingBoards = true;
  SetBusy();
  auto nextScan = Clock::now();
  for (;;) {
    if (m_takingBoards && Clock::now() >= nextScan) {
      Scan(rules);
      nextScan = Clock::now() + kScanEvery;
    }
    if (!m_takingBoards && Active() == 0) break;
    Serve(m_takingBoards ? nextScan : Clock::time_point::max(), true);
    // A finished board is remembered where it was, unless it left the bus
    // during its run: then its return is a new board.
    for (auto it = m_runs.begin(); it != m_runs.end();) {
      BoardRun& run = **it;
      if (!run.Done()) {
        ++it;
        continue;
      }
      if (!run.Result().left) m_seen[BoardPlace(run.Board())] = {run.Board().details.serial, {}};
      it = m_runs.erase(it);
    }
  }
  SetBusy();
}

void Supervisor::Scan(const WatchRules& rules) {
  const std::vector<BoardInfo> attached = ListBoards(*m_settings.port, /*tryOpen=*/false);
  const auto now = Clock::now();
  const auto present = [&](const std::string& place) {
    return std::any_of(attached.begin(), attached.end(),
                       [&](const BoardInfo& b) { return BoardPlace(b) == place; });
  };
  // A board away for longer than the settle time was really unplugged: what
  // comes back in its place is a new board.
  for (auto it = m_seen.begin(); it != m_seen.end();) {
    Seen& seen = it->second;
    if (present(it->first)) {
      seen.awaySince.reset();
    } else if (!seen.awaySince) {
      seen.awaySince = now;
    } else if (now - *seen.awaySince >= rules.settle) {
      it = m_seen.erase(it);
      continue;
    }
    ++it;
  }
  for (const BoardInfo& board : attached) {
    const std::string place = BoardPlace(board);
    if (std::any_of(m_runs.begin(), m_runs.end(),
                    [&](const auto& run) { return BoardPlace(run->Board()) == place; }))
      continue;
    const auto seen = m_seen.find(place);
    if (seen != m_seen.end()) {
      // The same board still there, or back from a restart.
      if (seen->second.serial == board.details.serial && !rules.again) continue;
      m_seen.erase(seen);
    }
    Start(board, Clock::now() + kFindAgain);
  }
}

}  // namespace halvix
