// The commands that talk to boards: what they check before any board is
// touched, the station that runs the boards, and what the exit status says
// once the runs are over.
#include "cli/Commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFailureText.h"
#include "Version.h"
#include "cli/Cancel.h"
#include "cli/Common.h"
#include "cli/Console.h"
#include "cli/Outputs.h"
#include "cli/RunLog.h"
#include "cli/System.h"
#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "link/CapturingHidPort.h"
#include "link/Discovery.h"
#include "link/Trace.h"
#include "ports/PathText.h"
#include "station/Supervisor.h"
#include "texts/LoadFailureBox.h"
#include "texts/Texts.h"

namespace halvix {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run that ends before its boards' results: a line on stderr, or the
// short JSON object.
int Refuse(const Options& o, int exit, const std::string& message) {
  if (o.json)
    std::printf("{\"ok\": false, \"exit\": %d, \"error\": %s}\n", exit,
                JsonString(message).c_str());
  else
    std::fprintf(stderr, "halvix-cli: %s (exit %d)\n", message.c_str(), exit);
  return exit;
}

// Whether two names, existing or not, are one file.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code failed;
  const fs::path pa = PathFromUtf8(a), pb = PathFromUtf8(b);
  if (fs::exists(pa, failed) && fs::exists(pb, failed))
    return fs::equivalent(pa, pb, failed) && !failed;
  const fs::path ca = fs::weakly_canonical(fs::absolute(pa, failed), failed);
  const fs::path cb = fs::weakly_canonical(fs::absolute(pb, failed), failed);
  return !failed && ca == cb;
}

// The run log is a record: a regular file that nothing else the run writes
// may be, by any name.
int CheckRunLog(const Options& o, const std::vector<std::string>& inputs) {
  if (o.log.empty()) return kOk;
  std::error_code failed;
  const fs::file_status status = fs::status(PathFromUtf8(o.log), failed);
  const auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "halvix-cli: %s; %s\n", why.c_str(), kNothingWritten);
    return kUsage;
  };
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status))
    return refuse("--log " + o.log +
                  " is not a regular file: a run log must be a file, which keeps each record "
                  "as it is written");
  if (!o.capture.empty() && SameFile(o.capture, o.log))
    return refuse("--capture " + o.capture + " is the run log " + o.log +
                  ": the capture would wipe its records; choose another file");
  for (const int fd : {1, 2}) {
    const fs::path stream = sys::StandardStreamPath(fd);
    if (stream.empty() || !fs::exists(status) ||
        !fs::equivalent(stream, PathFromUtf8(o.log), failed) || failed)
      continue;
    return refuse(std::string(fd == 1 ? "the standard output" : "the standard error") +
                  " is the run log " + o.log + ": choose another file for one of them");
  }
  return CheckOutput("--log", o.log, inputs, kNothingWritten);
}

// The image every board gets, loaded before any board is touched.
struct Image {
  std::unique_ptr<ImageBuffer> buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
};

int LoadImage(const Options& o, Image& image) {
  const std::string& file = o.positional[0];
  const LoadResult load =
      LoadImageFile(PathFromUtf8(file), Region::Aprom, *image.buffer, image.slot, 0);
  if (!load) {
    if (const char* box = LoadFailureBox(load.failure); box && !o.json) PrintBox(box);
    return Refuse(o, kImageRefused,
                  file + ": " + DescribeLoadFailure(load) + "; " + kNothingWritten);
  }
  if (image.slot.size == 0) {
    if (!o.json) PrintBox(txt::NoAprom);
    return Refuse(o, kImageRefused, std::string(txt::NoAprom) + "; " + kNothingWritten);
  }
  return kOk;
}

