// halvix-cli: the tool's core without a window, for test stations, scripts
// and CI.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ImageFailureText.h"
#include "Version.h"
#include "cli/Cancel.h"
#include "cli/Options.h"
#include "cli/Outputs.h"
#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "link/CapturingHidPort.h"
#include "link/Trace.h"
#include "platform/hidapi/HidapiPort.h"
#include "settings/ConfigFiles.h"
#include "settings/DeviceTable.h"
#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"
#include "ui/LoadFailureBox.h"
#include "ui/Texts.h"

using namespace halvix;

namespace {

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
};

const char* kHelp = R"(usage: halvix-cli COMMAND [OPTIONS]

Commands:
  info IMAGE        load IMAGE as the window loads an APROM image (Intel HEX when
                    its name ends in .hex, raw binary otherwise) and print its
                    format, start address, size and checksum
      --out FILE    also write the bytes that would be flashed to FILE (never
                    the IMAGE itself; FILE is written only once IMAGE loaded)
  probe             find the board, connect, print the chip's profile, disconnect
  flash IMAGE       find the board, connect, write IMAGE, verify it, disconnect.
                    PASS means: every packet was acknowledged with the chip's
                    checksum of it, and the chip's 16-bit sum of the written
                    range equals the image's. The flash is not compared byte
                    for byte: errors that cancel out in the sum go unseen.

Options of probe and flash:
  --wait SECONDS    wait up to SECONDS (0 to 86400, decimals allowed) for the
                    board to be plugged in
  --simulate[=OPTIONS]
                    use a simulated board instead of USB; OPTIONS such as
                    id=0x01812000,flash-kb=128,erase-ms=300,latency-ms=1,fault=short@7
                    Without --config, the simulated chip's own table is used.
  --config FILE     read the device table from FILE instead of config.ini
                    (the window's settings are never changed)
  --capture FILE    write every report to FILE: milliseconds, '>' to the board
                    or '<' from it, and the report's bytes in hex. FILE may not
                    be the image or a config file; it is emptied only when the
                    first report is written
  --save-checksum   (flash) store the image size and checksum in the chip
  --time-limits WRITE,READ,ERASE
                    time limits in milliseconds (each 1 to 600000) for a write,
                    an answer, and the answer after the erase (default
                    5000,5000,20000); shorter limits suit simulated boards and
                    tests
  --verbose         print the trace lines
Options of every command:
  --json            print one JSON object instead of text
  --help            this text
  --version         print the program's version
An option given to a command that does not take it, or given twice, is an
error (exit 2), never silently ignored.

config.ini is read beside the program. Where that folder cannot be written,
a user's remembered settings live in $XDG_CONFIG_HOME/halvix/config.ini
(~/.config/halvix/config.ini), which is read first.

Ctrl-C, SIGTERM or SIGHUP during probe or flash ends the run cleanly: no
further image packet is sent, the board gets Disconnect, and the message says
whether the chip now holds a partial image (exit 12). A second Ctrl-C ends the
program at once.

Exit status:
  0  success (info: the image loads; flash: PASS)
  1  info: the image cannot be loaded
  2  bad command line or simulator options
  3  no board found
  4  a board was found but cannot be opened (permissions: install the udev rule)
  5  the device is not of the supported family
  6  no device table entry for the chip in config.ini
  7  the link to the boot loader failed
  8  the image was refused (the window's message is printed)
  9  the transfer failed
  10 the chip's 16-bit sum of the written range differs from the image's
  11 an output could not be written (--capture, --out or the standard output:
     full disk, no permission, closed pipe), whatever the flash did; the
     message says what the flash did
  12 cancelled by Ctrl-C, SIGTERM or SIGHUP
)";

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there
// are not one.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char min = 0x80, max = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min = 0xA0;
    if (lead == 0xED) max = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min = 0x90;
    if (lead == 0xF4) max = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size() || byte(i + 1) < min || byte(i + 1) > max) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

