#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "image/ImageSlot.h"
#include "isp/IspEvents.h"
#include "station/Supervisor.h"

namespace halvix {

// One board run, as flash --log records it.
struct RunRecord {
  std::string path, location, serial;
  std::uint32_t deviceId = 0;
  std::uint32_t flashSize = 0;
  std::string image;
  std::uint32_t imageSize = 0;
  std::uint16_t imageChecksum = 0;
  bool saveChecksum = false;
  Outcome outcome = Outcome::Pass;  // Pass, or the kind of the failure
  int exit = 0;
  double seconds = 0;
};

// The JSON line of a record (without its line end): time in UTC, the tool's
// version, the board, the image, the Save option, the outcome and the time
// the run took.
std::string RunLogLine(const RunRecord& record);

// flash --log FILE: one JSON line per board run, appended. Each line goes out
// in one write and is flushed to the disk before Append returns, so that a
// crash or a power cut never leaves half a line that a later line would run
// into: a file whose last line was cut off gets a line end before the next
// one. The file is opened only when the first line comes, and must be a
// regular file: a pipe or a device could hold a write without bound, or lose
// the record. Thread-safe.
class RunLog {
 public:
  explicit RunLog(std::string path) : m_path(std::move(path)) {}
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  bool Enabled() const { return !m_path.empty(); }
  // False when the line could not be written whole; the first reason is
  // kept in Error().
  bool Append(const RunRecord& record);
  std::string Error() const;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  mutable std::mutex m_mutex;
  int m_fd = -1;
  std::string m_error;
};

// The record of each board run that opened a board, kept in the run log.
class LogRecorder final : public RunRecorder {
 public:
  // `image`: the image's file name as the user gave it; `slot`: what was
  // loaded from it.
  LogRecorder(RunLog& log, const std::string& image, const ImageSlot& slot, bool saveChecksum);
  bool Keep(const BoardRun& run, std::string& why) override;

 private:
  RunLog& m_log;
  RunRecord m_image;  // the fields every record shares
};

}  // namespace halvix