// What every run of the command shares.
RunSettings MakeSettings(const Options& o, BoardPort& boards, HidPort& port) {
  RunSettings settings;
  settings.port = &port;
  settings.lookup = [&boards](std::uint32_t deviceId) { return boards.FlashSize(deviceId); };
  settings.timing = o.timing;
  settings.saveChecksum = o.saveChecksum;
  settings.noEntryText = [&boards](std::uint32_t deviceId) {
    return boards.NoTableEntryText(deviceId);
  };
  settings.openErrorText = [&boards] { return boards.OpenErrorText(); };
  settings.makeTrace = [verbose = o.verbose](const std::string& label) {
    return std::make_unique<CliTrace>(verbose, label.empty() ? "" : "[" + label + "] ");
  };
  return settings;
}

// Stop requests go to the station while it lives.
class StopRequestsTo {
 public:
  explicit StopRequestsTo(Supervisor& station) {
    cancel::SetListener([&station](const char* name) { return station.Interrupt(name); });
  }
  ~StopRequestsTo() { cancel::SetListener({}); }
  StopRequestsTo(const StopRequestsTo&) = delete;
  StopRequestsTo& operator=(const StopRequestsTo&) = delete;
};

// The one board --device names, waiting for it until `until`; kOk, or the
// exit status after a message.
int ChooseBoard(const Options& o, HidPort& port, Supervisor& station, Clock::time_point until,
                BoardInfo& chosen) {
  const auto describe = [](const std::vector<BoardInfo>& boards) {
    std::string which;
    for (const BoardInfo& b : boards) which += (which.empty() ? "" : ", ") + Describe(b);
    return which;
  };
  for (;;) {
    const std::vector<BoardInfo> boards = ListBoards(port, false);
    const std::vector<BoardInfo> matches = MatchBoards(boards, o.device);
    if (matches.size() == 1) {
      chosen = matches.front();
      return kOk;
    }
    if (matches.size() > 1)
      return Refuse(o, kSeveralMatch,
                    "--device " + o.device + " names " + std::to_string(matches.size()) +
                        " boards: " + describe(matches) +
                        "; name one by its path, location or serial number");
    if (Clock::now() >= until) {
      if (boards.empty())
        return Refuse(o, kNoBoard,
                      o.waitSeconds > 0 ? "no board was plugged in" : "no board found");
      return Refuse(
          o, kNoMatch,
          "--device " + o.device + " names none of the attached boards: " + describe(boards));
    }
    if (!station.Pause(std::chrono::milliseconds(50)))
      return Refuse(o, kCancelled,
                    std::string("cancelled by ") + station.StopName() +
                        " before a board was found; nothing was changed");
  }
}

// A request the simulated boards judged a protocol violation fails the run,
// whatever else it did: the tool is at fault, not the boards.
int ProtocolKept(const BoardPort& boards, int rc, bool one) {
  const std::vector<SimViolation> violations = boards.Violations();
  if (violations.empty()) return rc;
  const std::string count = std::to_string(violations.size());
  const bool several = violations.size() > 1;
  std::fprintf(stderr, "halvix-cli: the simulated board%s found %s protocol violation%s%s %s%s\n",
               one ? "" : "s", count.c_str(), several ? "s" : "",
               one && !several ? ":" : ", first:", DescribeViolation(violations.front()).c_str(),
               !one        ? ""
               : rc == kOk ? " (the run itself succeeded)"
                           : (" (the run ended with exit " + std::to_string(rc) + ")").c_str());
  return kProtocolViolation;
}

void SummaryTable(const Supervisor& station) {
  std::printf("%-12s %-16s %-10s %-6s %8s  %s\n", "LOCATION", "SERIAL", "DEVICE ID", "RESULT",
              "SECONDS", "");
  for (const auto& run : station.Runs()) {
    const BoardResult& r = run->Result();
    const std::string& serial = run->Board().details.serial;
    std::printf(
        "%-12s %-16s %-10s %-6s %8.2f  %s\n", run->Label().c_str(),
        serial.empty() ? "-" : serial.c_str(),
        r.chip.deviceId != 0 ? Hex(r.chip.deviceId).c_str() : "-",
        r.Passed() ? txt::Pass : txt::Fail, r.seconds,
        r.Passed() ? "" : (r.reason + " (exit " + std::to_string(ExitOf(r.failure)) + ")").c_str());
  }
}

}  // namespace