// A JSON string of any bytes: file names need not be UTF-8, and a byte that
// is not part of a well-formed sequence becomes U+FFFD, so that the output is
// always valid JSON in valid UTF-8.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Collects the trace lines; prints them as they come with --verbose.
class CliTrace final : public TraceSink {
 public:
  explicit CliTrace(bool print) : m_print(print) {}
  void Write(const std::string& line) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
    if (m_print) {
      std::string shown = line;
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      std::fprintf(stderr, "  %s\n", shown.c_str());
    }
  }

 private:
  mutable std::mutex m_mutex;
  bool m_print;
  std::vector<std::string> m_lines;
};

std::filesystem::path ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// Refuses an output that would overwrite one of the run's inputs (exit 2), or
// that cannot be written at all (exit 11), before anything is done.
int CheckOutput(const char* option, const std::string& output,
                const std::vector<std::string>& inputs) {
  if (output.empty()) return kOk;
  std::string error;
  if (!CheckOutputIsNoInput(option, output, inputs, error)) {
    std::fprintf(stderr, "halvix-cli: %s\n", error.c_str());
    return kUsage;
  }
  if (!CanCreateOutput(output, error)) {
    std::fprintf(stderr, "halvix-cli: cannot write %s: %s (exit %d)\n", output.c_str(),
                 error.c_str(), kOutputFailed);
    return kOutputFailed;
  }
  return kOk;
}

// Writes the bytes info would flash to --out. A file that could not be
// written whole is removed rather than left half written.
int WriteOut(const std::string& path, const ImageBuffer& buffer, std::uint32_t size,
             std::string& message) {
  OutputFile file(path);
  {
    std::ostream out(&file);
    out.write(reinterpret_cast<const char*>(buffer.data()), size);
    out.flush();
  }
  if (file.Close()) return kOk;
  message = "cannot write " + path + ": " + file.Error();
  std::error_code ignored;
  if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
  return kOutputFailed;
}

int Info(const Options& o) {
  if (o.positional.size() != 1) {
    std::fprintf(stderr, "halvix-cli: info needs exactly one IMAGE\n");
    return kUsage;
  }
  const std::string& file = o.positional[0];
  if (const int rc = CheckOutput("--out", o.out, {file, ExecutablePath().string()}); rc != kOk)
    return rc;
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  const LoadResult load = LoadImageFile(file, Region::Aprom, *buffer, slot, 0);
  bool ok = static_cast<bool>(load);
  std::string message = ok ? "" : DescribeLoadFailure(load);
  int outputStatus = kOk;
  if (ok && !o.out.empty()) {
    outputStatus = WriteOut(o.out, *buffer, slot.size, message);
    ok = outputStatus == kOk;
  }
  const char* format = load.format == ImageFormat::IntelHex ? "hex" : "raw";
  if (o.json) {
    std::printf(
        "{\"file\": %s, \"format\": \"%s\", \"ok\": %s, \"start\": %u, \"size\": %u, "
        "\"checksum\": %u, \"error\": %s, \"reason\": %s, \"line\": %s}\n",
        JsonString(file).c_str(), format, ok ? "true" : "false", slot.startAddress, slot.size,
        ok ? slot.checksum : 0u, ok ? "null" : JsonString(message).c_str(),
        load ? "null" : JsonString(LoadFailureName(load.failure)).c_str(),
        load.line != 0 ? std::to_string(load.line).c_str() : "null");
  } else {
    std::printf("file:     %s\nformat:   %s\n", file.c_str(), format);
    // A file that did not load has no start or size to show.
    if (load)
      std::printf("start:    %s\nsize:     %u bytes\n", Hex(slot.startAddress).c_str(), slot.size);
    if (ok)
      std::printf("checksum: %s\n", Hex(slot.checksum, 4).c_str());
    else
      std::printf("error:    %s\n", message.c_str());
  }
  if (outputStatus != kOk) return outputStatus;
  return ok ? kOk : kImageUnreadable;
}

// What a failed transfer's outcome means, for its message.
const char* TransferFailureReason(Outcome outcome) {
  switch (outcome) {
    case Outcome::TimedOut:
      return "the board did not answer in time";
    case Outcome::BadAnswer:
      return "the board's answer was short or wrong";
    case Outcome::ResendLimit:
      return "the board answered one packet badly too often";
    case Outcome::NoBoard:
      return "the board was not ready for the transfer";
    case Outcome::LinkFailed:
      return "the link to the board failed";
    default:
      return "";
  }
}

