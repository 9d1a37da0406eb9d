#pragma once

#include <chrono>
#include <string>

#include "cli/Options.h"
#include "image/ImageSlot.h"
#include "station/Supervisor.h"

namespace halvix {

// What a person or a script sees of a station's runs: progress, each board's
// result (a line, or a JSON object with --json), the bell, and what stop
// requests and lost records do. It shows; it decides nothing.
class Console final : public StationObserver {
 public:
  enum class Mode {
    One,    // flash: one board, one progress line
    Probe,  // probe: one board, its chip's profile
    All,    // flash --all: a live line per board
    Watch,  // flash --watch: as --all, with a running count and the bell
    List,   // list --probe: nothing until the table
  };

  // `image` and `slot`: the image every board gets (flash only).
  Console(Mode mode, const Options& options, const std::string& image = {},
          const ImageSlot& slot = {});
  ~Console() override;

  void Started(const BoardRun& run) override;
  void Event(const BoardRun& run, const IspEvent& event) override;
  void Message(const BoardRun& run, IspMessage message) override;
  void Finished(const BoardRun& run) override;
  void NotRecorded(const BoardRun& run, const std::string& why, bool first) override;
  void Stopping(StopStep step, const char* by) override;
  void Tick() override;

  // A message line on stderr, above the live lines (none with --json).
  void Say(const std::string& line);
  // Takes the live lines away, for what is printed after the runs.
  void EndLive();
  int Passed() const { return m_passed; }
  int Failed() const { return m_failed; }

 private:
  using Clock = std::chrono::steady_clock;

  void ShowOneLine(const BoardRun& run, bool now);
  void EndOneLine();
  void DrawLive();
  void ClearLive();
  std::string ResultLine(const BoardRun& run) const;
  void PrintOneResult(const BoardRun& run);
  void PrintResult(const BoardRun& run);

  const Mode m_mode;
  const Options& m_options;
  const std::string m_image;
  const ImageSlot m_slot;
  const bool m_terminal;
  int m_passed = 0, m_failed = 0;

  // flash: the one progress line.
  const BoardRun* m_one = nullptr;
  bool m_transferring = false;
  bool m_lineOpen = false;
  bool m_cancelled = false;
  std::string m_shownPhase;
  Clock::time_point m_writingStarted, m_lastDraw;

  // --all and --watch on a terminal: the runs in progress, one line each.
  std::vector<const BoardRun*> m_live;
  std::size_t m_liveLines = 0;
};

// The JSON object of a flash run, the same for one board or many.
std::string FlashJson(const BoardRun& run, const std::string& image, const ImageSlot& slot);
// The fields of a probe's result: "ok" to "error", without braces.
std::string ProbeJsonFields(const BoardRun& run);

}  // namespace halvix
