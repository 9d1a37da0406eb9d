#pragma once

#include <memory>
#include <mutex>
#include <ostream>

#include "ports/HidPort.h"

namespace halvix {

// Wraps a HID port and writes every report that crosses it to a stream, one
// line each: milliseconds since the capture began, '>' for a report to the
// board or '<' for one from it, and the report's bytes in hexadecimal (130
// digits for a whole report). Everything else that happens is a '#' line:
//
//   0 # open /dev/hidraw3
//   2 > 00A4000000010000000100...
//   3 < 00A6000000020000000000...
//   9 # read timed out
//   5012 # write failed 19
//   5013 # close
//
// The host polls for answers in short slices, so a silent board would fill
// the file with time-outs: only the first read time-out of each unbroken run
// of them is written (the next line's time shows how long the run lasted).
// Safe to use from several threads; lines are whole and flushed one by one.
// The stream must outlive the port and every device opened through it.
class CapturingHidPort : public HidPort {
 public:
  CapturingHidPort(HidPort& inner, std::ostream& out);
  std::vector<std::string> Enumerate() override;
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  HidDeviceDetails Details(const std::string& path) override { return m_inner.Details(path); }

  struct Log;

 private:
  HidPort& m_inner;
  std::shared_ptr<Log> m_log;
};

}  // namespace halvix
