/*
 * Gives the commands their output checks, number and error texts, and BoardPort, which pairs the
 * port to the boards with the device table read for them. BoardPort::Open creates one of two ports
 * and settles two sets of config paths; the other methods work from what it left, so Port() needs
 * it to have succeeded first. CheckOutput and Open print a failure to stderr themselves and hand
 * back only the exit status. The reason for the first failed flush of stdout is kept for the whole
 * process.
 */
#include "cli/Common.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "cli/Outputs.h"
#include "cli/System.h"
#include "ports/PathText.h"
#include "settings/DeviceTable.h"
#include "sim/SimBus.h"
#include "texts/Texts.h"

namespace halvix {

namespace {

bool ReadableFile(const std::string& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathFromUtf8(path), ec);
  // A missing path and a folder get their own wording here. Other trouble, such as a denied
  // lookup, falls through to the open below, which supplies the system's reason.
  if (status.type() == std::filesystem::file_type::not_found) {
    error = "no such file";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    error = "is a folder";
    return false;
  }
  // Cleared first because a stream that fails to open need not set errno; without this an older
  // error could be reported as the reason.
  errno = 0;
  if (std::ifstream(PathFromUtf8(path), std::ios::binary).is_open()) return true;
  error = errno != 0 ? std::generic_category().message(errno) : "cannot be read";
  return false;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "halvix-cli: %s\n", error.c_str());
  return kUsage;
}

}  // namespace

// A JSON string of any bytes: file names need not be UTF-8, and a byte that
// is not part of a well-formed sequence becomes U+FFFD, so that the output is
// always valid JSON in valid UTF-8.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  // The width is a minimum, not a limit: Hex(5, 4) gives "0x0005", while a larger value keeps all
  // its digits. The buffer has room for "0x", 13 digits and the terminator.
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

void CliTrace::Write(const std::string& line) {
  if (!m_print) return;
  std::string shown = line;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  std::fprintf(stderr, "  %s%s\n", m_prefix.c_str(), shown.c_str());
}

int CheckOutput(const char* option, const std::string& output,
                const std::vector<std::string>& inputs, const char* untouched) {
  // An empty name means the option was not given, so there is nothing to check.
  if (output.empty()) return kOk;
  std::string error;
  // Comes before the test for writability, so an output that names an input ends with kUsage and
  // CanCreateOutput is not called on that file.
  if (!CheckOutputIsNoInput(option, output, inputs, error)) {
    std::fprintf(stderr, "halvix-cli: %s; %s\n", error.c_str(), untouched);
    return kUsage;
  }
  if (!CanCreateOutput(output, error)) {
    std::fprintf(stderr, "halvix-cli: cannot write %s: %s; %s (exit %d)\n", output.c_str(),
                 error.c_str(), untouched, kOutputFailed);
    return kOutputFailed;
  }
  return kOk;
}

std::string Describe(const BoardInfo& board) {
  std::string text = BoardPlace(board);
  if (!board.details.serial.empty()) text += " (serial " + board.details.serial + ")";
  return text;
}

namespace {
std::string g_outputError;
}  // namespace

bool FlushOutput() {
  errno = 0;
  // The stream's error flag stays set until cleared, so an earlier printf that failed is caught
  // even if this flush succeeds. errno can then still be 0, and the reason becomes "write error".
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (g_outputError.empty())
    g_outputError = errno != 0 ? std::generic_category().message(errno) : "write error";
  return false;
}

const std::string& OutputError() {
  return g_outputError;
}

void PrintBox(const char* text) {
  std::fprintf(stderr, "halvix-cli: %s: %s\n", txt::Error, text);
}

BoardPort::BoardPort() = default;

// Defined here and not in the header, where SimBus is only declared: destroying the unique_ptr
// needs the complete type.
BoardPort::~BoardPort() {
  m_sim.reset();
  m_usb.reset();
}

std::vector<SimViolation> BoardPort::Violations() const {
  std::vector<SimViolation> all;
  if (!m_sim) return all;
  for (std::size_t i = 0; i < m_sim->Size(); ++i) {
    const std::vector<SimViolation> board = m_sim->Board(i).Violations();
    all.insert(all.end(), board.begin(), board.end());
  }
  return all;
}

