#pragma once

#include <memory>
#include <mutex>
#include <ostream>

#include "platform/HidPort.h"

// Wraps a HID port and writes every report that crosses it to a stream, one
// line each: elapsed milliseconds, direction ("out"/"in"), byte count and the
// bytes in hexadecimal; failures and time-outs are written too:
//
//   T+0 open /dev/hidraw3
//   T+2 out 65 00 A4 00 00 00 01 00 ...
//   T+3 in 65 00 A6 00 00 00 02 00 ...
//   T+9 in timeout
//   T+5012 out failed 19
//   T+5013 close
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

  struct Log;

 private:
  HidPort& m_inner;
  std::shared_ptr<Log> m_log;
};