// One run against a board: the core's worker, driven step by step through
// its typed events and outcomes.
class Session {
 public:
  explicit Session(const Options& o) : m_options(o), m_trace(o.verbose) {}
  ~Session() {
    m_session.reset();
    if (m_simTableFd >= 0) ::close(m_simTableFd);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets up the port, the worker and the config files, and checks the
  // outputs against the inputs; kOk, or the exit status after a message.
  int Open() {
    TraceLine(m_trace, std::string("Halvix ") + kHalvixVersion);
    std::string error;
    SimOptions sim;
    if (m_options.simulate) {
      if (!ParseSimOptions(m_options.simOptions, sim, error)) return Usage(error);
      m_sim = std::make_unique<SimHidPort>(sim);
      m_port = m_sim.get();
    } else {
      m_usb = std::make_unique<HidapiPort>();
      m_port = m_usb.get();
    }
    m_watch = std::make_unique<ChipWriteWatch>(*m_port);
    m_port = m_watch.get();
    if (!m_options.capture.empty()) {
      // Opened, and an existing file emptied, only when the first line comes:
      // a run that finds no board, or is refused here, leaves it as it was.
      m_captureFile = std::make_unique<OutputFile>(m_options.capture);
      m_captureStream = std::make_unique<std::ostream>(m_captureFile.get());
      m_capture = std::make_unique<CapturingHidPort>(*m_port, *m_captureStream);
      m_port = m_capture.get();
    }
    if (!m_options.config.empty() && !ReadableFile(m_options.config, error))
      return Usage("--config " + m_options.config + ": " + error);

    // The program's own config.ini files are inputs even when --config or
    // the simulated table replaces them for this run.
    const settings::ConfigFiles located = settings::LocateConfigFiles(
        ExecutablePath().parent_path(), settings::ProcessConfigEnvironment());
    m_config = located;
    if (!m_options.config.empty()) {
      m_config = settings::OneConfigFile(m_options.config);
    } else if (m_options.simulate) {
      const std::string table = SimTableFile(sim, error);
      if (table.empty()) return Usage(error);
      m_config = settings::OneConfigFile(table);
    }

    m_session =
        std::make_unique<IspSession>(*m_port, m_trace, [files = m_config](std::uint32_t deviceId) {
          return ReadDeviceFlashSize(files, deviceId);
        });
    if (m_options.timing) m_session->SetTiming(*m_options.timing);
    IspSession::Observer observer;
    observer.event = [this](const IspEvent& event) { OnEvent(event); };
    observer.message = [json = m_options.json](IspMessage message) {
      if (!json) PrintBox(IspMessageBox(message));
    };
    observer.idle = [this] { OnIdle(); };
    m_session->SetObserver(std::move(observer));

    std::vector<std::string> inputs = {m_config.settings.string(), m_config.shared.string(),
                                       located.settings.string(), located.shared.string(),
                                       ExecutablePath().string()};
    if (!m_options.positional.empty()) inputs.push_back(m_options.positional[0]);
    return CheckOutput("--capture", m_options.capture, inputs);
  }

  int Connect() {
    const auto until = Clock::now() + std::chrono::milliseconds(
                                          static_cast<long long>(m_options.waitSeconds * 1000));
    const ev::SearchEnded search = m_session->Search(until);
    if (!search.found) {
      if (cancel::Requested()) {
        Fail(kCancelled, CancelledText("before a board was found; nothing was changed"));
        return kCancelled;
      }
      if (search.denied) {
        Fail(kNoAccess, "a board was found but cannot be opened" + OpenErrorText() +
                            ". Install the udev rule 70-halvix.rules (see docs/permissions.md) "
                            "and plug the board in again.");
        return kNoAccess;
      }
      Fail(kNoBoard, m_options.waitSeconds > 0 ? "no board was plugged in" : "no board found");
      return kNoBoard;
    }
    m_devicePath = search.path.value_or("");
    m_connecting = true;
    const Outcome outcome = m_session->Connect(m_chip);
    m_connecting = false;
    if (outcome == Outcome::Pass && !CancelIfRequested()) return kOk;
    if (m_cancelled) {
      Fail(kCancelled, CancelledText("while connecting: Disconnect was sent; the chip was not "
                                     "changed"));
      return kCancelled;
    }
    if (outcome == Outcome::NoTableEntry) {
      Fail(kNoTableEntry, NoTableEntryText(m_chip.deviceId));
      return kNoTableEntry;
    }
    // A boot loader that reports version or device ID 0 is not one to talk to.
    if (outcome == Outcome::Unsupported && m_chip.deviceId != 0 &&
        !IsSupportedDevice(m_chip.deviceId)) {
      Fail(kUnsupported, "device " + Hex(m_chip.deviceId) + " is not of the supported family");
      return kUnsupported;
    }
    if (outcome == Outcome::Unplugged || BoardGone()) {
      Fail(kLinkFailed, "the board was unplugged (or its USB link dropped) while connecting");
      return kLinkFailed;
    }
    Fail(kLinkFailed, "the boot loader did not answer as expected");
    return kLinkFailed;
  }

  int Probe() {
    int rc = Connect();
    if (rc != kOk) return Finish(), ErrorJson(rc);
    Finish();
    rc = OutputsWritten(rc);
    if (rc != kOk) return ErrorJson(rc);
    const ChipProfile& c = m_chip;
    if (m_options.json) {
      std::printf(
          "{\"ok\": true, \"exit\": 0, \"board\": %s, \"version\": %u, \"deviceId\": %u, "
          "\"config0\": %u, \"config1\": %u, \"locked\": %s, \"flashSize\": %u, "
          "\"apromSize\": %u, \"dataFlashSize\": %u, \"dataFlashBase\": %u, \"error\": null}\n",
          JsonString(m_devicePath).c_str(), c.version, c.deviceId, c.config0, c.config1,
          c.locked ? "true" : "false", c.flashSize, c.layout.apromSize, c.layout.dataFlashSize,
          c.layout.dataFlashBase);
    } else {
      std::printf(
          "board:          %s\nboot loader:    version 0x%02X\ndevice ID:      %s\n"
          "config0:        %s\nconfig1:        %s\nlock:           %s\n"
          "flash:          %u bytes\nAPROM:          %u bytes\n"
          "DataFlash:      %u bytes at %s\n",
          m_devicePath.c_str(), c.version, Hex(c.deviceId).c_str(), Hex(c.config0).c_str(),
          Hex(c.config1).c_str(), c.locked ? "locked" : "unlocked", c.flashSize, c.layout.apromSize,
          c.layout.dataFlashSize, Hex(c.layout.dataFlashBase).c_str());
    }
    return rc;
  }

  int Flash(const std::string& image) {
    int rc = Connect();
    if (rc != kOk) return Finish(), ErrorJson(rc);
    // Loaded only now, as the window loads it once connected: a refused image
    // still shows the board's answers in the capture.
    auto buffer = std::make_unique<ImageBuffer>();
    ImageSlot slot;
    if (const LoadResult load =
            LoadImageFile(image, Region::Aprom, *buffer, slot, m_chip.layout.dataFlashBase);
        !load) {
      if (const char* box = LoadFailureBox(load.failure); box && !m_options.json) PrintBox(box);
      Fail(kImageRefused, image + ": " + DescribeLoadFailure(load));
      return Finish(), ErrorJson(kImageRefused);
    }
    const ImageFit fit =
        CheckImageFit(IsExistingFile(image), slot, m_chip.layout.apromSize, m_options.saveChecksum);
    if (const char* box = ImageFitBox(fit)) {
      if (!m_options.json) PrintBox(box);
      Fail(kImageRefused, box);
      return Finish(), ErrorJson(kImageRefused);
    }
    if (CancelIfRequested()) {
      Fail(kCancelled, CancelledText("before the transfer: Disconnect was sent; the chip was not "
                                     "changed"));
      return Finish(), ErrorJson(kCancelled);
    }
    m_size = slot.size;
    m_started = m_writingStarted = Clock::now();
    m_transferring = true;
    m_percent = 0;
    m_phase = Phase::Erasing;
    m_shownPhase.clear();
    ShowProgress(true);
    const Outcome outcome =
        m_session->Transfer(MakeImageSnapshot(*buffer, slot, m_options.saveChecksum));
    if (outcome == Outcome::Pass) m_percent = 100;
    ShowProgress(true);
    m_transferring = false;
    EndProgressLine();
    const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    const bool pass = outcome == Outcome::Pass;
    if (pass) {
      rc = kOk;
    } else if (m_cancelled) {
      rc = kCancelled;
      Fail(rc, CancelledText(m_watch->FlashChanged()
                                 ? "during the transfer: Disconnect was sent, and the chip now "
                                   "holds a partial image that will not run: flash it again"
                                 : "before the erase: Disconnect was sent; the chip was not "
                                   "changed"));
    } else if (outcome == Outcome::ChecksumMismatch) {
      rc = kChecksumMismatch;
      Fail(rc, "the chip's checksum differs from the image's");
    } else if (outcome == Outcome::Unplugged || BoardGone()) {
      rc = kTransferFailed;
      Fail(rc, std::string("the transfer failed: the board was unplugged (or its USB link "
                           "dropped)") +
                   (m_watch->FlashChanged()
                        ? "; the chip may hold a partial image: plug it in and flash again"
                        : " before the erase; the chip was not changed"));
    } else {
      rc = kTransferFailed;
      const std::string why = TransferFailureReason(outcome);
      Fail(rc, "the transfer failed" + (why.empty() ? "" : ": " + why));
    }
    Finish();
    rc = OutputsWritten(rc);
    if (m_options.json) {
      std::printf(
          "{\"ok\": %s, \"exit\": %d, \"image\": %s, \"start\": %u, \"size\": %u, "
          "\"checksum\": %u, \"checksumStored\": %s, \"result\": %s, \"seconds\": %.3f, "
          "\"error\": %s}\n",
          rc == kOk ? "true" : "false", rc, JsonString(image).c_str(), slot.startAddress, slot.size,
          slot.checksum, pass && m_options.saveChecksum ? "true" : "false",
          JsonString(pass ? txt::Pass : txt::Fail).c_str(), seconds,
          rc == kOk ? "null" : JsonString(m_error).c_str());
    } else if (rc == kOk) {
      std::printf(
          "PASS: %u bytes at %s written in %.2f s; every packet acknowledged with the chip's "
          "checksum of it, and the chip's 16-bit sum of the written range equals the image's "
          "(%s)\n",
          slot.size, Hex(slot.startAddress).c_str(), seconds, Hex(slot.checksum, 4).c_str());
    }
    return rc;
  }

  void Fail(int code, const std::string& message) {
    m_error = m_error.empty() || code != kOutputFailed ? message : m_error + "; " + message;
    if (!m_options.json) std::fprintf(stderr, "halvix-cli: %s (exit %d)\n", message.c_str(), code);
  }

  // A run that ends before its command's own result prints this instead.
  int ErrorJson(int code) {
    code = OutputsWritten(code);
    if (m_options.json)
      std::printf("{\"ok\": false, \"exit\": %d, \"error\": %s}\n", code,
                  JsonString(m_error).c_str());
    return code;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static int Usage(const std::string& error) {
    std::fprintf(stderr, "halvix-cli: %s\n", error.c_str());
    return kUsage;
  }

  // The window's message box, as a line on stderr.
  static void PrintBox(const char* text) {
    std::fprintf(stderr, "halvix-cli: %s: %s\n", txt::Error, text);
  }

  static bool ReadableFile(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
      error = "no such file";
      return false;
    }
    if (std::filesystem::is_directory(status)) {
      error = "is a folder";
      return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
      error = std::generic_category().message(errno);
      return false;
    }
    return true;
  }

  // The simulated chip's device table, in a file that lives exactly as long
  // as the process: nothing is left behind, whatever ends the run.
  std::string SimTableFile(const SimOptions& sim, std::string& error) {
    m_simTableFd = ::memfd_create("halvix-simulated-config.ini", MFD_CLOEXEC);
    const std::string table = SimDeviceTable(sim);
    if (m_simTableFd < 0 ||
        ::write(m_simTableFd, table.data(), table.size()) != static_cast<ssize_t>(table.size())) {
      error = "cannot make the simulated chip's device table: " +
              std::generic_category().message(errno);
      return {};
    }
    return "/proc/self/fd/" + std::to_string(m_simTableFd);
  }

  std::string NoTableEntryText(std::uint32_t deviceId) const {
    std::string where;
    for (const auto& file : {m_config.settings, m_config.shared}) {
      if (file.empty()) continue;
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) {
        where += (where.empty() ? "" : " or ") + file.string() + " (which does not exist)";
        continue;
      }
      where += (where.empty() ? "" : " or ") + file.string();
    }
    return "no entry for device " + Hex(deviceId) + " in " + where + ": add a [" + Hex(deviceId) +
           "] section with FLASH_SIZE and RAM_SIZE (see the comments in the "
           "sample config.ini)";
  }

