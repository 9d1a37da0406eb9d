#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/ImageSlot.h"
#include "isp/IspEvents.h"
#include "isp/IspWorker.h"
#include "link/Discovery.h"
#include "ports/HidPort.h"
#include "ports/TraceSink.h"
#include "station/ChipWriteWatch.h"

namespace halvix {

// How a board run ended, in the words the programs around it give their
// users (and their exit statuses).
enum class RunFailure {
  None,              // passed
  NoBoard,           // no board was found, or it was gone when its turn came
  NoAccess,          // a board was found but cannot be opened
  Unsupported,       // the chip is not of the supported family
  NoTableEntry,      // the device table has no entry for the chip
  LinkFailed,        // the connect sequence failed
  ImageRefused,      // the image does not fit the chip
  TransferFailed,    // the transfer failed
  ChecksumMismatch,  // the chip's sum of the written range differs from the image's
  Cancelled,         // a stop request called the run off
};

struct BoardResult {
  RunFailure failure = RunFailure::None;
  std::string reason;               // a sentence, for a failure
  Outcome outcome = Outcome::Pass;  // the worker's own word for the end, for records
  bool opened = false;              // a board was found and opened: more than a search
  bool left = false;                // the board left the bus during its run
  bool checksumStored = false;
  ChipProfile chip;
  double seconds = 0;
  bool Passed() const { return failure == RunFailure::None; }
};

// What every board run of one station shares; read-only while runs go.
struct RunSettings {
  HidPort* port = nullptr;
  DeviceLookup lookup;
  std::optional<LinkTiming> timing;
  // The image every board gets. None: the run connects, reads the chip's
  // profile and says goodbye.
  std::shared_ptr<const ImageSnapshot> image;
  ImageSlot slot;
  bool saveChecksum = false;
  // The sentence for a chip the device table has no entry for, and why the
  // last open of a board failed (" (...)" or empty).
  std::function<std::string(std::uint32_t deviceId)> noEntryText;
  std::function<std::string()> openErrorText;
  // Where a board's trace lines go, given the board's label.
  std::function<std::unique_ptr<TraceSink>(const std::string& label)> makeTrace;
};

// Where the workers of a station report, for the one thread that drives
// them all. Posting never blocks a worker.
class RunInbox {
 public:
  using Clock = std::chrono::steady_clock;
  struct Item {
    std::size_t run = 0;
    IspEvent event;
    std::optional<IspMessage> message;  // a box asked for instead of an event
  };

  void Post(Item item);
  // Any thread: a stop request, named for messages ("SIGINT", ...).
  void Interrupt(const char* name);
  // Hands over what has come in `items`, in order (waiting until `deadline`
  // when nothing has), and returns the stop requests that came since the
  // last call. The two lists trade places, so that both keep their room and
  // a transfer's events cost no allocation once the first have passed.
  int Take(std::vector<Item>& items, Clock::time_point deadline);
  const char* StopName() const;

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Item> m_items;
  int m_interrupts = 0;
  std::atomic<const char*> m_stopName{nullptr};
};

// One board driven from the search to its result, the way the window drives
// its worker: each event of the worker moves the run on, on the thread that
// drives the station, which never waits on the device. The worker is the
// run's only thread.
class BoardRun final : private IspEventSink {
 public:
  using Clock = std::chrono::steady_clock;

  // `board.path` empty: the first board the search finds.
  BoardRun(const RunSettings& settings, std::size_t id, BoardInfo board, RunInbox& inbox);
  ~BoardRun() override;
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  // Searches until a board is found, or until `searchUntil` has passed with
  // at least one search ended.
  void Start(Clock::time_point searchUntil);
  // On the driving thread, in the order the worker posted them.
  void Apply(const IspEvent& event);
  // Calls the run off: no further image packet, and a goodbye to a board
  // that was opened. `by` names the request in the result ("SIGINT").
  void Cancel(const std::string& by);

  std::size_t Id() const { return m_id; }
  // The board: its path, location and serial number once it was found.
  const BoardInfo& Board() const { return m_board; }
  // The location, or the path where there is none.
  const std::string& Label() const { return m_label; }
  Phase CurrentPhase() const { return m_phase; }
  std::uint32_t BytesSent() const { return m_bytesSent; }
  Clock::time_point Started() const { return m_started; }
  // The result is known: the link is closed and the worker gone.
  bool Done() const { return m_step == Step::Done; }
  const BoardResult& Result() const { return m_result; }

 private:
  enum class Step { Idle, Searching, Connecting, Transferring, Closing, Done };

  // IspEventSink, on the worker's thread.
  void Post(IspEvent event) override;
  void ShowMessage(IspMessage message) override;

  void Found(const ev::SearchEnded& search);
  void ConnectEnded(const ev::OperationEnded& end);
  void TransferEnded(const ev::OperationEnded& end);
  void Fail(RunFailure failure, std::string reason, Outcome outcome);
  // Asks for the goodbye where the link is open, and for the worker's end.
  void Close();
  bool Gone() const;

  const RunSettings& m_settings;
  const std::size_t m_id;
  BoardInfo m_board;
  std::string m_label;
  RunInbox& m_inbox;
  std::unique_ptr<TraceSink> m_trace;
  ChipWriteWatch m_watch;
  IspWorker m_worker;

  Step m_step = Step::Idle;
  Clock::time_point m_started;
  Clock::time_point m_searchUntil;
  bool m_linkOpen = false;
  std::uint64_t m_connect = 0, m_transfer = 0;  // the operations' serials
  std::string m_cancelledBy;
  Phase m_phase = Phase::Searching;
  std::uint32_t m_bytesSent = 0;
  BoardResult m_result;
};

}  // namespace halvix
