#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "settings/FlashLayout.h"

namespace halvix {

// How an operation of the worker ended. Anything but Pass is one kind of
// failure, so that a caller can say why without reading trace or box texts.
enum class Outcome {
  Pass,              // the operation did its whole job (a transfer: written and verified)
  NoBoard,           // no matching board was found
  NoAccess,          // a matching board was found but cannot be opened
  Unsupported,       // the chip is not of the supported family (or gave version or ID 0)
  NoTableEntry,      // the device table has no complete entry for the chip
  ImageRefused,      // the image does not fit the chip, or there is none
  TimedOut,          // the board did not answer, or a write did not finish, in time
  BadAnswer,         // a short or wrong answer where no resend applies
  ResendLimit,       // one chunk was answered badly too often
  ChecksumMismatch,  // the chip's checksum of the written range differs from the image's
  Unplugged,         // the board left the bus
  Cancelled,         // the operator (or the program) called the operation off
  LinkFailed,        // the platform refused a read or write for another reason
};

const char* OutcomeName(Outcome outcome);

// Where an operation is.
enum class Phase {
  Searching,
  Connecting,
  Erasing,
  Writing,
  Verifying,
  SavingChecksum,
  Disconnecting,
};

const char* PhaseName(Phase phase);

// Message boxes an operation asks the operator to close before it goes on.
enum class IspMessage {
  TimeOut,        // the read step gave up after dropping answers with other numbers
  InvalidChipId,  // the device table has no complete entry for the chip
};

// The chip as the connect sequence found it.
struct ChipProfile {
  std::uint8_t version = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t config0 = 0;
  std::uint32_t config1 = 0;  // as the layout rule left it
  bool locked = false;
  std::uint32_t flashSize = 0;  // bytes; 0 when the device table has no entry
  FlashLayout layout;
};

namespace ev {

// A search for the board ended.
struct SearchEnded {
  bool found = false;
  bool denied = false;  // a matching board could not be opened
  std::optional<std::string> path;
};

struct PhaseChanged {
  Phase phase;
};

// Where an image transfer has got to, as facts; BarPosition turns them into
// the window's bar.
struct Progress {
  Phase phase = Phase::Erasing;  // Erasing or Writing
  std::uint32_t bytesSent = 0;   // image bytes the boot loader has acknowledged
  std::uint32_t total = 0;       // the image's size in bytes
  // How far the wait for the erase has gone, in the link's own steps: 0
  // before the sync packet was answered, IspLink::kEraseWaitFirst once it
  // was, up to IspLink::kEraseWaitLast while the answer to the first image
  // packet is awaited. Writing events keep the step the wait ended on.
  int eraseWait = 0;
};

// The boot loader's version and the chip's device ID have been read.
struct DeviceIdentified {
  std::uint8_t version = 0;
  std::uint32_t deviceId = 0;
};

// The device table was looked up for the chip; `profile.flashSize` is 0 when
// it has no entry.
struct ProfileLoaded {
  ChipProfile profile;
  bool found = false;
};

// An operation ended. `linkClosed`: the worker has said goodbye and closed the
// link on its own (after a successful transfer, or a connect that failed).
struct OperationEnded {
  std::int32_t command = 0;
  std::uint64_t serial = 0;
  Outcome outcome = Outcome::Pass;
  bool linkClosed = false;
  std::uint32_t lastPercent = 0;
};

// The worker's thread is about to end: nothing follows, and joining it no
// longer blocks. Lets one thread drive several workers by their events alone.
struct WorkerEnded {};

}  // namespace ev

// The window's progress bar (0 to 100) for a transfer's progress: the erase
// wait's step while erasing; once the first image packet is answered, its
// share of the image but at least 20; after that 20 plus 80 % of the share
// written.
int BarPosition(const ev::Progress& progress);

using IspEvent = std::variant<ev::SearchEnded, ev::PhaseChanged, ev::Progress, ev::DeviceIdentified,
                              ev::ProfileLoaded, ev::OperationEnded, ev::WorkerEnded>;

// Where the worker reports. Post never blocks the worker; the receiver hands
// the events on to its own thread in the order posted. ShowMessage blocks the
// worker until the operator has closed the box.
class IspEventSink {
 public:
  virtual ~IspEventSink() = default;
  virtual void Post(IspEvent event) = 0;
  virtual void ShowMessage(IspMessage message) = 0;
};

}  // namespace halvix
