// Finding the board among the HID interfaces and opening it.
#include "link/Discovery.h"

#include "link/Trace.h"

namespace halvix {

SearchResult FindDevice(HidPort& port, TraceSink& trace,
                        const std::function<bool(const std::string& path)>& accept) {
  SearchResult result;
  for (const std::string& path : port.Enumerate()) {
    result.path = path;
    std::uint16_t vendorId = 0, productId = 0;
    if (!port.ReadAttributes(path, vendorId, productId)) continue;
    if (vendorId != TargetVendorId || productId != TargetProductId) continue;
    if (accept && !accept(path)) continue;
    result.device = port.Open(path);
    if (!result.device) {
      TraceLine(trace, "Failed to access the USB device!");
      result.denied = true;
      continue;
    }
    TraceLine(trace, "USB found!");
    return result;
  }
  TraceLine(trace, "Not found");
  return result;
}

}  // namespace halvix