  // The board the run was using is no longer present: some platforms report
  // a pulled board as an ordinary I/O failure.
  bool BoardGone() const {
    if (m_devicePath.empty()) return false;
    for (const std::string& present : m_port->Enumerate())
      if (present == m_devicePath) return false;
    return true;
  }

  std::string OpenErrorText() const {
    if (!m_usb || m_usb->LastOpenError().empty()) return "";
    return " (" + m_usb->LastOpenError() + ")";
  }

  // ---- the worker's events and the waits between them
  void OnEvent(const IspEvent& event) {
    if (const auto* phase = std::get_if<ev::PhaseChanged>(&event)) {
      m_phase = phase->phase;
      if (m_phase == Phase::Writing) m_writingStarted = Clock::now();
      ShowProgress(false);
    } else if (const auto* progress = std::get_if<ev::Progress>(&event)) {
      m_percent = progress->percent;
    }
  }

  void OnIdle() {
    // Before a board is found there is no link to close: the search just
    // ends.
    if (!m_connecting && !m_transferring) {
      if (cancel::Requested()) m_session->Cancel();
      return;
    }
    CancelIfRequested();
    ShowProgress(false);
  }

  // ---- cancelling: the worker calls off what it does and says goodbye; the
  // step in progress then ends as cancelled.
  bool CancelIfRequested() {
    if (!cancel::Requested()) return false;
    if (!m_cancelled) {
      m_cancelled = true;
      if (!m_options.json) {
        EndProgressLine();
        std::fprintf(stderr,
                     "halvix-cli: %s: closing the link to the board (press Ctrl-C again to quit "
                     "at once)\n",
                     cancel::SignalName());
      }
      m_session->Cancel();
    }
    return true;
  }

