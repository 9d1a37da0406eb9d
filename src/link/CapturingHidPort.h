#pragma once

#include <memory>
#include <mutex>
#include <ostream>

#include "platform/HidPort.h"

// Wraps a HID port and writes every report that crosses it to a stream, one
// line each: elapsed milliseconds, direction ("out"/"in"), byte count and the
// bytes in hexadecimal; failures and time-outs are written too.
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
