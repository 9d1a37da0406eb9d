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
  if (!link.SendSyncPackno()) {
    TraceLine(trace, "Send sync packno cmd fail");
    events.Post(ev::Progress{0});
    return FailureOf(link);
  }
  events.Post(ev::Progress{5});

  if (!chip.locked) {
    TraceLine(trace, "Start address:" + NumberText(static_cast<std::int32_t>(start), true));
    TraceLine(trace, "Size:" + NumberText(static_cast<std::int32_t>(size), true));
  }
  // The boot loader erases the flash before it answers; the read step moves
  // the bar on meanwhile.
  link.SetEraseWaitHook([&events](int position) { events.Post(ev::Progress{position}); });
  const bool firstAnswered =
      link.SendUpdateAprom(start, size, bytes, std::min<std::size_t>(size, pkt::FirstImageBytes));
  link.SetEraseWaitHook({});
  if (!firstAnswered) return FailureOf(link);
  events.Post(ev::PhaseChanged{Phase::Writing});

  auto percentOf = [size](std::uint32_t sent) {
    return static_cast<std::uint32_t>(std::uint64_t{sent} * 100 / size);
  };
  std::uint32_t sent = std::min<std::uint32_t>(size, pkt::FirstImageBytes);
  std::uint32_t percent = std::clamp<std::uint32_t>(percentOf(sent), 20, 100);
  lastPercent = percent;
  events.Post(ev::Progress{static_cast<int>(percent)});

  int resends = 0;
  while (sent < size) {
    const std::uint32_t chunk = std::min<std::uint32_t>(size - sent, pkt::DataSize);
    const bool answered = link.SendContinuation(bytes + sent, chunk);
    sent += chunk;
    if (answered) {
      resends = 0;
      const std::uint32_t next = std::min<std::uint32_t>(percentOf(sent) * 80 / 100 + 20, 100);
      lastPercent = next;
      // The bar is only told when its position changes.
      if (next != percent) events.Post(ev::Progress{static_cast<int>(next)});
      percent = next;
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
