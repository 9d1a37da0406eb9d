#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ports/HidPort.h"

namespace halvix {

// Ctrl-C and its kin (SIGTERM and SIGHUP; on Windows Ctrl-Break and closing
// the console) during a run against a board.
//
// The first one asks the run to end cleanly: the main thread sees it in its
// waits, closes the link (which sends Disconnect and stops any further image
// packet) and says what state the chip is left in. A second one ends the
// process at once, as that request would have.
//
// The requests are taken outside the threads that talk to boards (on POSIX
// a thread of their own takes the signals, blocked everywhere else), so that
// no I/O of a worker is ever interrupted by one.
namespace cancel {

// Call in main before any other thread starts.
void Install();

// Called by the system's source of stop requests for each one, with the name
// messages give it ("SIGINT", "Ctrl-C", ...). False when the run takes no
// more of them: the source then ends the process at once.
bool Deliver(const char* name);

// How many signals the run takes before the next one ends the process at
// once: 1 by default (Ctrl-C, then Ctrl-C to quit); flash --watch takes 2
// (finish the boards in progress, cancel them, quit).
void SetSignalsBeforeQuit(int count);

// True once the first signal has come.
bool Requested();
// The signals that have come so far.
int Count();
// Its name ("SIGINT", ...), or an empty text.
const char* SignalName();

// Waits up to `ms`, or until a signal comes. True when a cancel is pending.
bool Wait(int ms);

// Waits up to `ms`, or until more than `seen` signals have come; returns
// how many have.
int WaitBeyond(int seen, int ms);

// Whether a progress line without its line end stands on stderr now; the
// second signal ends it before the process goes.
void SetLineOpen(bool open);

}  // namespace cancel

// Wraps the port and notes whether an image request (the one that makes the
// boot loader erase the flash, or a later one) reached the board, so that a
// cancelled run can say whether the chip still holds what it held before.
class ChipWriteWatch final : public HidPort {
 public:
  explicit ChipWriteWatch(HidPort& inner) : m_inner(inner) {}
  std::vector<std::string> Enumerate() override { return m_inner.Enumerate(); }
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override {
    return m_inner.ReadAttributes(path, vendorId, productId);
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  HidDeviceDetails Details(const std::string& path) override { return m_inner.Details(path); }
  bool FlashChanged() const { return m_flashChanged->load(); }

 private:
  HidPort& m_inner;
  std::shared_ptr<std::atomic<bool>> m_flashChanged = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvix
