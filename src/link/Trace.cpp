/*
 * Builds trace lines and their number texts. A line is put together in full, clock text included,
 * and reaches the sink in a single Write, so no line is handed over in pieces.
 */
#include "link/Trace.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace halvix {

namespace {

std::string ClockText() {
  // std::localtime shares one buffer between threads, and every thread traces.
  static std::mutex clockMutex;
  const std::time_t now = std::time(nullptr);
  // Stays zero when the conversion fails, which prints 00:00:00.
  std::tm local{};
  {
    // Held until the copy is done, as another call would overwrite the shared buffer.
    std::lock_guard lock(clockMutex);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): serialised by clockMutex
    if (const std::tm* t = std::localtime(&now)) local = *t;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

void TraceLine(TraceSink& sink, const std::string& text, bool withTime, bool withLine) {
  std::string line = text;
  if (withTime) line += " (" + ClockText() + ")";
  if (withLine) line += "\r\n";
  sink.Write(line);
}

std::string NumberText(std::int32_t value, bool hex) {
  char text[16];
  // -1 gives "0XFFFFFFFF" in hex and "-1" in decimal.
  if (hex)
    std::snprintf(text, sizeof text, "0X%08X", static_cast<std::uint32_t>(value));
  else
    std::snprintf(text, sizeof text, "%d", value);
  return text;
}

}  // namespace halvix
