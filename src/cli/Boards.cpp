// Several boards at once: each board has its own thread, which drives its own
// worker and link through an IspSession, and the main thread only shows what
// they report and passes signals on. One board's failure, unplug or time-out
// ends that board's run and nothing else.
#include "cli/Boards.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ImageFailureText.h"
#include "cli/Cancel.h"
#include "cli/Common.h"
#include "cli/RunLog.h"
#include "cli/System.h"
#include "image/ImageLoader.h"
#include "isp/ImageFit.h"
#include "isp/IspSession.h"
#include "link/Discovery.h"
#include "ports/PathText.h"
#include "texts/LoadFailureBox.h"
#include "texts/Texts.h"

namespace halvix {

namespace {

using Clock = std::chrono::steady_clock;

// How long a board's own search may take: it was listed a moment ago.
constexpr auto kFindAgain = std::chrono::seconds(3);

// The image every board gets, loaded once.
struct Image {
  std::string path;
  // Filled once by LoadImage before the first board thread starts and only read after that, so the
  // threads share it without a lock.
  std::unique_ptr<ImageBuffer> buffer = std::make_unique<ImageBuffer>();
  ImageSlot slot;
};

// One board's run. The fields below `mutex` are written by the board's
// thread and read by the main thread under it.
struct Job {
  BoardInfo board;
  std::string label;  // location, or path where there is none
  // Set by the main thread and polled by the board's thread through the session's idle callback.
  // It is atomic because it is used outside `mutex`.
  std::atomic<bool> cancel{false};
  // Started and joined by the main thread only. It has to be joined before the Job is destroyed,
  // since destroying a joinable std::thread ends the program.
  std::thread thread;