int ProbeOrFlashCommand(const Options& o) {
  const bool flash = o.command == "flash";
  const bool one = !o.all && !o.watch;
  CliTrace trace(o.verbose);
  if (one) TraceLine(trace, std::string("Halvix ") + kHalvixVersion);
  BoardPort boards;
  if (const int rc = boards.Open(o); rc != kOk) return rc;
  std::vector<std::string> inputs = boards.Inputs();
  if (flash) inputs.push_back(o.positional[0]);
  if (const int rc = CheckOutput("--capture", o.capture, inputs, kNothingWritten); rc != kOk)
    return rc;
  if (const int rc = CheckRunLog(o, inputs); rc != kOk) return rc;
  Image image;
  if (flash) {
    if (const int rc = LoadImage(o, image); rc != kOk) return rc;
  }

  // Every report, with --capture; the file is opened, and an existing one
  // emptied, only when the first line comes.
  std::optional<OutputFile> captureFile;
  std::optional<std::ostream> captureStream;
  std::optional<CapturingHidPort> capture;
  HidPort* port = &boards.Port();
  if (!o.capture.empty()) {
    captureFile.emplace(o.capture);
    captureStream.emplace(&*captureFile);
    capture.emplace(*port, *captureStream);
    port = &*capture;
  }
  RunSettings settings = MakeSettings(o, boards, *port);
  if (flash) {
    settings.image = MakeImageSnapshot(*image.buffer, image.slot, o.saveChecksum);
    settings.slot = image.slot;
  }
  RunLog log(o.log);
  LogRecorder recorder(log, flash ? o.positional[0] : "", image.slot, o.saveChecksum);
  const Console::Mode mode = o.watch ? Console::Mode::Watch
                             : o.all ? Console::Mode::All
                             : flash ? Console::Mode::One
                                     : Console::Mode::Probe;
  Console console(mode, o, flash ? o.positional[0] : "", image.slot);
  Supervisor station(settings, console, flash ? &recorder : nullptr);
  const StopRequestsTo stopRequests(station);

  int rc = kOk;
  if (one) {
    const auto until =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(o.waitSeconds * 1000));
    BoardInfo chosen;
    if (!o.device.empty()) {
      if (rc = ChooseBoard(o, boards.Port(), station, until, chosen); rc != kOk)
        return ProtocolKept(boards, rc, true);
    }
    const BoardRun& run = station.RunOne(chosen, until);
    rc = ExitOf(run.Result().failure);
    if (captureFile) {
      // Every report has been written: the worker is gone.
      captureStream->flush();
      if (!captureFile->Close()) {
        std::fprintf(stderr, "halvix-cli: cannot write the capture file %s: %s%s (exit %d)\n",
                     captureFile->Path().c_str(), captureFile->Error().c_str(),
                     rc == kOk ? " (the run itself succeeded)" : "", kOutputFailed);
        rc = kOutputFailed;
      }
    }
    rc = ProtocolKept(boards, rc, true);
  } else if (o.all) {
    const std::vector<BoardInfo> attached = ListBoards(boards.Port(), false);
    if (attached.empty()) return Refuse(o, kNoBoard, "no board found");
    station.RunAll(attached);
    console.EndLive();
    rc = console.Failed() == 0 ? kOk : station.Stops() > 0 ? kCancelled : kSomeBoardsFailed;
    if (!o.json) SummaryTable(station);
    rc = ProtocolKept(boards, rc, false);
  } else {
    // Ctrl-C finishes the boards in progress, a second one cancels them, a
    // third ends the program at once.
    cancel::SetSignalsBeforeQuit(2);
    WatchRules rules;
    rules.again = o.again;
    rules.settle = std::chrono::milliseconds(static_cast<long long>(o.settleSeconds * 1000));
    console.Say("halvix-cli: waiting for boards; Ctrl-C ends (after the boards in progress)");
    station.Watch(rules);
    console.EndLive();
    const int passed = console.Passed(), failed = console.Failed();
    if (o.json)
      std::printf("{\"passed\": %d, \"failed\": %d}\n", passed, failed);
    else
      std::printf("%d boards: %d passed, %d failed\n", passed + failed, passed, failed);
    rc = failed == 0 ? kOk : station.Stops() >= 2 ? kCancelled : kSomeBoardsFailed;
    rc = ProtocolKept(boards, rc, false);
  }
  // A record that could not be kept outranks what the boards did: a line
  // that must keep records must not pass for a good run without them.
  if (station.RecordFailed() && rc != kProtocolViolation) rc = kOutputFailed;
  return rc;
}

