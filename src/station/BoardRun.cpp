// One board's run, moved on by its worker's events.
#include "station/BoardRun.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "isp/ImageFit.h"
#include "link/IspPacket.h"
#include "link/Trace.h"
#include "texts/LoadFailureBox.h"

namespace halvix {

namespace {

// Pads to eight hex digits, so 0x1234 comes out as "0x00001234": ten characters and the
// terminator, which fit the 16 here.
std::string HexId(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// What a failed transfer's outcome means, for its sentence.
const char* TransferFailureReason(Outcome outcome) {
  switch (outcome) {
    case Outcome::TimedOut:
      return "the board did not answer in time";
    case Outcome::BadAnswer:
      return "the board's answer was short or wrong";
    case Outcome::ResendLimit:
      return "the board answered one packet badly too often";
    case Outcome::NoBoard:
      return "the board was not ready for the transfer";
    case Outcome::LinkFailed:
      return "the link to the board failed";
    default:
      // With an empty reason TransferEnded leaves out the colon and its sentence ends at "the
      // transfer failed".
      return "";
  }
}

// The constructor dereferences the sink for the worker, so settings without a maker still need an
// object here.
std::unique_ptr<TraceSink> MakeTrace(const RunSettings& settings, const std::string& label) {
  if (settings.makeTrace) return settings.makeTrace(label);
  return std::make_unique<NullTraceSink>();
}

std::string CancelledTransferText(const std::string& by, bool flashChanged) {
  return "cancelled by " + by +
         (flashChanged ? " during the transfer: Disconnect was sent, and the chip now holds a "
                         "partial image that will not run: flash it again"
                       : " before the erase: Disconnect was sent; the chip was not changed");
}

}  // namespace

// ---------------------------------------------------------------- inbox

void RunInbox::Post(Item item) {
  {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  m_wake.notify_all();
}

void RunInbox::Interrupt(const char* name) {
  const char* none = nullptr;
  // Only the first request's name is kept; later ones still count below. The pointer is stored,
  // not the text, so the name must outlive the inbox, as a string literal does. It is set before
  // the count goes up, so a Take that sees the count finds a name.
  m_stopName.compare_exchange_strong(none, name);
  {
    std::lock_guard lock(m_mutex);
    // Raised under the mutex: otherwise the change could fall between Take's check and its sleep,
    // and the wake-up would be missed.
    ++m_interrupts;
  }
  m_wake.notify_all();
}

int RunInbox::Take(std::vector<Item>& items, Clock::time_point deadline) {
  items.clear();
  std::unique_lock lock(m_mutex);
  // The condition is tested before any waiting, so a deadline already past still hands over what
  // is there. When time runs out with nothing posted, the caller gets an empty list and 0.
  m_wake.wait_until(lock, deadline, [&] { return !m_items.empty() || m_interrupts > 0; });
  items.swap(m_items);
  // Read and reset under the same lock, so each request is reported by exactly one Take.
  return std::exchange(m_interrupts, 0);
}

const char* RunInbox::StopName() const {
  const char* name = m_stopName.load();
  return name != nullptr ? name : "";
}

// ---------------------------------------------------------------- the run

BoardRun::BoardRun(const RunSettings& settings, std::size_t id, BoardInfo board, RunInbox& inbox)
    : m_settings(settings),
      m_id(id),
      m_board(std::move(board)),
      m_label(BoardPlace(m_board)),
      m_inbox(inbox),
      m_trace(MakeTrace(settings, m_label)),
      m_watch(*settings.port),
      m_worker(m_watch, *m_trace, *this, settings.lookup) {
  if (settings.timing) m_worker.SetTiming(*settings.timing);
  // An empty path sets no filter, which leaves the run open to any board. The lambda holds its own
  // copy of the path, so Found can change m_board.path later without affecting it.
  if (!m_board.path.empty())
    m_worker.SetDeviceFilter(
        [path = m_board.path](const std::string& candidate) { return candidate == path; });
}

BoardRun::~BoardRun() {
  // Stopped while the whole object is still alive, because the worker reports through this
  // object's Post and ShowMessage.
  m_worker.Stop();
}

// Runs on the worker's thread, so it only queues the event. The run's state changes later in
// Apply, on the driving thread, and therefore needs no lock.
void BoardRun::Post(IspEvent event) {
  m_inbox.Post({m_id, std::move(event), std::nullopt});
}

void BoardRun::ShowMessage(IspMessage message) {
  // Nobody has a box to close here: the message is shown and the worker goes
  // on at once.
  m_inbox.Post({m_id, IspEvent{}, message});
}

void BoardRun::Start(Clock::time_point searchUntil) {
  m_started = Clock::now();
  m_searchUntil = searchUntil;
  m_step = Step::Searching;
  m_worker.Start(/*pollUntilFound=*/true);
}

void BoardRun::Apply(const IspEvent& event) {
  if (const auto* search = std::get_if<ev::SearchEnded>(&event)) {
    // A search that ends after Cancel finds the step at Closing and is ignored.
    if (m_step == Step::Searching) Found(*search);
  } else if (const auto* phase = std::get_if<ev::PhaseChanged>(&event)) {
    m_phase = phase->phase;
  } else if (const auto* progress = std::get_if<ev::Progress>(&event)) {
    m_bytesSent = progress->bytesSent;
  } else if (const auto* id = std::get_if<ev::DeviceIdentified>(&event)) {
    // Kept apart from the full profile, so that ConnectEnded can name the chip's ID when no
    // profile arrives.
    m_result.chip.version = id->version;
    m_result.chip.deviceId = id->deviceId;
  } else if (const auto* profile = std::get_if<ev::ProfileLoaded>(&event)) {
    m_result.chip = profile->profile;
  } else if (const auto* end = std::get_if<ev::OperationEnded>(&event)) {
    // Noted before the handlers below run, since they call Close, which posts a Disconnect only
    // while the link counts as open.
    if (end->linkClosed) m_linkOpen = false;
    if (end->serial == m_connect && m_step == Step::Connecting) ConnectEnded(*end);
    // ConnectEnded may just have moved the step to Transferring; comparing serials keeps the
    // connect's own end from being taken for the transfer's.
    if (end->serial == m_transfer && m_step == Step::Transferring) TransferEnded(*end);
  } else if (std::holds_alternative<ev::WorkerEnded>(event)) {
    m_worker.Stop();  // the thread has ended: nothing to wait for
    // The only place a run becomes Done, so a failure recorded earlier also waits for the worker's
    // end.
    m_step = Step::Done;
    m_result.seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
  }
}

void BoardRun::Found(const ev::SearchEnded& search) {
  if (!search.found) {
    // An early miss is no result: the run stays in Searching for the next SearchEnded. With a
    // limit of 3 s, a miss at 2.9 s is passed over and one at 3.1 s fails the run. A limit already
    // past still allows one search.
    if (Clock::now() < m_searchUntil) return;
    if (search.denied)
      Fail(RunFailure::NoAccess,
           "a board was found but cannot be opened" +
               (m_settings.openErrorText ? m_settings.openErrorText() : std::string()) +
               ". Install the udev rule 70-halvix.rules (see docs/permissions.md) and plug the "
               "board in again.",
           Outcome::NoAccess);
    else
      Fail(RunFailure::NoBoard, m_board.path.empty() ? "no board found" : "the board is gone",
           Outcome::NoBoard);
    // A board listed a moment ago that cannot be found has left the bus.
    m_result.left = !m_board.path.empty() && !search.denied;
    Close();
    return;
  }
  m_linkOpen = true;
  m_result.opened = true;
  if (search.path) {
    m_board.path = *search.path;
    m_board.details = m_settings.port->Details(m_board.path);
    m_label = BoardPlace(m_board);
  }
  m_step = Step::Connecting;
  m_phase = Phase::Connecting;
  // The end of this operation comes through the inbox and is applied on this thread, so the serial
  // is stored before it is compared.
  m_connect = m_worker.PostOperation(GetVersion);
}

void BoardRun::ConnectEnded(const ev::OperationEnded& end) {
  const Outcome outcome = end.outcome;
  TraceLine(*m_trace, outcome == Outcome::Pass ? "Connect success!" : "Connect fail!");
  const ChipProfile& chip = m_result.chip;
  // Tested before the outcome: even a connect that passed must not go on to a transfer once the
  // run is called off.
  if (!m_cancelledBy.empty()) {
    Fail(RunFailure::Cancelled,
         "cancelled by " + m_cancelledBy +
             " while connecting: Disconnect was sent; the chip was not changed",
         Outcome::Cancelled);
  } else if (outcome == Outcome::NoTableEntry) {
    Fail(RunFailure::NoTableEntry,
         m_settings.noEntryText ? m_settings.noEntryText(chip.deviceId)
                                : "no device table entry for " + HexId(chip.deviceId),
         outcome);
  } else if (outcome == Outcome::Unsupported && chip.deviceId != 0 &&
             !IsSupportedDevice(chip.deviceId)) {
    // A boot loader that reports version or device ID 0 is not one to talk
    // to either, but it is no chip of another family.
    Fail(RunFailure::Unsupported,
         "device " + HexId(chip.deviceId) + " is not of the supported family", outcome);
  } else if (outcome != Outcome::Pass) {
    // An unplug can also surface as another outcome, so the bus is asked as well.
    const bool left = outcome == Outcome::Unplugged || Gone();
    m_result.left = left;
    Fail(RunFailure::LinkFailed,
         left ? "the board was unplugged (or its USB link dropped) while connecting"
              : "the boot loader did not answer as expected",
         outcome);
  } else if (m_settings.image) {
    const ImageFit fit = CheckImageFit(/*fileExists=*/true, m_settings.slot, chip.layout.apromSize,
                                       m_settings.saveChecksum);
    if (const char* box = ImageFitBox(fit)) {
      Fail(RunFailure::ImageRefused, box, Outcome::ImageRefused);
    } else {
      m_step = Step::Transferring;
      m_phase = Phase::Erasing;
      m_transfer = m_worker.PostOperation(UpdateAprom, m_settings.image, /*lastInQueue=*/true);
      return;
    }
  }
  // A passed connect with no image set also gets here; no Fail was called, so the result keeps its
  // defaults and counts as passed.
  Close();
}

void BoardRun::TransferEnded(const ev::OperationEnded& end) {
  const Outcome outcome = end.outcome;
  if (outcome == Outcome::Pass) {
    TraceLine(*m_trace, "Send success");
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "Send fail:progress=%u%%", end.lastPercent);
    TraceLine(*m_trace, text);
  }
  const bool flashChanged = m_watch.FlashChanged();
  // Tested before the cancel: a transfer that completed despite a late stop request is still a
  // pass.
  if (outcome == Outcome::Pass) {
    m_result.outcome = Outcome::Pass;
    m_result.checksumStored = m_settings.saveChecksum;
    m_bytesSent = static_cast<std::uint32_t>(m_settings.image->bytes.size());
  } else if (!m_cancelledBy.empty()) {
    Fail(RunFailure::Cancelled, CancelledTransferText(m_cancelledBy, flashChanged),
         Outcome::Cancelled);
  } else if (outcome == Outcome::ChecksumMismatch) {
    Fail(RunFailure::ChecksumMismatch, "the chip's checksum differs from the image's", outcome);
  } else if (outcome == Outcome::Unplugged || Gone()) {
    m_result.left = true;
    Fail(RunFailure::TransferFailed,
         std::string("the transfer failed: the board was unplugged (or its USB link dropped)") +
             (flashChanged ? "; the chip may hold a partial image: plug it in and flash again"
                           : " before the erase; the chip was not changed"),
         outcome);
  } else {
    const std::string why = TransferFailureReason(outcome);
    Fail(RunFailure::TransferFailed, "the transfer failed" + (why.empty() ? "" : ": " + why),
         outcome);
  }
  Close();
}

// The name doubles as the mark that the run is called off, so `by` must not be empty. A second
// call changes nothing.
void BoardRun::Cancel(const std::string& by) {
  if (!m_cancelledBy.empty() || m_step == Step::Idle || m_step == Step::Closing ||
      m_step == Step::Done)
    return;
  m_cancelledBy = by;
  // Also wakes a read or write of the operation being called off.
  m_worker.PostDisconnect();
  // While connecting or transferring, the result is left to the operation's end, when it is known
  // whether the flash was touched.
  if (m_step != Step::Searching) return;
  // A board the worker opened meanwhile still gets the goodbye asked for.
  Fail(RunFailure::Cancelled,
       "cancelled by " + by + " before a board was found; nothing was changed", Outcome::Cancelled);
  m_linkOpen = false;
  Close();
}

// Only records the result; the callers must still call Close to end the run.
void BoardRun::Fail(RunFailure failure, std::string reason, Outcome outcome) {
  m_result.failure = failure;
  m_result.reason = std::move(reason);
  m_result.outcome = outcome;
}

void BoardRun::Close() {
  m_step = Step::Closing;
  // After a cancel the Disconnect has already been posted, so it is not sent twice.
  if (m_linkOpen && m_cancelledBy.empty()) m_worker.PostDisconnect();
  m_linkOpen = false;
  // Only asks for the end, without waiting; WorkerEnded later completes the run.
  m_worker.RequestStop();
}

bool BoardRun::Gone() const {
  // Without a path there is nothing to look for, so the board is not reported as gone.
  if (m_board.path.empty()) return false;
  const std::vector<std::string> present = m_settings.port->Enumerate();
  return std::find(present.begin(), present.end(), m_board.path) == present.end();
}

}  // namespace halvix
