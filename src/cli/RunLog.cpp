/*
 * Turns finished board runs into JSON lines and appends them to the log file. LogRecorder fills
 * the image fields once, and Keep adds the board and its result to a copy, which it hands to
 * RunLog::Append. Append holds m_mutex from opening the file to syncing it, so that lines from
 * several threads do not mix.
 */
#include "cli/RunLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "Version.h"
#include "cli/Common.h"
#include "cli/System.h"
#include "ports/PathText.h"

namespace halvix {

namespace {

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The calendar fields stop at whole seconds, so the milliseconds come from the same instant:
  // 1700000000123 % 1000 gives ".123".
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm utc = sys::UtcTime(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return text;
}

}  // namespace

// A device ID or flash size of 0 means unknown and becomes null. "failure" is null for a pass and
// otherwise names the outcome. Seconds keep three decimals: 12.3456 is written as 12.346.
std::string RunLogLine(const RunRecord& r) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%.3f", r.seconds);
  const bool pass = r.outcome == Outcome::Pass;
  return std::string("{\"time\": \"") + UtcNow() +
         "\", \"tool\": \"halvix-cli\", \"version\": " + JsonString(kHalvixVersion) +
         ", \"board\": " + JsonStringOrNull(r.path) +
         ", \"location\": " + JsonStringOrNull(r.location) +
         ", \"serial\": " + JsonStringOrNull(r.serial) +
         ", \"deviceId\": " + (r.deviceId != 0 ? JsonString(Hex(r.deviceId)) : "null") +
         ", \"flashSize\": " + (r.flashSize != 0 ? std::to_string(r.flashSize) : "null") +
         ", \"image\": " + JsonString(r.image) + ", \"imageSize\": " + std::to_string(r.imageSize) +
         ", \"imageChecksum\": " + JsonString(Hex(r.imageChecksum, 4)) +
         ", \"saveChecksum\": " + (r.saveChecksum ? "true" : "false") + ", \"outcome\": \"" +
         (pass ? "pass" : "fail") +
         "\", \"failure\": " + (pass ? "null" : JsonString(OutcomeName(r.outcome))) +
         ", \"exit\": " + std::to_string(r.exit) + ", \"seconds\": " + numbers + "}";
}

RunLog::~RunLog() {
  if (m_fd >= 0) sys::Close(m_fd);
}

std::string RunLog::Error() const {
  // Append may set m_error on another thread, so a copy is made under the lock.
  std::lock_guard lock(m_mutex);
  return m_error;
}

bool RunLog::Append(const RunRecord& record) {
  if (m_path.empty()) return true;
  std::string line = RunLogLine(record) + "\n";
  std::lock_guard lock(m_mutex);
  const auto fail = [&](int code) {
    // The first reason stays, even when later records fail for another one.
    if (m_error.empty()) m_error = std::generic_category().message(code);
    return false;
  };
  if (m_fd < 0) {
    // When the open fails, m_fd stays negative and the next record tries again.
    m_fd = sys::OpenOutput(m_path, true);
    if (m_fd < 0) return fail(errno);
    if (!sys::IsRegularFile(m_fd)) {
      sys::Close(m_fd);
      m_fd = -1;
      if (m_error.empty()) m_error = "not a regular file";
      return false;
    }
  }
  // A line cut off by a crash or a power cut ends here, so that this one
  // stands on its own.
  if (char last = '\n'; sys::LastByte(m_fd, last) && last != '\n') line.insert(0, "\n");
  const long written = sys::WriteSome(m_fd, line.data(), line.size());
  if (written < 0) return fail(errno);
  // A short count is not continued by a second write. If 120 of 300 bytes went out, the record
  // counts as failed, with a full disk as the reason.
  if (static_cast<std::size_t>(written) != line.size()) return fail(ENOSPC);
  if (!sys::SyncData(m_fd)) return fail(errno);
  return true;
}

LogRecorder::LogRecorder(RunLog& log, const std::string& image, const ImageSlot& slot,
                         bool saveChecksum)
    : m_log(log) {
  std::error_code ignored;
  // Made absolute, so that the record does not depend on the folder the tool was started in.
  m_image.image = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(image), ignored));
  m_image.imageSize = slot.size;
  m_image.imageChecksum = slot.checksum;
  m_image.saveChecksum = saveChecksum;
}

bool LogRecorder::Keep(const BoardRun& run, std::string& why) {
  // A search that found no board was no board run.
  const BoardResult& result = run.Result();
  // True here means that there was nothing to record, not that a line was written.
  if (!m_log.Enabled() || !result.opened) return true;
  // m_image stays unchanged, so no board's fields carry over into the next record.
  RunRecord record = m_image;
  record.path = run.Board().path;
  record.location = run.Board().details.location;
  record.serial = run.Board().details.serial;
  record.deviceId = result.chip.deviceId;
  record.flashSize = result.chip.flashSize;
  record.outcome = result.outcome;
  record.exit = ExitOf(result.failure);
  record.seconds = result.seconds;
  if (m_log.Append(record)) return true;
  why = "cannot write the log " + m_log.Path() + ": " + m_log.Error();
  return false;
}

}  // namespace halvix
