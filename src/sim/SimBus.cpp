/*
 * Puts several simulated ports behind one HidPort and passes each call to the board whose path
 * matches. There is no timer: boards appear late or return only while Enumerate runs, so a host
 * has to keep enumerating. The slots and their paths stay fixed after construction, which is why
 * Find takes no lock.
 */
#include "sim/SimBus.h"

namespace halvix {

SimBus::SimBus(const std::vector<SimOptions>& boards) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < boards.size(); ++i) {
    Slot slot;
    const bool later = boards[i].plugMs > 0;
    slot.port = std::make_unique<SimHidPort>(boards[i], /*plugged=*/!later);
    slot.path = "/dev/hidraw-sim" + std::to_string(i);
    HidDeviceDetails details;
    details.location = "9-" + std::to_string(i + 1);
    // Numbered from 1 while the path counts from 0: the first board without a serial is "SIM1" at
    // "9-1".
    details.serial = boards[i].serial.empty() ? "SIM" + std::to_string(i + 1) : boards[i].serial;
    slot.port->SetIdentity(slot.path, details);
    slot.plugAt = start + std::chrono::milliseconds(boards[i].plugMs);
    slot.due = !later;
    slot.replugMs = boards[i].replugMs;
    m_boards.push_back(std::move(slot));
  }
}

void SimBus::PlugDueBoards() {
  std::lock_guard lock(m_plugMutex);
  const auto now = std::chrono::steady_clock::now();
  for (Slot& slot : m_boards) {
    if (!slot.due) {
      if (now < slot.plugAt) continue;
      slot.due = true;
      slot.port->Plug();
      continue;
    }
    if (slot.replugMs <= 0) continue;
    if (slot.port->Plugged()) {
      slot.pulledAt.reset();
    } else if (!slot.pulledAt) {
      // The wait counts from the first enumeration that misses the board. With replugMs 500 and a
      // first miss at 1200 ms, a look at 1600 leaves it out and one at 1700 plugs it in.
      slot.pulledAt = now;
    } else if (now - *slot.pulledAt >= std::chrono::milliseconds(slot.replugMs)) {
      slot.pulledAt.reset();
      slot.port->Plug();
    }
  }
}

SimHidPort* SimBus::Find(const std::string& path) {
  for (Slot& slot : m_boards)
    if (slot.path == path) return slot.port.get();
  return nullptr;
}

std::vector<std::string> SimBus::Enumerate() {
  // Goes first so that a board whose time has come is already in this listing.
  PlugDueBoards();
  std::vector<std::string> paths;
  for (Slot& slot : m_boards)
    for (std::string& path : slot.port->Enumerate()) paths.push_back(std::move(path));
  return paths;
}

bool SimBus::ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                            std::uint16_t& productId) {
  SimHidPort* board = Find(path);
  return board != nullptr && board->ReadAttributes(path, vendorId, productId);
}

std::unique_ptr<HidDevice> SimBus::Open(const std::string& path) {
  SimHidPort* board = Find(path);
  return board ? board->Open(path) : nullptr;
}

HidDeviceDetails SimBus::Details(const std::string& path) {
  SimHidPort* board = Find(path);
  return board ? board->Details(path) : HidDeviceDetails{};
}

}  // namespace halvix
