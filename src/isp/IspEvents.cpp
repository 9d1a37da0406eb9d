/*
 * Turns outcomes and phases into fixed lower-case words, joined by hyphens for outcomes and by
 * spaces for phases. Both functions return string literals, so the pointers stay valid for the
 * whole run and nobody frees them.
 */
#include "isp/IspEvents.h"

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
  // Reached only by a value outside the enumerators, such as one cast from an integer. Without a
  // default case, compilers can warn when a new outcome has no name here.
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

}  // namespace halvix
