/*
 * Turns the callbacks of a station into text: results on stdout, or stderr for the many-board
 * modes without --json, and progress and messages on stderr. Started and Event note where a run
 * stands, Tick redraws it, and Finished drops it and prints its result. Two kinds of display have
 * to be taken down before other text is printed: the single progress line, tracked by m_lineOpen,
 * and the block of live lines, counted by m_liveLines. Runs are held as plain pointers between
 * Started and Finished, so they must stay alive that long.
 */
#include "cli/Console.h"

#include <algorithm>
#include <cstdio>

#include "cli/Cancel.h"
#include "cli/Common.h"
#include "cli/System.h"
#include "texts/LoadFailureBox.h"
#include "texts/Texts.h"

namespace halvix {

namespace {

// The board's fields of a run's JSON object, null where no board was found.
std::string BoardJsonFields(const BoardRun& run) {
  const BoardInfo& board = run.Board();
  // The path is passed on only if the board was really opened; location and serial number come
  // from discovery and can be present without it.
  return "\"board\": " + JsonStringOrNull(run.Result().opened ? board.path : "") +
         ", \"location\": " + JsonStringOrNull(board.details.location) +
         ", \"serial\": " + JsonStringOrNull(board.details.serial);
}

// The phase as the single progress line names it: saving the checksum is
// part of verifying, and the goodbye after a pass ends the line.
const char* ShownPhase(Phase phase) {
  switch (phase) {
    case Phase::Writing:
      return "writing";
    case Phase::Verifying:
    case Phase::SavingChecksum:
    case Phase::Disconnecting:
      return "verifying";
    // Erasing lands here, and so do the phases before it. Those are not shown, since ShowOneLine
    // stays silent until the Erasing event has arrived.
    default:
      return "erasing";
  }
}

const char* PhaseWord(Phase phase) {
  return phase == Phase::Searching ? "opening" : PhaseName(phase);
}

std::uint32_t Percent(std::uint32_t bytes, std::uint32_t size) {
  // Widened to 64 bits because bytes * 100 would overflow 32 bits from 42,949,673 bytes on. The
  // result rounds down, so 999 of 1000 gives 99 and only a full count gives 100. An empty image
  // gives 0 instead of dividing by zero.
  return size == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{bytes} * 100 / size);
}

bool IsMany(Console::Mode mode) {
  return mode == Console::Mode::All || mode == Console::Mode::Watch;
}

}  // namespace

// The keys are the same for a pass and a failure, so a script can read them unconditionally; only
// "error" turns to null on a pass. Addresses, sizes and checksums are decimal, as JSON has no
// hexadecimal numbers.
std::string FlashJson(const BoardRun& run, const std::string& image, const ImageSlot& slot) {
  const BoardResult& r = run.Result();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  return std::string("{\"ok\": ") + (r.Passed() ? "true" : "false") +
         ", \"exit\": " + std::to_string(ExitOf(r.failure)) + ", " + BoardJsonFields(run) +
         ", \"deviceId\": " + std::to_string(r.chip.deviceId) +
         ", \"flashSize\": " + std::to_string(r.chip.flashSize) +
         ", \"image\": " + JsonString(image) + ", \"start\": " + std::to_string(slot.startAddress) +
         ", \"size\": " + std::to_string(slot.size) +
         ", \"checksum\": " + std::to_string(slot.checksum) +
         ", \"checksumStored\": " + (r.checksumStored ? "true" : "false") +
         ", \"result\": " + JsonString(r.Passed() ? txt::Pass : txt::Fail) +
         ", \"seconds\": " + seconds +
         ", \"error\": " + (r.Passed() ? "null" : JsonString(r.reason)) + "}";
}

std::string ProbeJsonFields(const BoardRun& run) {
  const BoardResult& r = run.Result();
  const ChipProfile& c = r.chip;
  return std::string("\"ok\": ") + (r.Passed() ? "true" : "false") +
         ", \"exit\": " + std::to_string(ExitOf(r.failure)) +
         ", \"version\": " + std::to_string(c.version) +
         ", \"deviceId\": " + std::to_string(c.deviceId) +
         ", \"config0\": " + std::to_string(c.config0) +
         ", \"config1\": " + std::to_string(c.config1) +
         ", \"locked\": " + (c.locked ? "true" : "false") +
         ", \"flashSize\": " + std::to_string(c.flashSize) +
         ", \"apromSize\": " + std::to_string(c.layout.apromSize) +
         ", \"dataFlashSize\": " + std::to_string(c.layout.dataFlashSize) +
         ", \"dataFlashBase\": " + std::to_string(c.layout.dataFlashBase) +
         ", \"error\": " + (r.Passed() ? "null" : JsonString(r.reason));
}