  void EndProgressLine() {
    if (!m_progressLineOpen) return;
    std::fprintf(stderr, "\n");
    m_progressLineOpen = false;
    cancel::SetLineOpen(false);
  }

  std::string CancelledText(const std::string& what) const {
    return std::string("cancelled by ") + cancel::SignalName() + " " + what;
  }

  // The phase as the progress line names it: saving the checksum is part of
  // verifying, and the goodbye after a pass ends the line.
  const char* ShownPhase() const {
    switch (m_phase) {
      case Phase::Searching:
      case Phase::Connecting:
      case Phase::Erasing:
        return "erasing";
      case Phase::Writing:
        return "writing";
      case Phase::Verifying:
      case Phase::SavingChecksum:
      case Phase::Disconnecting:
        return "verifying";
    }
    return "erasing";
  }

  // On a terminal one line redrawn in place (at most every 100 ms unless
  // `now`); elsewhere a line per phase.
  void ShowProgress(bool now) {
    if (!m_transferring || m_options.json) return;
    const std::string phase = ShownPhase();
    const bool terminal = isatty(STDERR_FILENO) != 0;
    // A closed stderr (a pipe whose reader has gone) only loses these
    // lines: their write errors are ignored and the flash goes on.
    if (terminal && !m_cancelled) {
      if (!now && phase == m_shownPhase &&
          Clock::now() - m_lastDraw < std::chrono::milliseconds(100))
        return;
      m_lastDraw = Clock::now();
      const int position = m_percent;
      const std::uint32_t size = m_size;
      const std::uint32_t bytes =
          phase == "erasing"
              ? 0
              : static_cast<std::uint32_t>(std::uint64_t{size} *
                                           static_cast<unsigned>(std::max(0, position - 20)) / 80);
      const double secs = std::chrono::duration<double>(Clock::now() - m_writingStarted).count();
      const double rate = phase == "erasing" || secs <= 0 ? 0 : bytes / secs;
      const double left = rate > 0 ? (size - std::min(bytes, size)) / rate : 0;
      const int filled = std::clamp(position, 0, 100) * 30 / 100;
      m_progressLineOpen = true;
      cancel::SetLineOpen(true);
      std::fprintf(stderr, "\r%-9s [%-30s] %3d%% %7u/%u bytes %6.1f KB/s %4.1f s left ",
                   phase.c_str(), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   position, bytes, size, rate / 1024, left);
    } else if (!terminal && phase != m_shownPhase) {
      std::fprintf(stderr, "%s...\n", phase.c_str());
    }
    m_shownPhase = phase;
  }