int ListCommand(const Options& o) {
  BoardPort boards;
  if (const int rc = boards.Open(o); rc != kOk) return rc;
  const std::vector<BoardInfo> attached = ListBoards(boards.Port(), /*tryOpen=*/true);
  const RunSettings settings = MakeSettings(o, boards, boards.Port());
  Console console(Console::Mode::List, o);
  Supervisor station(settings, console);
  std::vector<const BoardRun*> runs;
  if (o.probe) {
    const StopRequestsTo stopRequests(station);
    station.RunAll(attached);
    for (const auto& run : station.Runs()) runs.push_back(run.get());
  }
  int rc = kOk;
  for (const BoardRun* run : runs)
    if (!run->Result().Passed()) rc = kSomeBoardsFailed;
  if (o.json) {
    std::string out = "{\"boards\": [";
    for (std::size_t i = 0; i < attached.size(); ++i) {
      const BoardInfo& b = attached[i];
      out += std::string(i ? ", " : "") + "{\"path\": " + JsonString(b.path) +
             ", \"location\": " + JsonString(b.details.location) +
             ", \"serial\": " + JsonString(b.details.serial) +
             ", \"openable\": " + (b.openable ? "true" : "false");
      if (o.probe) out += ", " + ProbeJsonFields(*runs[i]);
      out += "}";
    }
    std::printf("%s]}\n", out.c_str());
    return ProtocolKept(boards, rc, false);
  }
  if (attached.empty()) std::fprintf(stderr, "halvix-cli: no board attached\n");
  if (!attached.empty())
    std::printf("%-20s %-12s %-16s %-8s%s\n", "BOARD", "LOCATION", "SERIAL", "ACCESS",
                o.probe ? " CHIP" : "");
  for (std::size_t i = 0; i < attached.size(); ++i) {
    const BoardInfo& b = attached[i];
    std::string chip;
    if (o.probe) {
      const BoardResult& r = runs[i]->Result();
      const ChipProfile& c = r.chip;
      char text[200];
      if (r.Passed()) {
        std::snprintf(text, sizeof text,
                      " %s, boot loader 0x%02X, %s, flash %u bytes, APROM %u bytes, DataFlash %u "
                      "bytes at %s",
                      Hex(c.deviceId).c_str(), c.version, c.locked ? "locked" : "unlocked",
                      c.flashSize, c.layout.apromSize, c.layout.dataFlashSize,
                      Hex(c.layout.dataFlashBase).c_str());
        chip = text;
      } else {
        chip = " " + r.reason + " (exit " + std::to_string(ExitOf(r.failure)) + ")";
      }
    }
    std::printf("%-20s %-12s %-16s %-8s%s\n", b.path.c_str(),
                b.details.location.empty() ? "-" : b.details.location.c_str(),
                b.details.serial.empty() ? "-" : b.details.serial.c_str(),
                b.openable ? "ok" : "denied", chip.c_str());
  }
  return ProtocolKept(boards, rc, false);
}

}  // namespace halvix
