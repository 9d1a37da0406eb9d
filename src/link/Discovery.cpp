// Finding the board among the HID interfaces and opening it.
#include "link/Discovery.h"

#include "link/Trace.h"

namespace halvix {

// The cheap checks come first: IDs, then `accept`, and only then the open, so interfaces that fail
// a check are never opened.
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
      // The search goes on to the next interface, and `denied` stays set even if a later board
      // opens, so success is told by `device` alone.
      result.denied = true;
      continue;
    }
    TraceLine(trace, "USB found!");
    return result;
  }
  TraceLine(trace, "Not found");
  return result;
}

std::vector<BoardInfo> ListBoards(HidPort& port, bool tryOpen) {
  std::vector<BoardInfo> boards;
  for (const std::string& path : port.Enumerate()) {
    std::uint16_t vendorId = 0, productId = 0;
    if (!port.ReadAttributes(path, vendorId, productId)) continue;
    if (vendorId != TargetVendorId || productId != TargetProductId) continue;
    BoardInfo board;
    board.path = path;
    board.details = port.Details(path);
    // The opened device is a temporary, destroyed at the end of this statement, so no handle is
    // held while the next board is tried.
    if (tryOpen) board.openable = port.Open(path) != nullptr;
    boards.push_back(std::move(board));
  }
  return boards;
}

std::vector<BoardInfo> MatchBoards(const std::vector<BoardInfo>& boards,
                                   const std::string& selector) {
  std::vector<BoardInfo> matches;
  // Boards without a location or serial hold empty strings there, which an empty selector would
  // equal.
  if (selector.empty()) return matches;
  // One board is added once even if several fields match, but boards sharing a serial all come
  // back.
  for (const BoardInfo& board : boards)
    if (board.path == selector || board.details.location == selector ||
        board.details.serial == selector)
      matches.push_back(board);
  return matches;
}

std::string BoardPlace(const BoardInfo& board) {
  return board.details.location.empty() ? board.path : board.details.location;
}

}  // namespace halvix
