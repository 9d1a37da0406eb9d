#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ports/TraceSink.h"

namespace halvix {

// Keeps every trace line for the test to look at.
class RecordingTrace final : public TraceSink {
 public:
  void Write(const std::string& line) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // True when some line starts with `text` (lines carry a time stamp).
  bool Has(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace halvix
