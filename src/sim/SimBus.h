#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/HidPort.h"
#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"

namespace halvix {

// A HID port with several simulated boards on it, each with its own options
// and faults, as behind a USB hub: board i (from 0) is /dev/hidraw-sim<i> at
// location "9-<i+1>", with the serial number its options give or
// "SIM<i+1>". A board with plug-ms appears that long after the bus was made;
// one with replug-ms comes back (a fresh board, its faults armed again) that
// long after it was pulled out, as seen by an enumeration.
// Thread-safe like SimHidPort: every board's worker may use it at once.
class SimBus final : public HidPort {
 public:
  explicit SimBus(const std::vector<SimOptions>& boards);

  std::size_t Size() const { return m_boards.size(); }
  SimHidPort& Board(std::size_t index) { return *m_boards[index].port; }

  std::vector<std::string> Enumerate() override;
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  HidDeviceDetails Details(const std::string& path) override;

 private:
  struct Slot {
    std::unique_ptr<SimHidPort> port;
    std::string path;
    std::chrono::steady_clock::time_point plugAt;
    bool due = false;  // plugged in once its time had come
    int replugMs = 0;
    // When an enumeration first saw the board pulled out; empty while plugged.
    std::optional<std::chrono::steady_clock::time_point> pulledAt;
  };
  // The board at `path`; null for none.
  SimHidPort* Find(const std::string& path);
  void PlugDueBoards();

  std::vector<Slot> m_boards;
  std::mutex m_plugMutex;  // guards each slot's `due`
};

}  // namespace halvix
