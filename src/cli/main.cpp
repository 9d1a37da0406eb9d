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
#include "cli/Cancel.h"
#include "cli/Options.h"
#include "cli/Outputs.h"
#include "image/ImageLoader.h"
#include "link/CapturingHidPort.h"
#include "platform/headless/HeadlessDialogHost.h"
#include "platform/hidapi/HidapiPort.h"
#include "platform/udev/UdevWatcher.h"
#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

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
  kProtocolViolation = 13,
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
  13 --simulate: the simulated board found a request that breaks the boot
     loader's protocol (the message names the first one), whatever else the
     run did: the tool is at fault, not the board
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
  // The line just before the first one that starts with `prefix`, without
  // its time stamp: the reason a step gave before the outcome was traced.
  std::string Before(const char* prefix) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 1; i < m_lines.size(); ++i) {
      if (m_lines[i].rfind(prefix, 0) != 0) continue;
      std::string line = m_lines[i - 1];
      line = line.substr(0, line.find(" ("));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      return line;
    }
    return {};
  }
  bool Has(const char* prefix) const {
    std::lock_guard lock(m_mutex);
    for (const auto& l : m_lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  bool m_print;
  std::vector<std::string> m_lines;
};

// The window's message boxes, as lines on stderr (not with --json, whose
// object carries the message).
std::function<void(const HeadlessDialogHost::Box&)> PrintBoxes(bool json) {
  if (json) return {};
  return [](const HeadlessDialogHost::Box& box) {
    std::fprintf(stderr, "halvix-cli: %s: %s\n",
                 box.caption.empty() ? "halvix" : box.caption.c_str(), box.text.c_str());
  };
}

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

// One run against a board: the core on its worker thread, driven from here
// as the window's handlers would be.
class Session {
 public:
  explicit Session(const Options& o) : m_options(o), m_trace(o.verbose) {
    m_host.SetOnMessageBox(PrintBoxes(o.json));
  }
  ~Session() {
    m_dlg.reset();
    if (m_simTableFd >= 0) ::close(m_simTableFd);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets up the port, the window's core and its config files, and checks the
  // outputs against the inputs; kOk, or the exit status after a message.
  int Open() {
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

    m_dlg = std::make_unique<CHalvixDlg>(m_host, *m_port, m_trace);
    if (m_options.timing) m_dlg->SetTiming(*m_options.timing);
    m_dlg->OnInitDialog(ExecutablePath());
    // The program's own config.ini files are inputs even when --config or
    // the simulated table replaces them for this run.
    const settings::ConfigFiles located = m_dlg->ConfigFilesInUse();
    if (!m_options.config.empty()) {
      m_dlg->SetConfigPath(m_options.config);
    } else if (m_options.simulate) {
      const std::string table = SimTableFile(sim, error);
      if (table.empty()) return Usage(error);
      m_dlg->SetConfigPath(table);
    }

    const settings::ConfigFiles config = m_dlg->ConfigFilesInUse();
    std::vector<std::string> inputs = {config.settings.string(), config.shared.string(),
                                       located.settings.string(), located.shared.string(),
                                       ExecutablePath().string()};
    if (!m_options.positional.empty()) inputs.push_back(m_options.positional[0]);
    return CheckOutput("--capture", m_options.capture, inputs);
  }

  int Connect() {
    // A board plugged in while the run waits is seen through the kernel's
    // event, as the window sees it; where udev cannot be watched the
    // worker's own searching still finds it.
    if (m_usb) {
      m_udev = std::make_unique<UdevWatcher>();
      if (!m_udev->Start([this](DeviceWatcher::Event event, const std::string& path) {
            m_dlg->OnDeviceChange(event, path);
          }))
        m_udev.reset();
    }
    m_dlg->OnFirstShow(nullptr);
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             static_cast<long long>(m_options.waitSeconds * 1000));
    // At least one whole search, however short the wait.
    while (!m_dlg->State().deviceFound &&
           (Clock::now() < deadline || m_dlg->State().searchesEnded == 0)) {
      if (cancel::Wait(20, m_udev ? m_udev->Fd() : -1)) break;
      if (m_udev) m_udev->DispatchPending();
      m_host.RunPosted();
    }
    // Only arrivals matter here: the run follows its board by the link.
    m_udev.reset();
    if (!m_dlg->State().deviceFound) {
      if (cancel::Requested()) {
        Fail(kCancelled, CancelledText("before a board was found; nothing was changed"));
        return kCancelled;
      }
      if (m_trace.Has("Failed to access the USB device!")) {
        Fail(kNoAccess, "a board was found but cannot be opened" + OpenErrorText() +
                            ". Install the udev rule 70-halvix.rules (see docs/permissions.md) "
                            "and plug the board in again.");
        return kNoAccess;
      }
      Fail(kNoBoard, m_options.waitSeconds > 0 ? "no board was plugged in" : "no board found");
      return kNoBoard;
    }
    WaitIdle();
    const auto s = m_dlg->State();
    if (s.connected && !CancelIfRequested()) return kOk;
    if (m_cancelled) {
      WaitIdle();
      Fail(kCancelled, CancelledText("while connecting: Disconnect was sent; the chip was not "
                                     "changed"));
      return kCancelled;
    }
    for (const auto& box : m_host.Boxes())
      if (box.text == txt::InvalidChipId) {
        Fail(kNoTableEntry, NoTableEntryText(s.deviceId));
        return kNoTableEntry;
      }
    if (s.deviceId != 0 && !IsSupportedDevice(s.deviceId)) {
      Fail(kUnsupported, "device " + Hex(s.deviceId) + " is not of the supported family");
      return kUnsupported;
    }
    if (BoardGone()) {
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
    rc = ProtocolKept(OutputsWritten(rc));
    if (rc != kOk) return ErrorJson(rc);
    {
      const auto s = m_dlg->State();
      if (m_options.json) {
        std::printf(
            "{\"ok\": true, \"exit\": 0, \"board\": %s, \"version\": %u, \"deviceId\": %u, "
            "\"config0\": %u, \"config1\": %u, \"locked\": %s, \"flashSize\": %u, "
            "\"apromSize\": %u, \"dataFlashSize\": %u, \"dataFlashBase\": %u, \"error\": null}\n",
            JsonString(s.devicePath).c_str(), s.ispVersion, s.deviceId, s.config0, s.config1,
            s.locked ? "true" : "false", s.flashSize, s.apromSize, s.dataFlashSize,
            s.dataFlashBase);
      } else {
        std::printf(
            "board:          %s\nboot loader:    version 0x%02X\ndevice ID:      %s\n"
            "config0:        %s\nconfig1:        %s\nlock:           %s\n"
            "flash:          %u bytes\nAPROM:          %u bytes\n"
            "DataFlash:      %u bytes at %s\n",
            s.devicePath.c_str(), s.ispVersion, Hex(s.deviceId).c_str(), Hex(s.config0).c_str(),
            Hex(s.config1).c_str(), s.locked ? "locked" : "unlocked", s.flashSize, s.apromSize,
            s.dataFlashSize, Hex(s.dataFlashBase).c_str());
      }
    }
    return rc;
  }

  int Flash(const std::string& image) {
    int rc = Connect();
    if (rc != kOk) return Finish(), ErrorJson(rc);
    const std::size_t boxesBefore = m_host.Boxes().size();
    if (LoadResult load; !m_dlg->SelectImage(image, false, &load)) {
      Fail(kImageRefused,
           image + ": " + (load ? "the image is in use" : DescribeLoadFailure(load)));
      return Finish(), ErrorJson(kImageRefused);
    }
    const ImageSlot slot = m_dlg->State().images.aprom;
    m_dlg->SetChecksumOption(m_options.saveChecksum);
    if (CancelIfRequested()) {
      Fail(kCancelled, CancelledText("before the transfer: Disconnect was sent; the chip was not "
                                     "changed"));
      return Finish(), ErrorJson(kCancelled);
    }
    const std::uint64_t postedBefore = m_dlg->State().postSerial;
    m_dlg->OnStart();
    if (const auto boxes = m_host.Boxes(); boxes.size() > boxesBefore) {
      Fail(kImageRefused, boxes.back().text);
      return Finish(), ErrorJson(kImageRefused);
    }
    const auto started = Clock::now();
    const std::uint64_t posted = m_dlg->State().postSerial;
    if (posted == postedBefore) {
      Fail(kTransferFailed, "the board was not ready for the transfer");
      return Finish(), ErrorJson(kTransferFailed);
    }
    Progress(slot.size, started, posted);
    const std::string result = m_host.GetText(ctl::Result);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (result == txt::Pass) {
      rc = kOk;
    } else if (m_cancelled) {
      rc = kCancelled;
      Fail(rc, CancelledText(m_watch->FlashChanged()
                                 ? "during the transfer: Disconnect was sent, and the chip now "
                                   "holds a partial image that will not run: flash it again"
                                 : "before the erase: Disconnect was sent; the chip was not "
                                   "changed"));
    } else if (m_trace.Has("Wrong checksum value")) {
      rc = kChecksumMismatch;
      Fail(rc, "the chip's checksum differs from the image's");
    } else if (BoardGone()) {
      rc = kTransferFailed;
      Fail(rc, std::string("the transfer failed: the board was unplugged (or its USB link "
                           "dropped)") +
                   (m_watch->FlashChanged()
                        ? "; the chip may hold a partial image: plug it in and flash again"
                        : " before the erase; the chip was not changed"));
    } else {
      rc = kTransferFailed;
      const std::string why = TraceReason(m_trace.Before("Send fail"));
      Fail(rc, "the transfer failed" + (why.empty() ? "" : ": " + why));
    }
    Finish();
    rc = ProtocolKept(OutputsWritten(rc));
    if (m_options.json) {
      std::printf(
          "{\"ok\": %s, \"exit\": %d, \"image\": %s, \"start\": %u, \"size\": %u, "
          "\"checksum\": %u, \"checksumStored\": %s, \"result\": %s, \"seconds\": %.3f, "
          "\"error\": %s}\n",
          rc == kOk ? "true" : "false", rc, JsonString(image).c_str(), slot.startAddress, slot.size,
          slot.checksum, result == txt::Pass && m_options.saveChecksum ? "true" : "false",
          JsonString(result).c_str(), seconds, rc == kOk ? "null" : JsonString(m_error).c_str());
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
    code = ProtocolKept(OutputsWritten(code));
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
    const settings::ConfigFiles files = m_dlg->ConfigFilesInUse();
    std::string where;
    for (const auto& file : {files.settings, files.shared}) {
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

  // The trace line's text without the counter the core puts in front.
  static std::string TraceReason(std::string line) {
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    return line.substr(digits);
  }

  // The board the run was using is no longer present.
  bool BoardGone() const {
    const std::string path = m_dlg->State().devicePath;
    if (path.empty()) return false;
    for (const std::string& present : m_port->Enumerate())
      if (present == path) return false;
    return true;
  }

  std::string OpenErrorText() const {
    if (!m_usb || m_usb->LastOpenError().empty()) return "";
    return " (" + m_usb->LastOpenError() + ")";
  }

  // ---- cancelling. The core has no cancel of its own yet: a disconnect from
  // a thread other than the worker interrupts the exchange in progress and
  // sends Disconnect, and the worker's operation then fails.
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
      m_dlg->DisconnectDevice();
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

  // After Finish: a request the simulated board judged a protocol violation
  // fails the run, whatever else it did, and the message names it.
  int ProtocolKept(int code) {
    if (!m_sim) return code;
    const std::vector<SimViolation> violations = m_sim->Violations();
    if (violations.empty()) return code;
    if (m_violationReported) return kProtocolViolation;
    m_violationReported = true;
    Fail(kProtocolViolation,
         "the simulated board found " + std::to_string(violations.size()) +
             (violations.size() == 1 ? " protocol violation: " : " protocol violations, first: ") +
             DescribeViolation(violations.front()) +
             (code == kOk ? " (the run itself succeeded)"
                          : " (the run ended with exit " + std::to_string(code) + ")"));
    return kProtocolViolation;
  }

  void WaitIdle() {
    // The connect sequence ends within its own time limits; this only keeps
    // a stuck board from holding the command for ever.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
      const auto s = m_dlg->State();
      if (!s.busy && (s.connected || !s.linkOpen)) return;
      Pump(10);
    }
  }

  // Follows the transfer until its outcome is final: shown, beeped and, for
  // a success, the link closed.
  void Progress(std::uint32_t size, Clock::time_point started, std::uint64_t posted) {
    const bool terminal = !m_options.json && isatty(STDERR_FILENO);
    std::string lastPhase;
    auto writingStarted = started;
    for (;;) {
      const auto s = m_dlg->State();
      const bool done = s.endedSerial >= posted;
      const int position = m_host.GetProgress();
      std::string phase = "erasing";
      if (m_trace.Has("Get checksum...")) {
        phase = "verifying";
      } else if (m_trace.Has("Erase success")) {
        phase = "writing";
      }
      if (phase == "writing" && lastPhase != "writing") writingStarted = Clock::now();
      const std::uint32_t bytes =
          phase == "erasing"
              ? 0
              : static_cast<std::uint32_t>(std::uint64_t{size} *
                                           static_cast<unsigned>(std::max(0, position - 20)) / 80);
      // A closed stderr (a pipe whose reader has gone) only loses these
      // lines: their write errors are ignored and the flash goes on.
      if (terminal && !m_cancelled) {
        const double secs = std::chrono::duration<double>(Clock::now() - writingStarted).count();
        const double rate = phase == "erasing" || secs <= 0 ? 0 : bytes / secs;
        const double left = rate > 0 ? (size - std::min(bytes, size)) / rate : 0;
        const int filled = std::clamp(position, 0, 100) * 30 / 100;
        m_progressLineOpen = true;
        cancel::SetLineOpen(true);
        std::fprintf(stderr, "\r%-9s [%-30s] %3d%% %7u/%u bytes %6.1f KB/s %4.1f s left ",
                     phase.c_str(), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     position, bytes, size, rate / 1024, left);
      } else if (!m_options.json && phase != lastPhase) {
        std::fprintf(stderr, "%s...\n", phase.c_str());
      }
      lastPhase = phase;
      if (done) break;
      Pump(terminal ? 100 : 20);
    }
    EndProgressLine();
  }

  // This thread is the window's UI thread: what the worker reports is shown
  // while it waits.
  void Pump(int ms) {
    m_host.RunPosted();
    if (cancel::Wait(ms)) CancelIfRequested();
    m_host.RunPosted();
  }

  void Finish() {
    if (m_dlg->State().linkOpen) m_dlg->DisconnectDevice();
    m_dlg->StopWorker();
    // Every report has been written: the worker is gone and the link closed.
    if (m_captureFile) {
      m_captureStream->flush();
      m_captureFile->Close();
    }
  }

  const Options& m_options;
  HeadlessDialogHost m_host;
  CliTrace m_trace;
  std::unique_ptr<SimHidPort> m_sim;
  std::unique_ptr<HidapiPort> m_usb;
  std::unique_ptr<UdevWatcher> m_udev;
  std::unique_ptr<ChipWriteWatch> m_watch;
  std::unique_ptr<OutputFile> m_captureFile;
  std::unique_ptr<std::ostream> m_captureStream;
  std::unique_ptr<CapturingHidPort> m_capture;
  HidPort* m_port = nullptr;
  std::unique_ptr<CHalvixDlg> m_dlg;
  int m_simTableFd = -1;
  bool m_cancelled = false;
  bool m_outputFailureReported = false;
  bool m_violationReported = false;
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