  std::mutex mutex;
  Phase phase = Phase::Searching;
  int percent = 0;
  bool done = false;
  // Means something only once `done` is true. It starts as kOk and only Finish changes it, so a
  // run that passes never calls Finish.
  int exit = kOk;
  std::string message;
  ChipProfile chip;
  double seconds = 0;
  bool checksumStored = false;
  // The main thread's own: what it has shown of this job.
  Phase shownPhase = Phase::Searching;
  // `shownPhase` starts out equal to the phase a job begins in, so comparing the two would swallow
  // the first line. This flag forces that line out.
  bool shownPhaseOnce = false;
};

// Owns the jobs and their threads. The main thread alone starts, walks and erases jobs; a board's
// thread touches its own Job, the shared port and log, and m_logFailed. With an image a job
// connects and programs; with a null image it stops after connecting, which is how boards are
// probed.
class Runner {
 public:
  Runner(const Options& options, BoardPort& boards, RunLog& log, const Image* image)
      : m_options(options), m_boards(boards), m_log(log), m_image(image) {}
  // Cancels first so that the joins below need not wait for whole transfers. Jobs that Watch has
  // already joined and erased are no longer in the list; those of FlashAll have finished but are
  // joined only here.
  ~Runner() {
    CancelAll();
    for (auto& job : m_jobs)
      if (job->thread.joinable()) job->thread.join();
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  Job& Start(const BoardInfo& board) {
    auto job = std::make_unique<Job>();
    job->board = board;
    job->label = board.details.location.empty() ? board.path : board.details.location;
    Job& started = *job;
    // The job goes into the list before its thread starts, so the destructor will find and join
    // it. Moving the unique_ptr does not move the Job, so `started` stays valid.
    m_jobs.push_back(std::move(job));
    started.thread = std::thread([this, &started] { Run(started); });
    return started;
  }

  void CancelAll() {
    // Only raises flags and returns at once. Each board's thread still has to notice its flag,
    // close its link and set `done`, so callers keep polling afterwards. Calling it twice does no
    // harm.
    for (auto& job : m_jobs) job->cancel = true;
  }

  std::list<std::unique_ptr<Job>>& Jobs() { return m_jobs; }

 private:
  // Records a result other than a pass but leaves `done` alone: Run still has to close the session
  // and write the log line before the main thread may report the job.
  void Finish(Job& job, int exit, std::string message) {
    std::lock_guard lock(job.mutex);
    job.exit = exit;
    job.message = std::move(message);
  }

  // Tells an unplugged board from one that stopped answering, by looking for its path in a fresh
  // enumeration. The answer goes into the verdict's exit status and message.
  bool Gone(const Job& job) {
    const std::vector<std::string> present = m_boards.Port().Enumerate();
    return std::find(present.begin(), present.end(), job.board.path) == present.end();
  }

  void Run(Job& job) {
    const auto started = Clock::now();
    // The session talks to the port through this wrapper, so that after a failed or cancelled
    // transfer FlashChanged can say whether the chip was altered.
    ChipWriteWatch watch(m_boards.Port());
    CliTrace trace(m_options.verbose, "[" + job.label + "] ");
    IspSession session(watch, trace,
                       [this](std::uint32_t deviceId) { return m_boards.FlashSize(deviceId); });
    if (m_options.timing) session.SetTiming(*m_options.timing);
    const std::string path = job.board.path;
    // Ties the session to this one path. Without the filter, threads searching at the same moment
    // could pick each other's boards.
    session.SetDeviceFilter([path](const std::string& candidate) { return candidate == path; });
    IspSession::Observer observer;
    // Takes the job's mutex, which is not recursive, so Run and Transfer must never hold it while
    // they call into the session.
    observer.event = [&job](const IspEvent& event) {
      std::lock_guard lock(job.mutex);
      if (const auto* phase = std::get_if<ev::PhaseChanged>(&event)) job.phase = phase->phase;
      if (const auto* progress = std::get_if<ev::Progress>(&event))
        job.percent = BarPosition(*progress);
    };
    observer.idle = [&job, &session] {
      // The only way a cancel request reaches the session. The flag is looked at whenever the
      // session calls back idle, so a cancel takes effect at the next such call and not at once.
      if (job.cancel) session.Cancel();
    };
    session.SetObserver(observer);

    RunRecord record;
    record.path = job.board.path;
    record.location = job.board.details.location;
    record.serial = job.board.details.serial;
    record.saveChecksum = m_options.saveChecksum;
    if (m_image) {
      std::error_code ignored;
      // The overload with an error code is used because an exception leaving this thread would end
      // the whole program. On failure the path is merely empty.
      record.image = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(m_image->path), ignored));
      record.imageSize = m_image->slot.size;
      record.imageChecksum = m_image->slot.checksum;
    }
    Outcome outcome = Outcome::Pass;
    ChipProfile chip;
    const ev::SearchEnded search = session.Search(Clock::now() + kFindAgain);
    if (!search.found) {
      // Cancel is tested before the two other causes below, so a search cut short by the operator
      // is not reported as a missing board. The outcome itself is not adjusted then, which has no
      // effect on the log, because a search that found nothing is not logged.
      outcome = search.denied ? Outcome::NoAccess : Outcome::NoBoard;
      if (job.cancel)
        Finish(job, kCancelled, CancelledText("before the board was opened; nothing was changed"));
      else if (search.denied)
        Finish(job, kNoAccess,
               "the board cannot be opened" + m_boards.OpenErrorText() +
                   ". Install the udev rule 70-halvix.rules (see docs/permissions.md) and plug "
                   "the board in again.");
      else
        Finish(job, kNoBoard, "the board is gone");
    } else {
      outcome = session.Connect(chip);
      {
        std::lock_guard lock(job.mutex);
        // Stored whatever the outcome, so the JSON line and the tables can show what was learned
        // about the chip even when the connection failed.
        job.chip = chip;
      }
      // Catches a cancel that came too late to stop Connect. Without this line the run would go on
      // to the transfer with the flag already set.
      if (outcome == Outcome::Pass && job.cancel) outcome = Outcome::Cancelled;
      if (outcome == Outcome::Cancelled) {
        Finish(job, kCancelled,
               CancelledText("while connecting: Disconnect was sent; the chip was not changed"));
      } else if (outcome != Outcome::Pass) {
        const Verdict verdict = ConnectVerdict(outcome, chip, Gone(job), m_boards);
        Finish(job, verdict.exit, verdict.message);
      } else if (m_image) {
        outcome = Transfer(job, session, watch, chip);
      }
    }
    // Every path comes through here, failed searches included, so the link is closed before the
    // time is taken and before the job is reported as done.
    session.Close();
    record.deviceId = chip.deviceId;
    record.flashSize = chip.flashSize;
    record.outcome = outcome;
    {
      std::lock_guard lock(job.mutex);
      job.seconds = std::chrono::duration<double>(Clock::now() - started).count();
      record.exit = job.exit;
      record.seconds = job.seconds;
    }
    // A board that was never found again was no board run.
    if (m_image && search.found && !m_log.Append(record)) m_logFailed = true;
    std::lock_guard lock(job.mutex);
    // Set last, after the log line was tried. Once the main thread reads true under the mutex, the
    // exit status, message, time and m_logFailed hold their final values for this job.
    job.done = true;
  }

