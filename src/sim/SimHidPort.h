#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/HidPort.h"
#include "sim/SimBoard.h"
#include "sim/SimOptions.h"

namespace halvix {

// A HID port with one simulated board on it (and, if asked, other HID
// interfaces listed before it). Thread-safe: the worker, the UI thread and a
// test may use it at once. Faults are applied here, on top of SimBoard.
//
// An answer goes to the device that wrote the request and stays queued there
// until read. A device belongs to one plug-in of the board: after an unplug
// its reads and writes fail with error 19 for good, even once the board is
// back. Destroying the port pulls the board out without telling the listener;
// devices still open then fail the same way.
class SimHidPort : public HidPort {
 public:
  // The board starts plugged in unless `plugged` is false.
  explicit SimHidPort(SimOptions options = {}, bool plugged = true);
  ~SimHidPort() override;

  // Path of the board's interface as enumeration lists it.
  std::string BoardPath() const;
  // Gives the board another path, a USB location and a serial number (a
  // port with several boards on it); before anything else uses the port.
  void SetIdentity(const std::string& path, const HidDeviceDetails& details);
  // A fresh board (flash erased) with the current options and their faults;
  // nothing happens while a board is plugged in already.
  void Plug();
  void Unplug();  // open devices fail every later read and write
  bool Plugged() const;
  // Called (on the thread that caused it) after the board was plugged in or
  // pulled out, also when a fault pulled it out.
  void SetPlugListener(std::function<void(bool plugged, const std::string& path)> listener);

  // Another HID interface, listed before the board.
  void AddOtherDevice(const std::string& path, std::uint16_t vendorId, std::uint16_t productId);
  // Makes opening the board for reading and writing fail (a permissions problem).
  void SetOpenFails(bool fails);
  // Replaces the faults; request numbering starts again from 1.
  void ArmFaults(std::vector<SimFault> faults);
  void SetOptions(const SimOptions& options);  // takes effect at the next Plug
  // At once, also for the board plugged in now: after Disconnect it leaves
  // and comes back `ms` later; -1: it stays.
  void SetResetOnDisconnect(int ms);

  // Snapshots of the board's state (thread-safe copies). After an unplug they
  // show the board that was pulled out, until the next Plug.
  std::vector<std::uint8_t> Flash() const;
  std::vector<std::uint8_t> VerifiedBytes() const;
  std::uint32_t StoredSize() const;
  std::uint16_t StoredChecksum() const;
  bool ChecksumStored() const;
  std::uint32_t Disconnects() const;
  std::uint32_t Requests() const;
  std::uint32_t CountOf(std::uint32_t code) const;
  // A write is blocked in a "hang" fault right now.
  bool WriteHanging() const;
  // Every protocol violation the boards plugged in so far recorded, in order.
  std::vector<SimViolation> Violations() const;

  // HidPort
  std::vector<std::string> Enumerate() override;
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  HidDeviceDetails Details(const std::string& path) override;

  struct State;  // shared with the devices it opens

 private:
  // On one thread: a board restarted after Disconnect comes back here, at
  // the port's entries, once its time has come (no thread waits for it).
  void CatchUp() const;

  std::shared_ptr<State> m_state;
};

}  // namespace halvix
