#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "isp/IspEvents.h"
#include "link/IspLink.h"

namespace halvix {

// The total flash size in bytes of a device ID from the device table; nothing
// when the table has no complete entry for it. Called on the worker's thread.
using DeviceLookup = std::function<std::optional<std::uint32_t>(std::uint32_t deviceId)>;

// The APROM image as it was when Start was pressed: sent and verified as is,
// whatever happens to the file or the window's buffer meanwhile.
struct ImageSnapshot {
  std::vector<std::uint8_t> bytes;  // the whole image
  std::uint32_t startAddress = 0;
  std::uint16_t checksum = 0;  // ImageChecksum of the bytes
  bool saveChecksum = false;   // store size and checksum in the chip afterwards
};

// Brings the boot loader in line, identifies the chip, looks it up in the
// device table and tells the boot loader its flash size. Fills `chip`.
Outcome RunConnectSequence(IspLink& link, const DeviceLookup& lookup, IspEventSink& events,
                           ChipProfile& chip);

// Writes the image into the APROM and proves it with the chip's checksum.
// `lastPercent` keeps the last percentage computed, for the failure trace.
Outcome RunImageTransfer(IspLink& link, const ImageSnapshot& image, const ChipProfile& chip,
                         IspEventSink& events, std::uint32_t& lastPercent);

// Tells the boot loader the host is leaving, closes the device and starts the
// packet numbering afresh. Nothing is written when no device is open.
void SayGoodbye(IspLink& link);

// The failure kind of the exchange that just failed on `link`.
Outcome FailureOf(const IspLink& link);

}  // namespace halvix