  Outcome Transfer(Job& job, IspSession& session, ChipWriteWatch& watch, const ChipProfile& chip) {
    // The fit can be judged only now, because the size of APROM comes from the connected chip.
    // Boards in the same run may differ, so one can refuse the image while another takes it.
    const ImageFit fit =
        CheckImageFit(true, m_image->slot, chip.layout.apromSize, m_options.saveChecksum);
    if (const char* box = ImageFitBox(fit)) {
      Finish(job, kImageRefused, box);
      return Outcome::ImageRefused;
    }
    const Outcome outcome = session.Transfer(
        MakeImageSnapshot(*m_image->buffer, m_image->slot, m_options.saveChecksum));
    // A pass wins over a cancel: if the transfer completes although the flag was raised, the board
    // counts as programmed. Any other outcome with the flag set is reported as cancelled, whatever
    // the session called it.
    if (outcome == Outcome::Pass) {
      std::lock_guard lock(job.mutex);
      // Sets the bar to its end whatever the last progress event said.
      job.percent = 100;
      job.checksumStored = m_options.saveChecksum;
    } else if (job.cancel) {
      Finish(job, kCancelled, CancelledTransferText(cancel::SignalName(), watch.FlashChanged()));
    } else {
      const Verdict verdict = TransferVerdict(outcome, Gone(job), watch.FlashChanged());
      Finish(job, verdict.exit, verdict.message);
    }
    return outcome;
  }

  static std::string CancelledText(const std::string& what) {
    return std::string("cancelled by ") + cancel::SignalName() + " " + what;
  }

 public:
  // Raised by any board's thread and never lowered. The main thread reads it after its loop, when
  // every job is done, so one failed log line shows in the exit status of the whole run.
  std::atomic<bool> m_logFailed{false};

 private:
  const Options& m_options;
  BoardPort& m_boards;
  RunLog& m_log;
  const Image* m_image;
  // Holds pointers because the threads, and the sets and vectors of the callers, keep the address
  // of a Job while others are added or erased.
  std::list<std::unique_ptr<Job>> m_jobs;
};

const char* PhaseWord(Phase phase) {
  // The board was already listed when its job began, so the short search at the start is shown as
  // opening it.
  return phase == Phase::Searching ? "opening" : PhaseName(phase);
}

// The progress on stderr: on a terminal one live line per board in progress,
// redrawn in place; elsewhere a plain line, tagged with the board's location,
// whenever a board changes phase. Finished boards get a line of their own.
class Display {
 public:
  // With JSON output this counts as no terminal even when stderr is one, which also turns off the
  // live lines and the bell.
  explicit Display(bool json) : m_json(json), m_terminal(!json && sys::StderrIsTerminal()) {}

  bool Terminal() const { return m_terminal; }

