// halvix-cli: the tool's core without a window, for test stations, scripts
// and CI.
#include <cerrno>
#include <chrono>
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
#include "cli/Boards.h"
#include "cli/Cancel.h"
#include "cli/Common.h"
#include "cli/Options.h"
#include "cli/Outputs.h"
#include "cli/RunLog.h"
#include "cli/System.h"
#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "link/CapturingHidPort.h"
#include "link/Discovery.h"
#include "link/Trace.h"
#include "ports/PathText.h"
#include "texts/LoadFailureBox.h"
#include "texts/Texts.h"

using namespace halvix;

namespace {

#ifdef _WIN32
#define HALVIX_USER_SETTINGS "%APPDATA%\\halvix\\config.ini"
#define HALVIX_STOP_REQUESTS "Ctrl-C, Ctrl-Break or closing the console"
#define HALVIX_NO_ACCESS_HINT " (another program has it open)"
#else
#define HALVIX_USER_SETTINGS "$XDG_CONFIG_HOME/halvix/config.ini\n(~/.config/halvix/config.ini)"
#define HALVIX_STOP_REQUESTS "Ctrl-C, SIGTERM or SIGHUP"
#define HALVIX_NO_ACCESS_HINT " (permissions: install the udev rule)"
#endif

const char* kHelp = R"(usage: halvix-cli COMMAND [OPTIONS]

Commands:
  info IMAGE        load IMAGE as the window loads an APROM image (Intel HEX when
                    its name ends in .hex, raw binary otherwise) and print its
                    format, start address, size and checksum
      --out FILE    also write the bytes that would be flashed to FILE (never
                    the IMAGE itself; FILE is written only once IMAGE loaded)
  list              every attached board with the build's IDs: its device path,
                    USB location (bus and port path, the same after a replug
                    into the same port), serial number, and whether it can be
                    opened
      --probe       also connect to each board and print its chip's profile
  probe             find the board, connect, print the chip's profile, disconnect
  flash IMAGE       find the board, connect, write IMAGE, verify it, disconnect.
                    PASS means: every packet was acknowledged with the chip's
                    checksum of it, and the chip's 16-bit sum of the written
                    range equals the image's. The flash is not compared byte
                    for byte: errors that cancel out in the sum go unseen.

Options of flash:
  --all             program every attached board at once, one link per board;
                    on a terminal one live line per board, then a table
  --watch           wait for boards and program each one as it is plugged in,
                    several at once, until Ctrl-C; a board that stays plugged
                    in is programmed again only once it was replugged
      --again       (with --watch) program a board again as soon as its run
                    ended, while it stays plugged in
  --log FILE        append one JSON line per board run to FILE: time, version,
                    board, location, serial, chip, image, Save option, outcome
                    and failure kind, duration
Options of probe and flash:
  --device SELECTOR use the one board with this device path, USB location or
                    serial number (see list)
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
list takes --simulate and --verbose, and with --probe also --config and
--time-limits.
Options of every command:
  --json            print one JSON object instead of text
  --help            this text
  --version         print the program's version
An option given to a command that does not take it, or given twice, is an
error (exit 2), never silently ignored.

config.ini is read beside the program. Where that folder cannot be written,
a user's remembered settings live in )" HALVIX_USER_SETTINGS R"(, which is read first.

)" HALVIX_STOP_REQUESTS R"( during probe or flash ends the run cleanly: no
further image packet is sent, the board gets Disconnect, and the message says
whether the chip now holds a partial image (exit 12). A second Ctrl-C ends the
program at once. With --watch the first Ctrl-C lets the boards in progress
finish, the second cancels them, the third ends the program at once.

Simulated boards: --simulate=OPTIONS/OPTIONS/... is one board per part, each
with its own options and faults, at locations 9-1, 9-2, ... with serial
numbers SIM1, SIM2, ... (serial=S sets one; plug-ms=N plugs the board in N ms
after the start, replug-ms=N again N ms after it was pulled out).

Exit status:
  0  success (info: the image loads; flash: PASS)
  1  info: the image cannot be loaded
  2  bad command line or simulator options
  3  no board found
  4  a board was found but cannot be opened)" HALVIX_NO_ACCESS_HINT R"(
  5  the device is not of the supported family
  6  no device table entry for the chip in config.ini
  7  the link to the boot loader failed
  8  the image was refused (the window's message is printed)
  9  the transfer failed
  10 the chip's 16-bit sum of the written range differs from the image's
  11 an output could not be written (--capture, --out or the standard output:
     full disk, no permission, closed pipe), whatever the flash did; the
     message says what the flash did
  12 cancelled by )" HALVIX_STOP_REQUESTS R"(
  13 --simulate: the simulated board found a request that breaks the boot
     loader's protocol (the message names the first one), whatever else the
     run did: the tool is at fault, not the board
  14 --device names none of the attached boards
  15 --device names more than one board
  16 flash --all or --watch, list --probe: not every board passed (each
     board's own status is on its line and in its JSON object)
)";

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
  if (std::filesystem::is_regular_file(PathFromUtf8(path), ignored))
    std::filesystem::remove(PathFromUtf8(path), ignored);
  return kOutputFailed;
}

int Info(const Options& o) {
  if (o.positional.size() != 1) {
    std::fprintf(stderr, "halvix-cli: info needs exactly one IMAGE\n");
    return kUsage;
  }
  const std::string& file = o.positional[0];
  if (const int rc = CheckOutput("--out", o.out, {file, Utf8FromPath(sys::ExecutablePath())});
      rc != kOk)
    return rc;
  auto buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
  const LoadResult load = LoadImageFile(PathFromUtf8(file), Region::Aprom, *buffer, slot, 0);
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

// One run against a board: the core's worker, driven step by step through
// its typed events and outcomes.
class Session {
 public:
  explicit Session(const Options& o) : m_options(o), m_trace(o.verbose), m_log(o.log) {}
  ~Session() { m_session.reset(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets up the port, the worker and the config files, and checks the
  // outputs against the inputs; kOk, or the exit status after a message.
  int Open() {
    TraceLine(m_trace, std::string("Halvix ") + kHalvixVersion);
    if (const int rc = m_boards.Open(m_options); rc != kOk) return rc;
    m_port = &m_boards.Port();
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
    m_session = std::make_unique<IspSession>(
        *m_port, m_trace, [this](std::uint32_t deviceId) { return m_boards.FlashSize(deviceId); });
    if (m_options.timing) m_session->SetTiming(*m_options.timing);
    IspSession::Observer observer;
    observer.event = [this](const IspEvent& event) { OnEvent(event); };
    observer.message = [json = m_options.json](IspMessage message) {
      if (!json) PrintBox(IspMessageBox(message));
    };
    observer.idle = [this] { OnIdle(); };
    m_session->SetObserver(std::move(observer));

    std::vector<std::string> inputs = m_boards.Inputs();
    if (!m_options.positional.empty()) inputs.push_back(m_options.positional[0]);
    if (const int rc = CheckOutput("--capture", m_options.capture, inputs); rc != kOk) return rc;
    return CheckOutput("--log", m_options.log, inputs);
  }

  int Connect() {
    const auto until = Clock::now() + std::chrono::milliseconds(
                                          static_cast<long long>(m_options.waitSeconds * 1000));
    if (!m_options.device.empty()) {
      if (const int rc = ChooseBoard(until); rc != kOk) return rc;
    }
    const ev::SearchEnded search = m_session->Search(until);
    if (!search.found) {
      if (cancel::Requested()) {
        Fail(kCancelled, CancelledText("before a board was found; nothing was changed"));
        return kCancelled;
      }
      if (search.denied) {
        Fail(kNoAccess, "a board was found but cannot be opened" + m_boards.OpenErrorText() +
                            ". Install the udev rule 70-halvix.rules (see docs/permissions.md) "
                            "and plug the board in again.");
        return kNoAccess;
      }
      Fail(kNoBoard, m_options.waitSeconds > 0 ? "no board was plugged in" : "no board found");
      return kNoBoard;
    }
    m_devicePath = search.path.value_or("");
    m_details = m_port->Details(m_devicePath);
    m_connecting = true;
    const Outcome outcome = m_session->Connect(m_chip);
    m_connectOutcome = outcome;
    m_connecting = false;
    if (outcome == Outcome::Pass && !CancelIfRequested()) return kOk;
    if (m_cancelled) {
      Fail(kCancelled, CancelledText("while connecting: Disconnect was sent; the chip was not "
                                     "changed"));
      return kCancelled;
    }
    const Verdict verdict = ConnectVerdict(outcome, m_chip, BoardGone(), m_boards);
    Fail(verdict.exit, verdict.message);
    return verdict.exit;
  }

  int Probe() {
    int rc = Connect();
    if (rc != kOk) return Finish(), ErrorJson(rc);
    Finish();
    rc = ProtocolKept(OutputsWritten(rc));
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
    std::error_code ignored;
    m_record.image = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(image), ignored));
    m_record.saveChecksum = m_options.saveChecksum;
    const auto started = Clock::now();
    int rc = Connect();
    if (rc != kOk) return Finish(), Logged(rc, started), ErrorJson(rc);
    // Loaded only now, as the window loads it once connected: a refused image
    // still shows the board's answers in the capture.
    auto buffer = std::make_unique<ImageBuffer>();
    ImageSlot slot;
    if (const LoadResult load = LoadImageFile(PathFromUtf8(image), Region::Aprom, *buffer, slot,
                                              m_chip.layout.dataFlashBase);
        !load) {
      if (const char* box = LoadFailureBox(load.failure); box && !m_options.json) PrintBox(box);
      Fail(kImageRefused, image + ": " + DescribeLoadFailure(load));
      return Finish(), Logged(kImageRefused, started), ErrorJson(kImageRefused);
    }
    const ImageFit fit = CheckImageFit(IsExistingFile(PathFromUtf8(image)), slot,
                                       m_chip.layout.apromSize, m_options.saveChecksum);
    if (const char* box = ImageFitBox(fit)) {
      if (!m_options.json) PrintBox(box);
      Fail(kImageRefused, box);
      m_record.imageSize = slot.size;
      m_record.imageChecksum = slot.checksum;
      return Finish(), Logged(kImageRefused, started), ErrorJson(kImageRefused);
    }
    if (CancelIfRequested()) {
      Fail(kCancelled, CancelledText("before the transfer: Disconnect was sent; the chip was not "
                                     "changed"));
      return Finish(), Logged(kCancelled, started), ErrorJson(kCancelled);
    }
    m_size = slot.size;
    m_record.imageSize = slot.size;
    m_record.imageChecksum = slot.checksum;
    m_started = m_writingStarted = Clock::now();
    m_transferring = true;
    m_percent = 0;
    m_bytes = 0;
    m_phase = Phase::Erasing;
    m_shownPhase.clear();
    ShowProgress(true);
    const Outcome outcome =
        m_session->Transfer(MakeImageSnapshot(*buffer, slot, m_options.saveChecksum));
    if (outcome == Outcome::Pass) {
      m_percent = 100;
      m_bytes = m_size;
    }
    ShowProgress(true);
    m_transferring = false;
    EndProgressLine();
    const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    const bool pass = outcome == Outcome::Pass;
    if (pass) {
      rc = kOk;
    } else if (m_cancelled) {
      rc = kCancelled;
      Fail(rc, CancelledTransferText(cancel::SignalName(), m_watch->FlashChanged()));
    } else {
      const Verdict verdict = TransferVerdict(outcome, BoardGone(), m_watch->FlashChanged());
      rc = verdict.exit;
      Fail(rc, verdict.message);
    }
    m_record.outcome = outcome;
    Finish();
    rc = ProtocolKept(OutputsWritten(rc));
    Logged(rc, started);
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
    code = ProtocolKept(OutputsWritten(code));
    if (m_options.json)
      std::printf("{\"ok\": false, \"exit\": %d, \"error\": %s}\n", code,
                  JsonString(m_error).c_str());
    return code;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Chooses the one board --device names, waiting for it until `until`;
  // kOk, or the exit status after a message.
  int ChooseBoard(Clock::time_point until) {
    for (;;) {
      const std::vector<BoardInfo> boards = ListBoards(*m_port, false);
      const std::vector<BoardInfo> matches = MatchBoards(boards, m_options.device);
      if (matches.size() == 1) {
        const std::string path = matches.front().path;
        m_session->SetDeviceFilter(
            [path](const std::string& candidate) { return candidate == path; });
        return kOk;
      }
      if (matches.size() > 1) {
        std::string which;
        for (const BoardInfo& b : matches) which += (which.empty() ? "" : ", ") + Describe(b);
        Fail(kSeveralMatch, "--device " + m_options.device + " names " +
                                std::to_string(matches.size()) + " boards: " + which +
                                "; name one by its path, location or serial number");
        return kSeveralMatch;
      }
      if (Clock::now() >= until) {
        if (boards.empty()) {
          Fail(kNoBoard, m_options.waitSeconds > 0 ? "no board was plugged in" : "no board found");
          return kNoBoard;
        }
        std::string which;
        for (const BoardInfo& b : boards) which += (which.empty() ? "" : ", ") + Describe(b);
        Fail(kNoMatch,
             "--device " + m_options.device + " names none of the attached boards: " + which);
        return kNoMatch;
      }
      if (cancel::Wait(50)) {
        Fail(kCancelled, CancelledText("before a board was found; nothing was changed"));
        return kCancelled;
      }
    }
  }

  // A log line for the board run that ended with `rc`, when a board was
  // found at all.
  void Logged(int rc, Clock::time_point started) {
    if (!m_log.Enabled() || m_devicePath.empty()) return;
    m_record.path = m_devicePath;
    m_record.location = m_details.location;
    m_record.serial = m_details.serial;
    m_record.deviceId = m_chip.deviceId;
    m_record.flashSize = m_chip.flashSize;
    m_record.exit = rc;
    if (rc != kOk && m_record.outcome == Outcome::Pass)
      m_record.outcome = rc == kCancelled      ? Outcome::Cancelled
                         : rc == kImageRefused ? Outcome::ImageRefused
                                               : m_connectOutcome;
    m_record.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!m_log.Append(m_record)) m_logFailed = true;
  }

  // The board the run was using is no longer present: some platforms report
  // a pulled board as an ordinary I/O failure.
  bool BoardGone() const {
    if (m_devicePath.empty()) return false;
    for (const std::string& present : m_port->Enumerate())
      if (present == m_devicePath) return false;
    return true;
  }

  // ---- the worker's events and the waits between them
  void OnEvent(const IspEvent& event) {
    if (const auto* phase = std::get_if<ev::PhaseChanged>(&event)) {
      m_phase = phase->phase;
      if (m_phase == Phase::Writing) m_writingStarted = Clock::now();
      ShowProgress(false);
    } else if (const auto* progress = std::get_if<ev::Progress>(&event)) {
      m_percent = BarPosition(*progress);
      m_bytes = progress->bytesSent;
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
    const bool terminal = sys::StderrIsTerminal();
    // A closed stderr (a pipe whose reader has gone) only loses these
    // lines: their write errors are ignored and the flash goes on.
    if (terminal && !m_cancelled) {
      if (!now && phase == m_shownPhase &&
          Clock::now() - m_lastDraw < std::chrono::milliseconds(100))
        return;
      m_lastDraw = Clock::now();
      const int position = m_percent;
      const std::uint32_t size = m_size;
      const std::uint32_t bytes = phase == "erasing" ? 0 : m_bytes;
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
    if (m_logFailed && !m_logFailureReported) {
      m_logFailureReported = true;
      Fail(kOutputFailed, "cannot write the log " + m_log.Path() + ": " + m_log.Error() +
                              (code == kOk ? " (the run itself succeeded)" : ""));
      code = kOutputFailed;
    }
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
    const std::vector<SimViolation> violations = m_boards.Violations();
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
  BoardPort m_boards;
  std::unique_ptr<ChipWriteWatch> m_watch;
  std::unique_ptr<OutputFile> m_captureFile;
  std::unique_ptr<std::ostream> m_captureStream;
  std::unique_ptr<CapturingHidPort> m_capture;
  HidPort* m_port = nullptr;
  std::unique_ptr<IspSession> m_session;
  RunLog m_log;
  RunRecord m_record;
  bool m_logFailed = false;
  bool m_logFailureReported = false;
  Outcome m_connectOutcome = Outcome::Pass;
  HidDeviceDetails m_details;

  std::string m_devicePath;
  ChipProfile m_chip;
  bool m_connecting = false;
  bool m_transferring = false;
  Phase m_phase = Phase::Erasing;
  int m_percent = 0;
  std::uint32_t m_bytes = 0;  // acknowledged image bytes
  std::uint32_t m_size = 0;
  Clock::time_point m_started, m_writingStarted, m_lastDraw;
  std::string m_shownPhase;

  bool m_cancelled = false;
  bool m_outputFailureReported = false;
  bool m_violationReported = false;
  bool m_progressLineOpen = false;
  std::string m_error;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<Options> options = ParseOptions(sys::Arguments(argc, argv), error);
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
    sys::PrepareConsole();
    rc = Info(o);
  } else {
    sys::PrepareConsole();
    // Before the session starts any thread.
    cancel::Install();
    if (o.command == "list") {
      rc = ListBoardsCommand(o);
    } else if (o.all || o.watch) {
      rc = FlashBoardsCommand(o);
    } else {
      Session session(o);
      rc = session.Open();
      if (rc == kOk) rc = o.command == "probe" ? session.Probe() : session.Flash(o.positional[0]);
    }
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
