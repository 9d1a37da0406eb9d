#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/BoardRun.h"

namespace halvix {

// What a stop request does at the point the station is at.
enum class StopStep {
  Finish,  // no new boards; those in progress finish
  Cancel,  // the runs in progress are called off
};

// Shows or stores what the station's runs report. Observers are told, in
// order, on the station's thread; they decide nothing about the runs.
class StationObserver {
 public:
  virtual ~StationObserver() = default;
  virtual void Started(const BoardRun&) {}
  virtual void Event(const BoardRun&, const IspEvent&) {}
  virtual void Message(const BoardRun&, IspMessage) {}
  // The run's result is known and its board left alone.
  virtual void Finished(const BoardRun&) {}
  // The run's record could not be kept; `first`: the first such run.
  virtual void NotRecorded(const BoardRun&, const std::string& /*why*/, bool /*first*/) {}
  virtual void Stopping(StopStep, const char* /*by*/) {}
  // About every 100 ms while runs go, for what is redrawn.
  virtual void Tick() {}
};

// Keeps one record per board run, once its result is known and has been
// shown. False, with the reason, when the record could not be kept.
class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  virtual bool Keep(const BoardRun& run, std::string& why) = 0;
};

// When a board that shows up while the station watches the bus is new.
struct WatchRules {
  // A board that stays plugged in, or comes back, is programmed again at once.
  bool again = false;
  // A board that left the bus after its run and is back within this time,
  // with the same serial number, is the same board restarting.
  std::chrono::milliseconds settle{2000};
};

// Runs boards from the one thread that calls it: a single board, every
// attached board at once, or each board as it is plugged in. Every board has
// its own run and worker, and that worker is its only thread; the station
// waits only for what the workers and the source of stop requests post.
class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;

  Supervisor(const RunSettings& settings, StationObserver& observer,
             RunRecorder* recorder = nullptr);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Any thread: a stop request, named for messages ("SIGINT"). False when
  // the station has nothing to stop, so that the request may end the program.
  bool Interrupt(const char* name);

  // Waits up to `time` on the caller's own account (a board to be plugged in
  // before its run starts); false when a stop request came.
  bool Pause(std::chrono::milliseconds time);
  // One board: `board.path`, or the first board found, searched for until
  // `until` (at least once).
  const BoardRun& RunOne(const BoardInfo& board, Clock::time_point until);
  // Every board given, at once.
  void RunAll(const std::vector<BoardInfo>& boards);
  // Each board as it is plugged in, until a stop request (or a record that
  // could not be kept) ends the watch and the runs in progress have finished.
  void Watch(const WatchRules& rules);

  // The runs, in the order they started; those of a watch only while they go.
  const std::list<std::unique_ptr<BoardRun>>& Runs() const { return m_runs; }
  // How many stop requests were taken, and the first one's name.
  int Stops() const { return m_stops; }
  const char* StopName() const { return m_inbox.StopName(); }
  bool RecordFailed() const { return m_recordFailed; }

 private:
  BoardRun& Start(const BoardInfo& board, Clock::time_point searchUntil);
  // Hands on what the workers posted until `deadline`, and takes stop
  // requests; `watching`: a first request only ends the watch.
  void Serve(Clock::time_point deadline, bool watching);
  void Finish(BoardRun& run);
  void CancelAll(const char* by);
  void Scan(const WatchRules& rules);
  std::size_t Active() const;
  void SetBusy();

  struct Seen {
    std::string serial;
    std::optional<Clock::time_point> awaySince;
  };

  const RunSettings& m_settings;
  StationObserver& m_observer;
  RunRecorder* m_recorder;
  RunInbox m_inbox;
  std::list<std::unique_ptr<BoardRun>> m_runs;
  std::size_t m_nextId = 1;
  std::vector<RunInbox::Item> m_items;
  Clock::time_point m_nextTick;
  int m_stops = 0;
  bool m_takingBoards = false;  // a watch that still takes new boards
  bool m_pausing = false;
  bool m_recordFailed = false;
  // Whether a stop request has anything to stop; read by its source.
  std::atomic<bool> m_busy{false};
  // Boards a watch has run that are still on the bus, or left it lately,
  // by location (or path).
  std::map<std::string, Seen> m_seen;
};

}  // namespace halvix
