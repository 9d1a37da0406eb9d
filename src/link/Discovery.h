#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/HidPort.h"
#include "ports/TraceSink.h"

namespace halvix {

// USB IDs the board is recognised by; set at build time.
inline constexpr std::uint16_t TargetVendorId = HALVIX_VENDOR_ID;
inline constexpr std::uint16_t TargetProductId = HALVIX_PRODUCT_ID;

struct SearchResult {
  std::unique_ptr<HidDevice> device;  // the board, opened; null when none was
  // Path of the last interface examined: the board's when one was opened.
  // Nothing when no HID interface is present at all.
  std::optional<std::string> path;
  // A matching interface was seen that could not be opened for reading and
  // writing (access rights, most often).
  bool denied = false;
};

// Looks at the HID interfaces present in the platform's order and opens the
// first that has the build's vendor and product ID and opens for reading and
// writing. `accept`, when given, must also agree to the path (a board chosen
// among several).
SearchResult FindDevice(HidPort& port, TraceSink& trace,
                        const std::function<bool(const std::string& path)>& accept = {});

// One attached board, as enumeration shows it.
struct BoardInfo {
  std::string path;
  HidDeviceDetails details;
  bool openable = false;  // it opened for reading and writing (access rights)
};

// Every interface with the build's vendor and product ID, in the platform's
// order. With `tryOpen` each is opened once and closed again, to tell whether
// it can be; without, `openable` stays false.
std::vector<BoardInfo> ListBoards(HidPort& port, bool tryOpen);

// The boards a --device selector names: a device path, a USB location or a
// serial number, compared whole.
std::vector<BoardInfo> MatchBoards(const std::vector<BoardInfo>& boards,
                                   const std::string& selector);

// Where a board is, for people and for telling boards apart: its USB
// location, which stays the same across a replug into the same port or a
// restart, or its path where the platform gives no location.
std::string BoardPlace(const BoardInfo& board);

}  // namespace halvix
