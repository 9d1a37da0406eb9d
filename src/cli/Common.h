#pragma once

// What halvix-cli's commands share: exit statuses, JSON and number texts, the
// trace printed with --verbose, the port and device table a run uses, and
// what an operation's outcome means for the exit status and message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/System.h"
#include "isp/IspEvents.h"
#include "link/Discovery.h"
#include "ports/HidPort.h"
#include "ports/TraceSink.h"
#include "settings/ConfigFiles.h"
#include "sim/SimJudge.h"
#include "station/BoardRun.h"
#include "texts/JsonText.h"

namespace halvix {

class SimBus;

enum Exit {
  kOk = 0,
  kImageUnreadable = 1,
  kUsage = 2,
  kNoBoard = 3,
  kNoAccess = 4,
  kUnsupported = 5,
  kNoTableEntry = 6,
  kLinkFailed = 7,
  kImageRefused = 8,
  kTransferFailed = 9,
  kChecksumMismatch = 10,
  kOutputFailed = 11,
  kCancelled = 12,
  kProtocolViolation = 13,  // --simulate: the simulated board judged a request a violation
  kNoMatch = 14,            // --device names no attached board
  kSeveralMatch = 15,       // --device names more than one board
  kSomeBoardsFailed = 16    // flash --all or --watch, list --probe: not every board passed
};

// "0x" and `digits` upper-case hex digits.
std::string Hex(std::uint32_t value, int digits = 8);

// Collects nothing; prints the trace lines as they come with --verbose,
// after `prefix` (a board's location when several run at once).
class CliTrace final : public TraceSink {
 public:
  explicit CliTrace(bool print, std::string prefix = {})
      : m_print(print), m_prefix(std::move(prefix)) {}
  void Write(const std::string& line) override;

 private:
  bool m_print;
  std::string m_prefix;
};

// Refuses an output that would overwrite one of the run's inputs (exit 2), or
// that cannot be written at all (exit 11), before anything is done; `untouched`
// says what was left alone, for the message.
int CheckOutput(const char* option, const std::string& output,
                const std::vector<std::string>& inputs, const char* untouched);

// A board for messages: its location, serial number and path.
std::string Describe(const BoardInfo& board);

// Flushes the result lines on the standard output now. False once any flush
// failed; the first reason stays in OutputError().
bool FlushOutput();
const std::string& OutputError();

// The window's message box, as a line on stderr.
void PrintBox(const char* text);

// The boards a run talks to and the device table it reads: USB, or the
// simulated boards of --simulate, and config.ini, --config or the simulated
// chips' own table.
class BoardPort {
 public:
  BoardPort();
  ~BoardPort();
  BoardPort(const BoardPort&) = delete;
  BoardPort& operator=(const BoardPort&) = delete;

  // kOk, or the exit status after a message.
  int Open(const Options& options);
  HidPort& Port();
  // Why the last open of a USB board failed, " (...)", or empty.
  std::string OpenErrorText() const;
  // The files the device table is read from in this run.
  const settings::ConfigFiles& Config() const { return m_config; }
  // Every file the run reads: an output may be none of them.
  std::vector<std::string> Inputs() const;
  // The entry the device table has for `deviceId`.
  std::optional<std::uint32_t> FlashSize(std::uint32_t deviceId) const;
  // The message for a chip the device table has no entry for.
  std::string NoTableEntryText(std::uint32_t deviceId) const;
  // What the simulated boards judged protocol violations, board by board in
  // bus order; empty for real boards.
  std::vector<SimViolation> Violations() const;

 private:
  std::unique_ptr<SimBus> m_sim;
  std::unique_ptr<HidPort> m_usb;
  settings::ConfigFiles m_config;
  settings::ConfigFiles m_located;
  sys::ScratchFile m_simTable;
};

// The exit status of a board run that ended so.
int ExitOf(RunFailure failure);

// Said of a run that ends before any board was touched.
inline constexpr const char* kNothingWritten = "nothing was written to any board";

}  // namespace halvix
