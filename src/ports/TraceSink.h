#pragma once

#include <string>

namespace halvix {

// Receives composed trace lines. The window discards them; tests capture them
// and the command line prints them with --verbose.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Write(const std::string& line) = 0;
};

class NullTraceSink final : public TraceSink {
 public:
  void Write(const std::string&) override {}
};

}  // namespace halvix
