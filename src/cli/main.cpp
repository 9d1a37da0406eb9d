// halvix-cli: the tool's core without a window, for test stations, scripts
// and CI.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ImageFailureText.h"
#include "image/ImageLoader.h"
#include "link/CapturingHidPort.h"
#include "platform/headless/HeadlessDialogHost.h"
#include "platform/hidapi/HidapiPort.h"
#include "sim/SimHidPort.h"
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
};

const char* kHelp = R"(usage: halvix-cli COMMAND [OPTIONS]

Commands:
  info IMAGE        load IMAGE as the window loads an APROM image (Intel HEX when
                    its name ends in .hex, raw binary otherwise) and print its
                    format, start address, size and checksum
      --out FILE    also write the bytes that would be flashed to FILE
  probe             find the board, connect, print the chip's profile, disconnect
  flash IMAGE       find the board, connect, write IMAGE, verify it, disconnect.
                    PASS means: every packet was acknowledged with the chip's
                    checksum of it, and the chip's 16-bit sum of the written
                    range equals the image's. The flash is not compared byte
                    for byte: errors that cancel out in the sum go unseen.

Options of probe and flash:
  --wait SECONDS    wait up to SECONDS for the board to be plugged in
  --simulate[=OPTIONS]
                    use a simulated board instead of USB; OPTIONS such as
                    id=0x01812000,flash-kb=128,erase-ms=300,latency-ms=1,fault=short@7
  --config FILE     read the device table from FILE instead of the config.ini
                    beside the program (the window's settings are never changed)
  --capture FILE    write every report to FILE: milliseconds, '>' to the board
                    or '<' from it, and the report's bytes in hex
  --save-checksum   (flash) store the image size and checksum in the chip
  --time-limits WRITE,READ,ERASE
                    time limits in milliseconds for a write, an answer, and the
                    answer after the erase (default 5000,5000,20000); shorter
                    limits suit simulated boards and tests
  --verbose         print the trace lines
Options of every command:
  --json            print one JSON object instead of text
  --help            this text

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
)";