// The options are kept by reference and must outlive the console, while the image name and slot
// are copied. m_terminal is false under --json, so a test of m_terminal also rules out JSON
// output.
Console::Console(Mode mode, const Options& options, const std::string& image, const ImageSlot& slot)
    : m_mode(mode),
      m_options(options),
      m_image(image),
      m_slot(slot),
      m_terminal(!options.json && sys::StderrIsTerminal()) {}

Console::~Console() {
  EndOneLine();
  ClearLive();
}

// Leaves m_live alone: the live lines are only wiped from the screen, and the next Tick draws them
// again below the message.
void Console::Say(const std::string& line) {
  if (m_options.json) return;
  EndOneLine();
  ClearLive();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void Console::EndLive() {
  EndOneLine();
  ClearLive();
  // Forgets the runs as well, so that a later Tick has nothing to draw.
  m_live.clear();
}

void Console::Started(const BoardRun& run) {
  if (m_mode == Mode::One) m_one = &run;
  if (!IsMany(m_mode) || m_options.json) return;
  if (m_terminal)
    m_live.push_back(&run);
  else
    std::fprintf(stderr, "[%s] %s...\n", run.Label().c_str(), PhaseWord(run.CurrentPhase()));
}

void Console::Event(const BoardRun& run, const IspEvent& event) {
  const auto* phase = std::get_if<ev::PhaseChanged>(&event);
  if (phase == nullptr) return;
  if (m_mode == Mode::One) {
    // The progress line begins with erasing; a run that fails earlier, while opening or
    // identifying the chip, never shows one.
    if (phase->phase == Phase::Erasing) m_transferring = true;
    // Restarted when writing begins, so that the time spent erasing does not lower the rate shown.
    if (phase->phase == Phase::Erasing || phase->phase == Phase::Writing)
      m_writingStarted = Clock::now();
    ShowOneLine(run, false);
  } else if (IsMany(m_mode) && !m_terminal && !m_options.json) {
    std::fprintf(stderr, "[%s] %s...\n", run.Label().c_str(), PhaseWord(phase->phase));
  }
}

void Console::Message(const BoardRun& run, IspMessage message) {
  if (m_options.json) return;
  if (IsMany(m_mode)) {
    Say("[" + run.Label() + "] " + txt::Error + ": " + IspMessageBox(message));
    return;
  }
  // Moves to a fresh line first, or the message would be appended to the open progress line.
  EndOneLine();
  PrintBox(IspMessageBox(message));
}

void Console::Tick() {
  if (m_options.json) return;
  if (m_mode == Mode::One) {
    if (m_one != nullptr) ShowOneLine(*m_one, false);
  } else if (IsMany(m_mode) && m_terminal) {
    DrawLive();
  }
}

void Console::Stopping(StopStep step, const char* by) {
  const std::string signal = by;
  switch (m_mode) {
    case Mode::One:
    case Mode::Probe:
      // Set so that a later Tick does not reopen the progress line that Say is about to end.
      m_cancelled = true;
      Say("halvix-cli: " + signal +
          ": closing the link to the board (press Ctrl-C again to quit at once)");
      break;
    case Mode::All:
    case Mode::List:
      Say("halvix-cli: " + signal +
          ": closing the links to the boards (press Ctrl-C again to quit at once)");
      break;
    case Mode::Watch:
      // Only --watch tells the two steps apart: the first lets running boards finish, the other
      // cancels them. The other modes cancel at the first request.
      Say(step == StopStep::Finish
              ? "halvix-cli: " + signal +
                    ": finishing the boards in progress (press Ctrl-C again to cancel them)"
              : "halvix-cli: cancelling the boards in progress (press Ctrl-C again to quit at "
                "once)");
      break;
  }
}

void Console::Finished(const BoardRun& run) {
  const BoardResult& r = run.Result();
  (r.Passed() ? m_passed : m_failed) += 1;
  if (m_mode == Mode::One || m_mode == Mode::Probe) {
    // Drawn once more without the 100 ms limit, so that a run that passed ends at 100% and not at
    // the last timed redraw.
    if (m_transferring) ShowOneLine(run, true);
    EndOneLine();
    m_transferring = false;
    // The run may be gone after this call, so Tick must not reach it any more.
    m_one = nullptr;
    PrintOneResult(run);
    return;
  }
  // For list --probe only the counts above matter; the command prints its own table.
  if (!IsMany(m_mode)) return;
  // Done before anything is printed or redrawn, as DrawLive would otherwise follow a pointer to a
  // finished run.
  m_live.erase(std::remove(m_live.begin(), m_live.end(), &run), m_live.end());
  if (m_options.json) {
    std::printf("%s\n", FlashJson(run, m_image, m_slot).c_str());
    // Flushed per board, so that a script reading through a pipe gets each object as the board
    // finishes.
    FlushOutput();
    return;
  }
  std::string line = ResultLine(run);
  if (m_mode == Mode::Watch)
    line += " (passed " + std::to_string(m_passed) + ", failed " + std::to_string(m_failed) + ")";
  Say(line);
  // One bell for a pass and two for a failure, for an operator who is not looking at the screen.
  if (m_mode == Mode::Watch && m_terminal) std::fputs(r.Passed() ? "\a" : "\a\a", stderr);
}

void Console::NotRecorded(const BoardRun& run, const std::string& why, bool first) {
  if (m_mode == Mode::One) {
    // The added words keep a failed record from being taken for a failed flash: the exit status is
    // kOutputFailed even though the board passed.
    std::fprintf(stderr, "halvix-cli: %s%s (exit %d)\n", why.c_str(),
                 run.Result().Passed() ? " (the run itself succeeded)" : "", kOutputFailed);
    return;
  }
  Say("[" + run.Label() + "] not recorded: " + why);
  // Each run gets its own line above, but the consequence for the whole command is stated only for
  // the first loss.
  if (!first) return;
  // Said even with --json: a script learns it from the exit status, a
  // person at the station from this line.
  ClearLive();
  std::fprintf(stderr, "halvix-cli: %s%s (exit %d)\n", why.c_str(),
               m_mode == Mode::Watch ? "; taking no new boards, finishing those in progress" : "",
               kOutputFailed);
}

std::string Console::ResultLine(const BoardRun& run) const {
  const BoardResult& r = run.Result();
  char text[96];
  if (r.Passed()) {
    std::snprintf(text, sizeof text, "PASS: %u bytes in %.2f s", m_slot.size, r.seconds);
    return "[" + run.Label() + "] " + text;
  }
  // Only the exit status goes through the fixed buffer. The reason is joined as a string, so a
  // long one is not cut off.
  std::snprintf(text, sizeof text, " (exit %d)", ExitOf(r.failure));
  return "[" + run.Label() + "] Fail: " + r.reason + text;
}

void Console::PrintOneResult(const BoardRun& run) {
  PrintResult(run);
  // Out before the record is written, whatever the record then does.
  FlushOutput();
}

void Console::PrintResult(const BoardRun& run) {
  const BoardResult& r = run.Result();
  const BoardInfo& board = run.Board();
  // With --json a failure is also printed on stdout, as an object with "ok" false; without it
  // failures go to stderr and stdout stays empty.
  if (m_options.json) {
    if (m_mode == Mode::One)
      std::printf("%s\n", FlashJson(run, m_image, m_slot).c_str());
    else
      std::printf("{%s, %s}\n", BoardJsonFields(run).c_str(), ProbeJsonFields(run).c_str());
    return;
  }
  if (!r.Passed()) {
    if (r.failure == RunFailure::ImageRefused) PrintBox(r.reason.c_str());
    std::fprintf(stderr, "halvix-cli: %s (exit %d)\n", r.reason.c_str(), ExitOf(r.failure));
    return;
  }
  if (m_mode == Mode::One) {
    std::printf(
        "PASS: %u bytes at %s written in %.2f s; every packet acknowledged with the chip's "
        "checksum of it, and the chip's 16-bit sum of the written range equals the image's "
        "(%s)\n",
        m_slot.size, Hex(m_slot.startAddress).c_str(), r.seconds, Hex(m_slot.checksum, 4).c_str());
    return;
  }
  const ChipProfile& c = r.chip;
  std::printf(
      "board:          %s\nboot loader:    version 0x%02X\ndevice ID:      %s\n"
      "config0:        %s\nconfig1:        %s\nlock:           %s\n"
      "flash:          %u bytes\nAPROM:          %u bytes\n"
      "DataFlash:      %u bytes at %s\n",
      board.path.c_str(), c.version, Hex(c.deviceId).c_str(), Hex(c.config0).c_str(),
      Hex(c.config1).c_str(), c.locked ? "locked" : "unlocked", c.flashSize, c.layout.apromSize,
      c.layout.dataFlashSize, Hex(c.layout.dataFlashBase).c_str());
}

// On a terminal one line redrawn in place (at most every 100 ms unless
// `now`); elsewhere a line per phase.
void Console::ShowOneLine(const BoardRun& run, bool now) {
  if (!m_transferring || m_options.json) return;
  const char* phase = ShownPhase(run.CurrentPhase());
  if (!m_terminal) {
    // The phase is compared by its shown word, so verifying, saving the checksum and disconnecting
    // produce one "verifying..." line between them.
    if (m_shownPhase != phase) std::fprintf(stderr, "%s...\n", phase);
    m_shownPhase = phase;
    return;
  }
  // A closed stderr (a pipe whose reader has gone) only loses these lines:
  // their write errors are ignored and the flash goes on.
  if (m_cancelled) return;
  // A new phase is drawn at once; only redraws within the same phase are held back.
  if (!now && m_shownPhase == phase && Clock::now() - m_lastDraw < std::chrono::milliseconds(100))
    return;
  m_shownPhase = phase;
  m_lastDraw = Clock::now();
  const std::uint32_t size = m_slot.size;
  // A finished pass counts as full. The cap at size matters below, where size - bytes is unsigned
  // and would wrap to a huge number if bytes were larger.
  const std::uint32_t bytes = run.Result().Passed() && run.Done() ? size
                              : m_shownPhase == "erasing"         ? 0
                                                                  : std::min(run.BytesSent(), size);
  const std::uint32_t percent = Percent(bytes, size);
  const double secs = std::chrono::duration<double>(Clock::now() - m_writingStarted).count();
  // With 16384 of 65536 bytes after 2 s the rate is 8192 bytes/s, shown as 8.0 KB/s, and the
  // remaining 49152 bytes give 6.0 s. While nothing is sent both stay 0, which avoids a division
  // by zero.
  const double rate = bytes == 0 || secs <= 0 ? 0 : bytes / secs;
  const double left = rate > 0 ? (size - bytes) / rate : 0;
  m_lineOpen = true;
  // The cancel code keeps its own copy of this flag, so both are changed together here and in
  // EndOneLine.
  cancel::SetLineOpen(true);
  std::fprintf(stderr, "\r%-9s [%-30s] %3u%% %7u/%u bytes %6.1f KB/s %4.1f s left ", phase,
               std::string(percent * 30 / 100, '#').c_str(), percent, bytes, size, rate / 1024,
               left);
}

void Console::EndOneLine() {
  if (!m_lineOpen) return;
  std::fprintf(stderr, "\n");
  m_lineOpen = false;
  cancel::SetLineOpen(false);
}

void Console::DrawLive() {
  ClearLive();
  for (const BoardRun* run : m_live) {
    // Only these two phases have a meaningful byte count; in all others the bar stays empty.
    const std::uint32_t percent =
        run->CurrentPhase() == Phase::Writing || run->CurrentPhase() == Phase::Verifying
            ? Percent(run->BytesSent(), m_slot.size)
            : 0;
    std::fprintf(stderr, "%-12s %-16s [%-20s] %3u%%\n", run->Label().c_str(),
                 PhaseWord(run->CurrentPhase()), std::string(percent * 20 / 100, '#').c_str(),
                 percent);
  }
  // Must equal the number of lines just printed, because ClearLive moves the cursor up by this
  // count.
  m_liveLines = m_live.size();
}

void Console::ClearLive() {
  if (!m_terminal) return;
  // Per line: up one row, back to the first column, erase the row. The count ends at 0, so a
  // second call does nothing and cannot eat into earlier output.
  for (; m_liveLines > 0; --m_liveLines) std::fprintf(stderr, "\x1b[1A\r\x1b[2K");
}

}  // namespace halvix