  // ---- outputs
  // After Finish: a capture that could not be written turns any outcome into
  // kOutputFailed, with a message that still says what the run did.
  int OutputsWritten(int code) {
    if (!m_captureFile || m_captureFile->Error().empty()) return code;
    if (m_outputFailureReported) return kOutputFailed;
    m_outputFailureReported = true;
    Fail(kOutputFailed, "cannot write the capture file " + m_captureFile->Path() + ": " +
                            m_captureFile->Error() +
                            (code == kOk ? " (the run itself succeeded)" : ""));
    return kOutputFailed;
  }

  void Finish() {
    m_session->Close();
    // Every report has been written: the worker is gone and the link closed.
    if (m_captureFile) {
      m_captureStream->flush();
      m_captureFile->Close();
    }
  }

  const Options& m_options;
  CliTrace m_trace;
  std::unique_ptr<SimHidPort> m_sim;
  std::unique_ptr<HidapiPort> m_usb;
  std::unique_ptr<ChipWriteWatch> m_watch;
  std::unique_ptr<OutputFile> m_captureFile;
  std::unique_ptr<std::ostream> m_captureStream;
  std::unique_ptr<CapturingHidPort> m_capture;
  HidPort* m_port = nullptr;
  settings::ConfigFiles m_config;
  std::unique_ptr<IspSession> m_session;
  int m_simTableFd = -1;