struct Options {
  std::string command;
  std::vector<std::string> positional;
  bool json = false;
  bool verbose = false;
  bool saveChecksum = false;
  bool simulate = false;
  std::string simOptions;
  std::string config;
  std::string capture;
  std::string out;
  double waitSeconds = 0;
  std::optional<LinkTiming> timing;
};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::optional<Options> Parse(int argc, char** argv, std::string& error) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.command = "help";
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--verbose" || a == "-v") {
      o.verbose = true;
    } else if (a == "--save-checksum") {
      o.saveChecksum = true;
    } else if (a == "--simulate") {
      o.simulate = true;
    } else if (a.rfind("--simulate=", 0) == 0) {
      o.simulate = true;
      o.simOptions = a.substr(11);
    } else if (a == "--time-limits") {
      auto v = value(a.c_str());
      if (!v) return std::nullopt;
      LinkTiming t;
      char tail = 0;
      if (std::sscanf(v->c_str(), "%d,%d,%d%c", &t.writeMs, &t.readMs, &t.eraseReadMs, &tail) !=
              3 ||
          t.writeMs <= 0 || t.readMs <= 0 || t.eraseReadMs <= 0) {
        error = "--time-limits needs WRITE,READ,ERASE in milliseconds, not '" + *v + "'";
        return std::nullopt;
      }
      o.timing = t;
    } else if (a == "--config" || a == "--capture" || a == "--out" || a == "--wait") {
      auto v = value(a.c_str());
      if (!v) return std::nullopt;
      if (a == "--config") o.config = *v;
      if (a == "--capture") o.capture = *v;
      if (a == "--out") o.out = *v;
      if (a == "--wait") {
        char* end = nullptr;
        o.waitSeconds = std::strtod(v->c_str(), &end);
        if (end == v->c_str() || *end != '\0' || o.waitSeconds < 0) {
          error = "--wait needs a number of seconds, not '" + *v + "'";
          return std::nullopt;
        }
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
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

int Info(const Options& o) {
  if (o.positional.size() != 1) {
    std::fprintf(stderr, "halvix-cli: info needs exactly one IMAGE\n");
    return kUsage;
  }
  const std::string& file = o.positional[0];
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  const LoadResult load = LoadImageFile(file, Region::Aprom, *buffer, slot, 0);
  bool ok = static_cast<bool>(load);
  std::string message = ok ? "" : DescribeLoadFailure(load);
  if (ok && !o.out.empty()) {
    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(buffer->data()), slot.size);
    if (!out.flush()) {
      message = "cannot write " + o.out;
      ok = false;
    }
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
  return ok ? kOk : kImageUnreadable;
}

// One run against a board: the core on its worker thread, driven from here
// as the window's handlers would be.
class Session {
 public:
  explicit Session(const Options& o) : m_options(o), m_trace(o.verbose) {
    m_host.SetOnMessageBox(PrintBoxes(o.json));
  }

  // Sets up the port; false with a message for bad options.
  bool Open(std::string& error) {
    if (m_options.simulate) {
      SimOptions sim;
      if (!ParseSimOptions(m_options.simOptions, sim, error)) return false;
      m_sim = std::make_unique<SimHidPort>(sim);
      m_port = m_sim.get();
    } else {
      m_usb = std::make_unique<HidapiPort>();
      m_port = m_usb.get();
    }
    if (!m_options.capture.empty()) {
      m_captureFile.open(m_options.capture, std::ios::trunc);
      if (!m_captureFile) {
        error = "cannot write " + m_options.capture;
        return false;
      }
      m_capture = std::make_unique<CapturingHidPort>(*m_port, m_captureFile);
      m_port = m_capture.get();
    }
    m_dlg = std::make_unique<CHalvixDlg>(m_host, *m_port, m_trace);
    if (m_options.timing) m_dlg->SetTiming(*m_options.timing);
    return true;
  }

  int Connect() {
    m_dlg->OnInitDialog(ExecutablePath());
    if (!m_options.config.empty()) m_dlg->SetConfigPath(m_options.config);
    m_dlg->OnFirstShow(nullptr);
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             static_cast<long long>(m_options.waitSeconds * 1000));
    // At least one whole search, however short the wait.
    while (!m_dlg->State().deviceFound &&
           (Clock::now() < deadline || m_dlg->State().searchesEnded == 0))
      Pump(20);
    if (!m_dlg->State().deviceFound) {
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
    if (s.connected) return kOk;
    for (const auto& box : m_host.Boxes())
      if (box.text == txt::InvalidChipId) {
        Fail(kNoTableEntry,
             "no entry for device " + Hex(s.deviceId) + " in " + m_dlg->ConfigPath().string());
        return kNoTableEntry;
      }
    if (s.deviceId != 0 && !IsSupportedDevice(s.deviceId)) {
      Fail(kUnsupported, "device " + Hex(s.deviceId) + " is not of the supported family");
      return kUnsupported;
    }
    Fail(kLinkFailed, "the boot loader did not answer as expected");
    return kLinkFailed;
  }

  int Probe() {
    const int rc = Connect();
    if (rc != kOk) return Finish(), ErrorJson(rc);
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
    Finish();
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
    } else if (m_trace.Has("Wrong checksum value")) {
      rc = kChecksumMismatch;
      Fail(rc, "the chip's checksum differs from the image's");
    } else {
      rc = kTransferFailed;
      const std::string why = m_trace.Before("Send fail");
      Fail(rc, "the transfer failed" + (why.empty() ? "" : ": " + why));
    }
    if (m_options.json) {
      std::printf(
          "{\"ok\": %s, \"exit\": %d, \"image\": %s, \"start\": %u, \"size\": %u, "
          "\"checksum\": %u, \"checksumStored\": %s, \"result\": %s, \"seconds\": %.3f, "
          "\"error\": %s}\n",
          rc == kOk ? "true" : "false", rc, JsonString(image).c_str(), slot.startAddress, slot.size,
          slot.checksum, rc == kOk && m_options.saveChecksum ? "true" : "false",
          JsonString(result).c_str(), seconds, rc == kOk ? "null" : JsonString(m_error).c_str());
    } else if (rc == kOk) {
      std::printf(
          "PASS: %u bytes at %s written in %.2f s; every packet acknowledged with the chip's "
          "checksum of it, and the chip's 16-bit sum of the written range equals the image's "
          "(%s)\n",
          slot.size, Hex(slot.startAddress).c_str(), seconds, Hex(slot.checksum, 4).c_str());
    }
    Finish();
    return rc;
  }

  void Fail(int code, const std::string& message) {
    m_error = message;
    if (!m_options.json) std::fprintf(stderr, "halvix-cli: %s (exit %d)\n", message.c_str(), code);
  }

  // A run that ends before its command's own result prints this instead.
  int ErrorJson(int code) {
    if (m_options.json)
      std::printf("{\"ok\": false, \"exit\": %d, \"error\": %s}\n", code,
                  JsonString(m_error).c_str());
    return code;
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::string OpenErrorText() const {
    if (!m_usb || m_usb->LastOpenError().empty()) return "";
    return " (" + m_usb->LastOpenError() + ")";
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
      if (terminal) {
        const double secs = std::chrono::duration<double>(Clock::now() - writingStarted).count();
        const double rate = phase == "erasing" || secs <= 0 ? 0 : bytes / secs;
        const double left = rate > 0 ? (size - std::min(bytes, size)) / rate : 0;
        const int filled = std::clamp(position, 0, 100) * 30 / 100;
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
    if (terminal) std::fprintf(stderr, "\n");
  }

  // This thread is the window's UI thread: what the worker reports is shown
  // while it waits.
  void Pump(int ms) {
    m_host.RunPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    m_host.RunPosted();
  }

  void Finish() {
    if (m_dlg->State().linkOpen) m_dlg->DisconnectDevice();
    m_dlg->StopWorker();
  }

  const Options& m_options;
  HeadlessDialogHost m_host;
  CliTrace m_trace;
  std::unique_ptr<SimHidPort> m_sim;
  std::unique_ptr<HidapiPort> m_usb;
  std::ofstream m_captureFile;
  std::unique_ptr<CapturingHidPort> m_capture;
  HidPort* m_port = nullptr;
  std::unique_ptr<CHalvixDlg> m_dlg;
  std::string m_error;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<Options> options = Parse(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "halvix-cli: %s\nTry 'halvix-cli --help'.\n", error.c_str());
    return kUsage;
  }
  const Options& o = *options;
  if (o.command == "help") {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (o.command == "info") return Info(o);
  if (o.command != "probe" && o.command != "flash") {
    std::fprintf(
        stderr, "halvix-cli: %s\nTry 'halvix-cli --help'.\n",
        o.command.empty() ? "no command given" : ("unknown command '" + o.command + "'").c_str());
    return kUsage;
  }
  if (o.command == "flash" && o.positional.size() != 1) {
    std::fprintf(stderr, "halvix-cli: flash needs exactly one IMAGE\n");
    return kUsage;
  }
  Session session(o);
  if (!session.Open(error)) {
    std::fprintf(stderr, "halvix-cli: %s\n", error.c_str());
    return kUsage;
  }
  return o.command == "probe" ? session.Probe() : session.Flash(o.positional[0]);
}
