// The core's own work per exchange with a board that answers at once: the
// connect sequence and a 128 KB transfer over the link, run straight on the
// simulated board (no worker, no window), from the same source natively and
// built to WebAssembly (run in node). Prints one line per run and the best.
//   build/default/bench/halvix_exchange_bench
//   node --no-experimental-fetch build/web/bench/halvix_exchange_bench.js
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "image/ImageSlot.h"
#include "isp/ImageFit.h"
#include "isp/Operations.h"
#include "link/IspLink.h"
#include "ports/TraceSink.h"
#include "sim/SimHidPort.h"

using namespace halvix;

namespace {

class Quiet final : public IspEventSink {
 public:
  void Post(IspEvent) override {}
  void ShowMessage(IspMessage) override {}
};

struct Run {
  bool pass = false;
  std::uint32_t requests = 0;
  double seconds = 0;
};

Run FlashOnce(const std::shared_ptr<const ImageSnapshot>& image) {
  SimOptions options;
  options.latencyMs = 0;
  options.eraseMs = 0;
  SimHidPort port(options);
  NullTraceSink trace;
  Quiet events;
  LinkTiming timing;
  timing.detectPauseMs = 0;
  IspLink link(trace, timing);
  link.Attach(port.Open(port.BoardPath()));
  Run run;
  ChipProfile chip;
  link.ResetCounters();
  link.SetCommand(GetVersion);
  const DeviceLookup lookup = [](std::uint32_t) {
    return std::optional<std::uint32_t>(128 * 1024);
  };
  if (RunConnectSequence(link, lookup, events, chip) != Outcome::Pass) return run;
  const std::uint32_t before = port.Requests();
  std::uint32_t lastPercent = 0;
  const auto t0 = std::chrono::steady_clock::now();
  link.ResetCounters();
  link.SetCommand(UpdateAprom);
  run.pass = RunImageTransfer(link, *image, chip, events, lastPercent) == Outcome::Pass &&
             port.Violations().empty();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.requests = port.Requests() - before;
  return run;
}

}  // namespace

int main() {
  auto buffer = std::make_unique<ImageBuffer>();
  for (std::size_t i = 0; i < 0x20000; ++i) (*buffer)[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ImageSlot slot;
  slot.size = 0x20000;
  slot.checksum = ImageChecksum(buffer->data(), slot.size);
  const auto image = MakeImageSnapshot(*buffer, slot, false);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const Run run = FlashOnce(image);
    if (!run.pass) {
      std::printf("run %d: no PASS\n", i);
      return 1;
    }
    const double us = run.seconds / run.requests * 1e6;
    best = std::min(best, us);
    std::printf("run %d: %u exchanges in %.1f ms, %.2f us per exchange\n", i, run.requests,
                run.seconds * 1e3, us);
  }
  std::printf("best: %.2f us per exchange\n", best);
  return 0;
}
