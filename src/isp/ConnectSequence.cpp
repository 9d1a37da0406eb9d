// Bringing the boot loader in line and identifying the chip.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "isp/Operations.h"
#include "link/Trace.h"
#include "ports/Pause.h"

namespace halvix {

namespace {

// The second value is always passed on; printf ignores arguments beyond those its format uses, so
// one-value formats work too. The longest text here, the two config words, takes 35 characters of
// the 96.
std::string Format(const char* format, std::uint32_t a, std::uint32_t b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The boot loader needs a moment after the board is opened; a cancel cuts the
// wait short. The pause is the host's: the page's one thread serves the
// browser meanwhile, and a cancel can only arrive from there.
void PauseUnlessCancelled(const IspLink& link, int ms) {
  // Sleeping at most 5 ms at a time lets a cancel be noticed soon, even in a long pause. A pause
  // of 0 ms ends at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!link.CancelRequested() && std::chrono::steady_clock::now() < end)
    PauseMs(std::min(ms, 5));
}

}  // namespace

// Call this right after a link call has failed, while its state still stands. A fault of the link
// outranks an error in the answer, so a board that left the bus is reported as Unplugged even if
// an answer also timed out. With neither set, the result is LinkFailed.
Outcome FailureOf(const IspLink& link) {
  switch (link.Fault()) {
    case LinkFault::Cancelled:
      return Outcome::Cancelled;
    case LinkFault::Gone:
      return Outcome::Unplugged;
    case LinkFault::WriteTimedOut:
      return Outcome::TimedOut;
    case LinkFault::NoDevice:
    case LinkFault::IoFailed:
      return Outcome::LinkFailed;
    case LinkFault::None:
      break;
  }
  switch (link.Error()) {
    case LinkError::TimedOut:
      return Outcome::TimedOut;
    case LinkError::ShortAnswer:
    case LinkError::ChecksumMismatch:
      return Outcome::BadAnswer;
    case LinkError::None:
      break;
  }
  return Outcome::LinkFailed;
}

// Fills in `chip` step by step, so a failure leaves whatever had been read by then. The link stays
// open on every return; ending it is left to the caller.
Outcome RunConnectSequence(IspLink& link, const DeviceLookup& lookup, IspEventSink& events,
                           ChipProfile& chip) {
  TraceSink& trace = link.Tracer();
  TraceLine(trace, "Detecting...");
  TraceLine(trace, "ISP device detected!");
  PauseUnlessCancelled(link, link.Timing().detectPauseMs);

  TraceLine(trace, "Getting flash mode...");
  // Only this first sync gets a second try; a later step that fails ends the sequence.
  if (!link.SendSyncPackno() && !link.SendSyncPackno()) return FailureOf(link);

  TraceLine(trace, "Getting ISP version...");
  if (!link.SendSyncPackno()) return FailureOf(link);
  const std::optional<std::uint8_t> version = link.GetVersion();
  if (!version) return FailureOf(link);
  chip.version = *version;
  TraceLine(trace, Format("Internal version number:%x", chip.version));
  // Version 0 stops here, before DeviceIdentified is posted, so the observer sees neither version
  // nor ID.
  if (chip.version == 0) return Outcome::Unsupported;

  TraceLine(trace, "Getting device ID...");
  const std::optional<std::uint32_t> deviceId = link.GetDeviceId();
  if (!deviceId) return FailureOf(link);
  chip.deviceId = *deviceId;
  TraceLine(trace, Format("Device ID:%08X", chip.deviceId));
  // Posted before the support check, so that the ID of a refused chip still reaches the observer.
  events.Post(ev::DeviceIdentified{chip.version, chip.deviceId});
  if (chip.deviceId == 0 || !IsSupportedDevice(chip.deviceId)) return Outcome::Unsupported;

  TraceLine(trace, "Getting Config...");
  const std::optional<ConfigWords> config = link.ReadConfig();
  if (!config) return FailureOf(link);
  chip.config0 = config->config0;
  chip.config1 = config->config1;
  // Bit 1 cleared means locked: FFFFFFFD is locked, FFFFFFFF is not.
  chip.locked = (chip.config0 & 2u) == 0;
  if (chip.locked) TraceLine(trace, "Chip is locked");
  TraceLine(trace, Format("Config0:%08X \r\nConfig1:%08X", chip.config0, chip.config1));

  // The device table: without a complete entry the chip's sizes are unknown.
  const std::optional<std::uint32_t> flashSize = lookup(chip.deviceId);
  if (!flashSize) {
    chip.flashSize = 0;
    // The event goes out before the message box, which holds this thread until it is closed. The
    // profile still carries version, ID and config words.
    events.Post(ev::ProfileLoaded{chip, false});
    events.ShowMessage(IspMessage::InvalidChipId);
    return Outcome::NoTableEntry;
  }
  chip.flashSize = *flashSize;
  // Runs after the config trace, which therefore shows config1 as the chip gave it.
  chip.layout = ComputeFlashLayout(chip.flashSize, chip.config0, chip.config1);
  if (!chip.locked) {
    char text[96];
    std::snprintf(text, sizeof text, "Flash size:[%d] \r\nCode flash:[%d] \r\nData flash:[%d]",
                  static_cast<int>(chip.flashSize), static_cast<int>(chip.layout.apromSize),
                  static_cast<int>(chip.layout.dataFlashSize));
    TraceLine(trace, text, false);
  }
  events.Post(ev::ProfileLoaded{chip, true});

  TraceLine(trace, "Sending APROM size...");
  // The value sent is the whole flash size from the table, not the layout's APROM share.
  if (!link.SendApromSize(chip.flashSize)) {
    TraceLine(trace, "False");
    return FailureOf(link);
  }
  TraceLine(trace, "OK");
  return Outcome::Pass;
}

}  // namespace halvix