HidPort& BoardPort::Port() {
  // The simulated bus wins when there is one. Before Open has created a port both pointers are
  // null and this must not be called.
  if (m_sim) return *m_sim;
  return *m_usb;
}

int BoardPort::Open(const Options& options) {
  std::string error;
  std::vector<SimOptions> sim;
  if (options.simulate) {
    if (!ParseSimBoards(options.simOptions, sim, error)) return Usage(error);
    m_sim = std::make_unique<SimBus>(sim);
  } else {
    m_usb = sys::MakeUsbPort();
  }
  if (!options.config.empty() && !ReadableFile(options.config, error))
    return Usage("--config " + options.config + ": " + error);
  // The program's own config.ini files are inputs even when --config or the
  // simulated table replaces them for this run.
  m_located = settings::LocateConfigFiles(sys::ExecutablePath().parent_path(),
                                          settings::ProcessConfigEnvironment());
  // The default, replaced below when needed. An explicit --config comes first, so it also
  // overrides the simulated chips' table when both options are given.
  m_config = m_located;
  if (!options.config.empty()) {
    m_config = settings::OneConfigFile(PathFromUtf8(options.config));
  } else if (options.simulate) {
    // The simulated chips' device table, in a file that lives no longer than
    // the run.
    if (!m_simTable.Create("halvix-simulated-config.ini", SimDeviceTable(sim), error))
      return Usage("cannot make the simulated chip's device table: " + error);
    m_config = settings::OneConfigFile(m_simTable.Path());
  }
  return kOk;
}

std::string BoardPort::OpenErrorText() const {
  if (!m_usb) return "";
  const std::string reason = sys::LastOpenError(*m_usb);
  return reason.empty() ? "" : " (" + reason + ")";
}

std::vector<std::string> BoardPort::Inputs() const {
  // Without --config and --simulate both pairs name the same files, so entries may repeat. The
  // program's own executable is listed so that an output cannot overwrite it.
  return {Utf8FromPath(m_config.settings), Utf8FromPath(m_config.shared),
          Utf8FromPath(m_located.settings), Utf8FromPath(m_located.shared),
          Utf8FromPath(sys::ExecutablePath())};
}

std::optional<std::uint32_t> BoardPort::FlashSize(std::uint32_t deviceId) const {
  return ReadDeviceFlashSize(m_config, deviceId);
}

std::string BoardPort::NoTableEntryText(std::uint32_t deviceId) const {
  std::string where;
  for (const auto& file : {m_config.settings, m_config.shared}) {
    if (file.empty()) continue;
    // With an error code, exists() does not throw; a path that cannot be examined is reported as
    // not existing.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      where += (where.empty() ? "" : " or ") + Utf8FromPath(file) + " (which does not exist)";
      continue;
    }
    where += (where.empty() ? "" : " or ") + Utf8FromPath(file);
  }
  return "no entry for device " + Hex(deviceId) + " in " + where + ": add a [" + Hex(deviceId) +
         "] section with FLASH_SIZE and RAM_SIZE (see the comments in the "
         "sample config.ini)";
}

int ExitOf(RunFailure failure) {
  switch (failure) {
    case RunFailure::None:
      return kOk;
    case RunFailure::NoBoard:
      return kNoBoard;
    case RunFailure::NoAccess:
      return kNoAccess;
    case RunFailure::Unsupported:
      return kUnsupported;
    case RunFailure::NoTableEntry:
      return kNoTableEntry;
    case RunFailure::LinkFailed:
      return kLinkFailed;
    case RunFailure::ImageRefused:
      return kImageRefused;
    case RunFailure::TransferFailed:
      return kTransferFailed;
    case RunFailure::ChecksumMismatch:
      return kChecksumMismatch;
    case RunFailure::Cancelled:
      return kCancelled;
  }
  // Reached only by a value without a case above. It still yields a failure status, so an unknown
  // outcome cannot pass for kOk.
  return kTransferFailed;
}

}  // namespace halvix