  // Lines that stay, printed above the live lines.
  void Print(const std::string& line) {
    // Takes the live lines off first, so the permanent line lands where they began. They come back
    // at the next Update.
    Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  void Update(std::list<std::unique_ptr<Job>>& jobs) {
    if (m_json) return;
    std::vector<std::string> live;
    for (auto& job : jobs) {
      std::lock_guard lock(job->mutex);
      if (job->done) continue;
      if (m_terminal) {
        // Twenty cells, rounded down: 57 percent gives 57 * 20 / 100 = 11 cells, and the bar is
        // full only at 100. The clamp keeps the count within 0 to 20 whatever was reported.
        const int filled = std::clamp(job->percent, 0, 100) * 20 / 100;
        char text[160];
        std::snprintf(text, sizeof text, "%-12s %-16s [%-20s] %3d%%", job->label.c_str(),
                      PhaseWord(job->phase),
                      std::string(static_cast<std::size_t>(filled), '#').c_str(), job->percent);
        live.emplace_back(text);
      } else if (!job->shownPhaseOnce || job->shownPhase != job->phase) {
        job->shownPhaseOnce = true;
        job->shownPhase = job->phase;
        std::fprintf(stderr, "[%s] %s...\n", job->label.c_str(), PhaseWord(job->phase));
      }
    }
    if (!m_terminal) return;
    Clear();
    for (const std::string& line : live) std::fprintf(stderr, "%s\n", line.c_str());
    // Must equal the number of rows just printed, because Clear moves up exactly this many.
    m_liveLines = live.size();
    cancel::SetLineOpen(false);
  }

  // Takes the live lines away.
  void Clear() {
    if (!m_terminal) return;
    // Each round moves up one row, returns to column one and erases the row. The cursor ends where
    // the first live line stood and the count is zero, so a second Clear does nothing.
    for (; m_liveLines > 0; --m_liveLines) std::fprintf(stderr, "\x1b[1A\r\x1b[2K");
  }

 private:
  bool m_json;
  bool m_terminal;
  std::size_t m_liveLines = 0;
};

std::string ResultLine(Job& job, std::uint32_t size) {
  std::lock_guard lock(job.mutex);
  char text[96];
  if (job.exit == kOk) {
    std::snprintf(text, sizeof text, "PASS: %u bytes in %.2f s", size, job.seconds);
    return "[" + job.label + "] " + text;
  }
  std::snprintf(text, sizeof text, " (exit %d)", job.exit);
  // The message is joined as a string and only the exit number passes through the fixed buffer, so
  // a long message is not cut.
  return "[" + job.label + "] Fail: " + job.message + text;
}

std::string JobJson(Job& job, const Image& image) {
  std::lock_guard lock(job.mutex);
  char seconds[32];
  // Formatted by hand to get three decimals, where std::to_string would give six.
  std::snprintf(seconds, sizeof seconds, "%.3f", job.seconds);
  const bool pass = job.exit == kOk;
  return std::string("{\"ok\": ") + (pass ? "true" : "false") +
         ", \"exit\": " + std::to_string(job.exit) + ", \"board\": " + JsonString(job.board.path) +
         ", \"location\": " + JsonString(job.board.details.location) +
         ", \"serial\": " + JsonString(job.board.details.serial) +
         ", \"deviceId\": " + std::to_string(job.chip.deviceId) +
         ", \"flashSize\": " + std::to_string(job.chip.flashSize) +
         ", \"image\": " + JsonString(image.path) +
         ", \"start\": " + std::to_string(image.slot.startAddress) +
         ", \"size\": " + std::to_string(image.slot.size) +
         ", \"checksum\": " + std::to_string(image.slot.checksum) +
         ", \"checksumStored\": " + (job.checksumStored ? "true" : "false") +
         ", \"result\": " + JsonString(pass ? txt::Pass : txt::Fail) + ", \"seconds\": " + seconds +
         ", \"error\": " + (pass ? "null" : JsonString(job.message)) + "}";
}

void SummaryTable(std::list<std::unique_ptr<Job>>& jobs) {
  std::printf("%-12s %-16s %-10s %-6s %8s  %s\n", "LOCATION", "SERIAL", "DEVICE ID", "RESULT",
              "SECONDS", "");
  for (auto& job : jobs) {
    std::lock_guard lock(job->mutex);
    const bool pass = job->exit == kOk;
    // The temporary strings behind the c_str calls live until the end of this statement, so printf
    // may read them. A device ID of 0 is shown as a dash.
    std::printf("%-12s %-16s %-10s %-6s %8.2f  %s\n", job->label.c_str(),
                job->board.details.serial.empty() ? "-" : job->board.details.serial.c_str(),
                job->chip.deviceId != 0 ? Hex(job->chip.deviceId).c_str() : "-",
                pass ? txt::Pass : txt::Fail, job->seconds,
                pass ? "" : (job->message + " (exit " + std::to_string(job->exit) + ")").c_str());
  }
}

// The image every board gets; kOk, or the exit status after a message.
int LoadImage(const Options& options, Image& image) {
  // Needs at least one positional argument; it is not checked here.
  image.path = options.positional[0];
  const LoadResult load = LoadImageFile(PathFromUtf8(image.path), Region::Aprom, *image.buffer,
                                        image.slot, /*dataFlashBase=*/0);
  std::string error;
  if (!load) {
    if (const char* box = LoadFailureBox(load.failure); box && !options.json) PrintBox(box);
    error = image.path + ": " + DescribeLoadFailure(load);
  } else if (image.slot.size == 0) {
    // A file can load without error and still hold nothing for APROM. It is refused here, before
    // any board is touched.
    if (!options.json) PrintBox(txt::NoAprom);
    error = txt::NoAprom;
  } else {
    return kOk;
  }
  if (options.json)
    std::printf("{\"ok\": false, \"exit\": %d, \"error\": %s}\n", kImageRefused,
                JsonString(error).c_str());
  else
    std::fprintf(stderr, "halvix-cli: %s (exit %d)\n", error.c_str(), kImageRefused);
  return kImageRefused;
}

int OpenBoards(const Options& options, BoardPort& boards, bool image) {
  if (const int rc = boards.Open(options); rc != kOk) return rc;
  std::vector<std::string> inputs = boards.Inputs();
  // Only the flash command has an image argument. The list command passes false, so `positional`
  // is not read for it.
  if (image) inputs.push_back(options.positional[0]);
  return CheckOutput("--log", options.log, inputs);
}

int LogStatus(int rc, const RunLog& log, bool failed, bool json) {
  // A log that could not be written replaces any other status, including a cancelled run or failed
  // boards. With JSON output the status alone tells of it.
  if (!failed) return rc;
  if (!json)
    std::fprintf(stderr, "halvix-cli: cannot write the log %s: %s (exit %d)\n", log.Path().c_str(),
                 log.Error().c_str(), kOutputFailed);
  return kOutputFailed;
}

int FlashAll(const Options& options, BoardPort& boards, RunLog& log, const Image& image) {
  // The boards are listed once, so one plugged in during the run is not picked up. All the listed
  // ones are started together.
  const std::vector<BoardInfo> attached = ListBoards(boards.Port(), false);
  if (attached.empty()) {
    if (options.json)
      std::printf("{\"ok\": false, \"exit\": %d, \"error\": \"no board found\"}\n", kNoBoard);
    else
      std::fprintf(stderr, "halvix-cli: no board found (exit %d)\n", kNoBoard);
    return kNoBoard;
  }
  Runner runner(options, boards, log, &image);
  Display display(options.json);
  for (const BoardInfo& board : attached) runner.Start(board);
  // Jobs stay in the list for the summary at the end, so this set is what keeps a result from
  // being printed again on every pass.
  std::set<Job*> reported;
  bool cancelled = false;
  for (;;) {
    if (!cancelled && cancel::Requested()) {
      cancelled = true;
      runner.CancelAll();
      if (!options.json)
        display.Print(std::string("halvix-cli: ") + cancel::SignalName() +
                      ": closing the links to the boards (press Ctrl-C again to quit at once)");
    }
    bool all = true;
    for (auto& job : runner.Jobs()) {
      bool done;
      {
        std::lock_guard lock(job->mutex);
        done = job->done;
      }
      if (!done) {
        all = false;
        continue;
      }
      if (!reported.insert(job.get()).second) continue;
      if (options.json)
        std::printf("%s\n", JobJson(*job, image).c_str());
      else
        display.Print(ResultLine(*job, image.slot.size));
    }
    // `all` stays true only if every job was done in this pass, and each of those has been
    // reported by now, so leaving here loses no result.
    if (all) break;
    display.Update(runner.Jobs());
    cancel::Wait(display.Terminal() ? 100 : 20);
  }
  display.Clear();
  int rc = kOk;
  for (auto& job : runner.Jobs()) {
    std::lock_guard lock(job->mutex);
    if (job->exit != kOk) rc = kSomeBoardsFailed;
  }
  // A signal alone does not change the status. If it comes too late and every board still passes,
  // the run ends with kOk; if at least one did not pass, the status is kCancelled instead of
  // kSomeBoardsFailed.
  if (cancelled && rc != kOk) rc = kCancelled;
  if (!options.json) SummaryTable(runner.Jobs());
  return LogStatus(rc, log, runner.m_logFailed, options.json);
}

int Watch(const Options& options, BoardPort& boards, RunLog& log, const Image& image) {
  // Ctrl-C finishes the boards in progress, a second one cancels them, a
  // third ends the program at once.
  cancel::SetSignalsBeforeQuit(2);
  Runner runner(options, boards, log, &image);
  Display display(options.json);
  const bool bell = display.Terminal();
  std::set<std::string> running;   // paths of boards in progress
  std::set<std::string> finished;  // paths of boards done and still plugged in
  int passes = 0, failures = 0;
  int signals = 0;
  if (!options.json)
    display.Print("halvix-cli: waiting for boards; Ctrl-C ends (after the boards in progress)");
  for (;;) {
    // Compared as a count and not a flag, because two signals can arrive within one pass. The
    // count then goes from 0 to 2, the first notice is skipped and the boards are cancelled
    // directly.
    const int count = cancel::Count();
    if (count > signals) {
      signals = count;
      if (signals == 1 && !options.json)
        display.Print(std::string("halvix-cli: ") + cancel::SignalName() +
                      ": finishing the boards in progress (press Ctrl-C again to cancel them)");
      if (signals >= 2) {
        // Reaches every job there will be, since no board is started once the first signal has
        // been seen.
        runner.CancelAll();
        if (!options.json)
          display.Print(
              "halvix-cli: cancelling the boards in progress (press Ctrl-C again to quit "
              "at once)");
      }
    }
    // Results.
    for (auto it = runner.Jobs().begin(); it != runner.Jobs().end();) {
      Job& job = **it;
      bool done;
      {
        std::lock_guard lock(job.mutex);
        done = job.done;
      }
      if (!done) {
        ++it;
        continue;
      }
      // The job is done, so this wait is short. It must come before the erase below, which
      // destroys the Job that the thread refers to.
      job.thread.join();
      bool pass;
      {
        std::lock_guard lock(job.mutex);
        pass = job.exit == kOk;
      }
      (pass ? passes : failures) += 1;
      if (options.json) {
        std::printf("%s\n", JobJson(job, image).c_str());
        // Into a pipe, stdout is buffered in blocks; without the flush a reader would get the
        // results long after the boards were finished.
        std::fflush(stdout);
      } else {
        display.Print(ResultLine(job, image.slot.size) + " (passed " + std::to_string(passes) +
                      ", failed " + std::to_string(failures) + ")");
        if (bell) std::fputs(pass ? "\a" : "\a\a", stderr);
      }
      running.erase(job.board.path);
      // The path moves from one set to the other before the erase, while `job` still exists. If a
      // board was pulled out in mid-run, the listing below no longer has its path, so it is
      // dropped from `finished` in this same pass and plugging it in again starts a new run.
      finished.insert(job.board.path);
      it = runner.Jobs().erase(it);
    }
    // Tested after the results were collected and before new boards are started, so the last
    // board's result is printed before the loop ends.
    if (signals > 0 && running.empty()) break;
    // New boards, while no Ctrl-C came.
    const std::vector<BoardInfo> attached = ListBoards(boards.Port(), false);
    std::set<std::string> present;
    for (const BoardInfo& board : attached) present.insert(board.path);
    // A board pulled out after its run is new again when it comes back.
    for (auto it = finished.begin(); it != finished.end();)
      it = present.count(*it) != 0 ? std::next(it) : finished.erase(it);
    if (signals == 0) {
      for (const BoardInfo& board : attached) {
        if (running.count(board.path) != 0) continue;
        // A finished board that stays plugged in is left alone, or it would be programmed over and
        // over. With `again` set that is wanted, and a board still listed restarts in the pass
        // that reported it.
        if (finished.count(board.path) != 0 && !options.again) continue;
        finished.erase(board.path);
        running.insert(board.path);
        runner.Start(board);
      }
    }
    display.Update(runner.Jobs());
    cancel::WaitBeyond(signals, display.Terminal() ? 100 : 50);
  }
  display.Clear();
  if (options.json) {
    std::printf("{\"passed\": %d, \"failed\": %d}\n", passes, failures);
  } else {
    std::printf("%d boards: %d passed, %d failed\n", passes + failures, passes, failures);
  }
  // kCancelled takes a second signal and at least one failure. With five passes, one failure and a
  // single Ctrl-C the status is kSomeBoardsFailed; with no failure it is kOk however often Ctrl-C
  // was pressed.
  const int rc = signals >= 2 && failures > 0 ? kCancelled : failures > 0 ? kSomeBoardsFailed : kOk;
  return LogStatus(rc, log, runner.m_logFailed, options.json);
}

}  // namespace

int FlashBoardsCommand(const Options& options) {
  BoardPort boards;
  if (const int rc = OpenBoards(options, boards, true); rc != kOk) return rc;
  Image image;
  if (const int rc = LoadImage(options, image); rc != kOk) return rc;
  RunLog log(options.log);
  const int rc =
      options.watch ? Watch(options, boards, log, image) : FlashAll(options, boards, log, image);
  // A request a simulated board judged a protocol violation fails the whole
  // run, whatever each board's result: the tool is at fault, not the boards.
  const std::vector<SimViolation> violations = boards.Violations();
  if (violations.empty()) return rc;
  std::fprintf(stderr,
               "halvix-cli: the simulated boards found %zu protocol violation%s, first: %s\n",
               violations.size(), violations.size() == 1 ? "" : "s",
               DescribeViolation(violations.front()).c_str());
  return kProtocolViolation;
}

int ListBoardsCommand(const Options& options) {
  BoardPort boards;
  if (const int rc = OpenBoards(options, boards, false); rc != kOk) return rc;
  const std::vector<BoardInfo> attached = ListBoards(boards.Port(), /*tryOpen=*/true);
  // Stands in for the reference Runner needs. Jobs without an image append nothing, so no line is
  // ever written to it.
  RunLog noLog("");
  Runner runner(options, boards, noLog, nullptr);
  std::vector<Job*> jobs;
  if (options.probe) {
    // Pushed in the order of `attached`, so jobs[i] belongs to attached[i] below. Without `probe`
    // the vector is empty and must not be indexed.
    for (const BoardInfo& board : attached) jobs.push_back(&runner.Start(board));
    // The boards are probed in parallel; only the waiting goes one by one, so it lasts about as
    // long as the slowest board.
    for (Job* job : jobs) {
      for (;;) {
        {
          std::lock_guard lock(job->mutex);
          if (job->done) break;
        }
        if (cancel::Requested()) runner.CancelAll();
        cancel::WaitBeyond(cancel::Count(), 20);
      }
    }
  }
  int rc = kOk;
  if (options.json) {
    std::string out = "{\"boards\": [";
    for (std::size_t i = 0; i < attached.size(); ++i) {
      const BoardInfo& b = attached[i];
      out += std::string(i ? ", " : "") + "{\"path\": " + JsonString(b.path) +
             ", \"location\": " + JsonString(b.details.location) +
             ", \"serial\": " + JsonString(b.details.serial) +
             ", \"openable\": " + (b.openable ? "true" : "false");
      if (options.probe) {
        Job& job = *jobs[i];
        std::lock_guard lock(job.mutex);
        const ChipProfile& c = job.chip;
        // Only a failed probe changes the status. A plain listing returns kOk even when a board
        // cannot be opened, and reports that in `openable`.
        if (job.exit != kOk) rc = kSomeBoardsFailed;
        out += ", \"ok\": " + std::string(job.exit == kOk ? "true" : "false") +
               ", \"exit\": " + std::to_string(job.exit) +
               ", \"version\": " + std::to_string(c.version) +
               ", \"deviceId\": " + std::to_string(c.deviceId) +
               ", \"config0\": " + std::to_string(c.config0) +
               ", \"config1\": " + std::to_string(c.config1) +
               ", \"locked\": " + (c.locked ? "true" : "false") +
               ", \"flashSize\": " + std::to_string(c.flashSize) +
               ", \"apromSize\": " + std::to_string(c.layout.apromSize) +
               ", \"dataFlashSize\": " + std::to_string(c.layout.dataFlashSize) +
               ", \"dataFlashBase\": " + std::to_string(c.layout.dataFlashBase) +
               ", \"error\": " + (job.exit == kOk ? "null" : JsonString(job.message));
      }
      // Closes the object here and not with the fields above, because the probe's fields go in
      // between.
      out += "}";
    }
    std::printf("%s]}\n", out.c_str());
    return rc;
  }
  // Having no board attached is not an error for a listing: the note goes to stderr, stdout stays
  // empty and the status is kOk.
  if (attached.empty()) std::fprintf(stderr, "halvix-cli: no board attached\n");
  if (!attached.empty())
    std::printf("%-20s %-12s %-16s %-8s%s\n", "BOARD", "LOCATION", "SERIAL", "ACCESS",
                options.probe ? " CHIP" : "");
  for (std::size_t i = 0; i < attached.size(); ++i) {
    const BoardInfo& b = attached[i];
    std::string chip;
    if (options.probe) {
      Job& job = *jobs[i];
      std::lock_guard lock(job.mutex);
      const ChipProfile& c = job.chip;
      char text[200];
      if (job.exit == kOk) {
        std::snprintf(text, sizeof text,
                      " %s, boot loader 0x%02X, %s, flash %u bytes, APROM %u bytes, DataFlash %u "
                      "bytes at %s",
                      Hex(c.deviceId).c_str(), c.version, c.locked ? "locked" : "unlocked",
                      c.flashSize, c.layout.apromSize, c.layout.dataFlashSize,
                      Hex(c.layout.dataFlashBase).c_str());
        chip = text;
      } else {
        rc = kSomeBoardsFailed;
        chip = " " + job.message + " (exit " + std::to_string(job.exit) + ")";
      }
    }
    std::printf("%-20s %-12s %-16s %-8s%s\n", b.path.c_str(),
                b.details.location.empty() ? "-" : b.details.location.c_str(),
                b.details.serial.empty() ? "-" : b.details.serial.c_str(),
                b.openable ? "ok" : "denied", chip.c_str());
  }
  return rc;
}

}  // namespace halvix
