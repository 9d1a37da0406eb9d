/*
 * Turns outcomes and phases into fixed names, and a transfer's progress into one bar position.
 * Nothing here keeps state: each result depends on the argument alone, and the names are string
 * literals that the caller must not free.
 */
#include "isp/IspEvents.h"

#include <algorithm>

#include "link/IspPacket.h"

namespace halvix {

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass:
      return "pass";
    case Outcome::NoBoard:
      return "no-board";
    case Outcome::NoAccess:
      return "no-access";
    case Outcome::Unsupported:
      return "unsupported-device";
    case Outcome::NoTableEntry:
      return "no-table-entry";
    case Outcome::ImageRefused:
      return "image-refused";
    case Outcome::TimedOut:
      return "timed-out";
    case Outcome::BadAnswer:
      return "bad-answer";
    case Outcome::ResendLimit:
      return "resend-limit";
    case Outcome::ChecksumMismatch:
      return "checksum-mismatch";
    case Outcome::Unplugged:
      return "unplugged";
    case Outcome::Cancelled:
      return "cancelled";
    case Outcome::LinkFailed:
      return "link-failed";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn about a missing case.
  return "unknown";
}

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Searching:
      return "searching";
    case Phase::Connecting:
      return "connecting";
    case Phase::Erasing:
      return "erasing";
    case Phase::Writing:
      return "writing";
    case Phase::Verifying:
      return "verifying";
    case Phase::SavingChecksum:
      return "saving checksum";
    case Phase::Disconnecting:
      return "disconnecting";
  }
  return "unknown";
}

int BarPosition(const ev::Progress& progress) {
  if (progress.phase != Phase::Writing) return progress.eraseWait;
  // Keeps an empty image from dividing by zero below.
  if (progress.total == 0) return 100;
  // Multiplied in 64 bits, since 32 would overflow above 42,949,672 bytes.
  const std::uint64_t share =
      std::min<std::uint64_t>(std::uint64_t{progress.bytesSent} * 100 / progress.total, 100);
  // The first image packet carries the erase: the bar jumps to the share it
  // wrote, no lower than where the erase wait can leave it.
  if (progress.bytesSent <= pkt::FirstImageBytes)
    return static_cast<int>(std::clamp<std::uint64_t>(share, 20, 100));
  // With 500 of 1000 bytes sent, past the first packet, the share of 50 gives 40 + 20 = 60. The
  // result is never below the share itself, so the bar does not step back when this rule takes
  // over.
  return static_cast<int>(share * 80 / 100 + 20);
}

}  // namespace halvix