  std::string m_devicePath;
  ChipProfile m_chip;
  bool m_connecting = false;
  bool m_transferring = false;
  Phase m_phase = Phase::Erasing;
  int m_percent = 0;
  std::uint32_t m_size = 0;
  Clock::time_point m_started, m_writingStarted, m_lastDraw;
  std::string m_shownPhase;

  bool m_cancelled = false;
  bool m_outputFailureReported = false;
  bool m_progressLineOpen = false;
  std::string m_error;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "halvix-cli: %s\nTry 'halvix-cli --help'.\n", error.c_str());
    return kUsage;
  }
  const Options& o = *options;
  int rc = kOk;
  if (o.command == "help") {
    std::fputs(kHelp, stdout);
  } else if (o.command == "version") {
    std::printf("halvix-cli %s\n", kHalvixVersion);
  } else if (o.command == "info") {
    std::signal(SIGPIPE, SIG_IGN);
    rc = Info(o);
  } else {
    // Before the session starts any thread.
    cancel::Install();
    Session session(o);
    rc = session.Open();
    if (rc == kOk) rc = o.command == "probe" ? session.Probe() : session.Flash(o.positional[0]);
  }
  // The result lines are an output too: a full disk or a closed pipe behind
  // the standard output must not pass for success.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const std::string reason = errno != 0 ? ": " + std::generic_category().message(errno) : "";
    std::fprintf(stderr, "halvix-cli: cannot write the standard output%s (%s; exit %d)\n",
                 reason.c_str(),
                 rc == kOk ? "the run itself succeeded"
                           : ("the run ended with exit " + std::to_string(rc)).c_str(),
                 kOutputFailed);
    return kOutputFailed;
  }
  return rc;
}
