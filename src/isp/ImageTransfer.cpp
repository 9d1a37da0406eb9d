// Writing the APROM image into the chip and proving it with the chip's own
// checksum.
#include <algorithm>
#include <cstdio>

#include "isp/Operations.h"
#include "link/Trace.h"

namespace halvix {

Outcome RunImageTransfer(IspLink& link, const ImageSnapshot& image, const ChipProfile& chip,
                         IspEventSink& events, std::uint32_t& lastPercent) {
  TraceSink& trace = link.Tracer();
  const std::uint32_t start = image.startAddress;
  const auto size = static_cast<std::uint32_t>(image.bytes.size());
  if (size == 0) return Outcome::ImageRefused;
  const std::uint8_t* bytes = image.bytes.data();

  events.Post(ev::PhaseChanged{Phase::Erasing});
  ev::Progress progress;
  progress.total = size;
  if (!link.SendSyncPackno()) {
    TraceLine(trace, "Send sync packno cmd fail");
    events.Post(progress);
    return FailureOf(link);
  }
  progress.eraseWait = IspLink::kEraseWaitFirst;
  events.Post(progress);

  if (!chip.locked) {
    TraceLine(trace, "Start address:" + NumberText(static_cast<std::int32_t>(start), true));
    TraceLine(trace, "Size:" + NumberText(static_cast<std::int32_t>(size), true));
  }
  // The boot loader erases the flash before it answers; the read step tells
  // how far the wait has gone meanwhile.
  link.SetEraseWaitHook([&events, &progress](int step) {
    progress.eraseWait = step;
    events.Post(progress);
  });
  const bool firstAnswered =
      link.SendUpdateAprom(start, size, bytes, std::min<std::size_t>(size, pkt::FirstImageBytes));
  link.SetEraseWaitHook({});
  if (!firstAnswered) return FailureOf(link);
  events.Post(ev::PhaseChanged{Phase::Writing});

  std::uint32_t sent = std::min<std::uint32_t>(size, pkt::FirstImageBytes);
  progress.phase = Phase::Writing;
  progress.bytesSent = sent;
  int bar = BarPosition(progress);
  lastPercent = static_cast<std::uint32_t>(bar);
  events.Post(progress);

  int resends = 0;
  while (sent < size) {
    const std::uint32_t chunk = std::min<std::uint32_t>(size - sent, pkt::DataSize);
    const bool answered = link.SendContinuation(bytes + sent, chunk);
    sent += chunk;
    if (answered) {
      resends = 0;
      progress.bytesSent = sent;
      const int next = BarPosition(progress);
      lastPercent = static_cast<std::uint32_t>(next);
      // Progress is only posted when the bar moves: a packet costs no event.
      if (next != bar) events.Post(progress);
      bar = next;
      continue;
    }
    // A write that failed, a time-out or a dead device ends the transfer; a
    // short or wrong answer has the chunk sent again.
    if (link.Fault() != LinkFault::None ||
        (link.Error() != LinkError::ShortAnswer && link.Error() != LinkError::ChecksumMismatch))
      return FailureOf(link);
    // A board that keeps answering one chunk badly would otherwise keep the
    // transfer going for ever.
    if (++resends > link.Timing().maxResendsPerChunk) {
      TraceLine(trace, "Resend limit reached, giving up");
      return Outcome::ResendLimit;
    }
    TraceLine(trace, "Resend this packet");
    if (!link.SendResend()) return FailureOf(link);
    sent -= chunk;
  }

  events.Post(ev::PhaseChanged{Phase::Verifying});
  TraceLine(trace, "Get checksum...");
  const std::optional<std::uint16_t> flashChecksum = link.SendGetChecksum(start, size);
  if (!flashChecksum) {
    TraceLine(trace, "Get checksum error");
    return FailureOf(link);
  }
  if (*flashChecksum != image.checksum) {
    char text[48];
    std::snprintf(text, sizeof text, "Wrong checksum value:%X", *flashChecksum);
    TraceLine(trace, text);
    return Outcome::ChecksumMismatch;
  }
  if (image.saveChecksum) {
    events.Post(ev::PhaseChanged{Phase::SavingChecksum});
    TraceLine(trace, "Set checksum...");
    if (!link.SendSetChecksum(size, image.checksum)) return FailureOf(link);
  }
  return Outcome::Pass;
}

}  // namespace halvix
