// A station left running: the run log kept as a record, boards that restart
// after programming, stop requests with nothing left to cancel, and one JSON
// shape for every board run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"

using namespace halvix;

namespace fs = std::filesystem;

namespace {

// A run log that already holds a day's records.
const std::string kEarlierRecords =
    "{\"time\": \"2026-12-15T08:00:00.000Z\", \"outcome\": \"pass\"}\n"
    "{\"time\": \"2026-12-15T08:01:00.000Z\", \"outcome\": \"pass\"}\n";

// ---------------------------------------------------------------- the run log

struct LogClashCase {
  const char* name;
  // Given the folder and the log, the arguments after the image, and what
  // the child does to its streams before it starts.
  std::function<std::vector<std::string>(const TempDir&, const std::string& log)> args;
  bool stdoutIsTheLog;
  const char* says;
};

class NothingElseMayBeTheLog : public testing::TestWithParam<LogClashCase> {};

// The log keeps its records, and no board is touched.
TEST_P(NothingElseMayBeTheLog, RefusedBeforeAnyBoardIsTouched) {
  const LogClashCase& c = GetParam();
  TempDir dir;
  const fs::path log = dir.Write("hist.log", kEarlierRecords);
  std::vector<std::string> args = {"flash", Image(dir, "image.bin", 3000),
                                   "--simulate=latency-ms=0", "--log", log.string()};
  for (const std::string& a : c.args(dir, log.string())) args.push_back(a);
  Child child(args, false, [&] {
    if (!c.stdoutIsTheLog) return;
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    dup2(fd, STDOUT_FILENO);
  });
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(WEXITSTATUS(raw), 2) << out;
  EXPECT_NE(out.find(c.says), std::string::npos) << out;
  EXPECT_NE(out.find("nothing was written to any board"), std::string::npos) << out;
  EXPECT_EQ(TempDir::Read(log), kEarlierRecords);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingElseMayBeTheLog,
    testing::Values(
        LogClashCase{"CaptureOfTheSameName",
                     [](const TempDir&, const std::string& log) {
                       return std::vector<std::string>{"--capture", log};
                     },
                     false, "is the run log"},
        LogClashCase{
            "CaptureThroughAHardLink",
            [](const TempDir& d, const std::string& log) {
              fs::create_hard_link(log, d.Path() / "other-name.log");
              return std::vector<std::string>{"--capture", (d.Path() / "other-name.log").string()};
            },
            false, "is the run log"},
        LogClashCase{
            "CaptureThroughASymlink",
            [](const TempDir& d, const std::string& log) {
              fs::create_symlink(log, d.Path() / "link.log");
              return std::vector<std::string>{"--capture", (d.Path() / "link.log").string()};
            },
            false, "is the run log"},
        LogClashCase{"TheStandardOutput",
                     [](const TempDir&, const std::string&) { return std::vector<std::string>{}; },
                     true, "the standard output is the run log"}),
    [](const testing::TestParamInfo<LogClashCase>& p) { return std::string(p.param.name); });

struct NotAFileCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;
};

class LogMustBeARegularFile : public testing::TestWithParam<NotAFileCase> {};

// A FIFO whose reader stalls, or a device, could hold a record without bound
// or lose it: refused before any board is touched.
TEST_P(LogMustBeARegularFile, OrTheRunIsRefused) {
  TempDir dir;
  const std::string log = GetParam().make(dir);
  const fs::path capture = dir.Path() / "capture.txt";
  const Result r = RunCli({"flash", Image(dir, "image.bin", 3000), "--simulate=latency-ms=0",
                           "--log", log, "--capture", capture.string()});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("is not a regular file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nothing was written to any board"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(capture)) << "a board was talked to";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogMustBeARegularFile,
    testing::Values(NotAFileCase{"Fifo",
                                 [](const TempDir& d) {
                                   const auto fifo = d.Path() / "fifo";
                                   mkfifo(fifo.c_str(), 0600);
                                   return fifo.string();
                                 }},
                    NotAFileCase{"Device",
                                 [](const TempDir&) { return std::string("/dev/full"); }}),
    [](const testing::TestParamInfo<NotAFileCase>& p) { return std::string(p.param.name); });

TEST(CliRunLog, AMissingFolderSaysNothingWasWritten) {
  TempDir dir;
  const Result r = RunCli({"flash", Image(dir, "image.bin", 3000), "--simulate=latency-ms=0",
                           "--log", (dir.Path() / "missing" / "x.log").string()});
  EXPECT_EQ(r.status, 11) << r.out;
  EXPECT_NE(r.out.find("nothing was written to any board"), std::string::npos) << r.out;
}

// The disk is full at `bytes`: every write past it fails (EFBIG).
std::function<void()> DiskFullAt(rlim_t bytes) {
  return [bytes] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
}

// A log as long as the disk allows.
fs::path FullLog(const TempDir& dir, std::size_t bytes) {
  return dir.Write("hist.log", std::string(bytes - 1, 'x') + "\n");
}

// The result is shown before the record is written, and a record that
// cannot be written is exit 11 whatever the flash did.
TEST(CliRunLog, TheResultComesFirstAndALostRecordIsExitEleven) {
  TempDir dir;
  const fs::path log = FullLog(dir, 4096);
  Child child(
      {"flash", Image(dir, "image.bin", 3000), "--simulate=latency-ms=0", "--log", log.string()},
      false, DiskFullAt(4096));
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(WEXITSTATUS(raw), 11) << out;
  const std::size_t pass = out.find("PASS: 3000 bytes");
  const std::size_t lost = out.find("cannot write the log " + log.string() + ": File too large");
  ASSERT_NE(pass, std::string::npos) << out;
  ASSERT_NE(lost, std::string::npos) << out;
  EXPECT_LT(pass, lost) << out;
  EXPECT_NE(out.find("the run itself succeeded"), std::string::npos) << out;
}

// A line that must keep records must not go on without them: the first
// record that cannot be written is said at once, the boards in progress
// finish, no new board is taken, and the station ends with exit 11.
TEST(CliWatch, AStationThatCannotKeepRecordsTakesNoNewBoards) {
  TempDir dir;
  const fs::path log = FullLog(dir, 4096);
  Child child({"flash", Image(dir, "image.bin", 64 * 1024), "--watch", "--log", log.string(),
               "--simulate=latency-ms=0/latency-ms=1/latency-ms=0,plug-ms=2500"},
              false, DiskFullAt(4096));
  // It ends by itself: no Ctrl-C is sent.
  const std::optional<int> raw = child.WaitFor(60000);
  const std::string out = child.ReadAll();
  ASSERT_TRUE(raw.has_value()) << "still running\n" << out;
  ASSERT_TRUE(WIFEXITED(*raw)) << out;
  EXPECT_EQ(WEXITSTATUS(*raw), 11) << out;
  EXPECT_NE(out.find("[9-1] PASS"), std::string::npos) << out;
  EXPECT_NE(out.find("[9-1] not recorded: cannot write the log"), std::string::npos) << out;
  EXPECT_EQ(Occurrences(out, "taking no new boards"), 1u) << out;
  // The board in progress finished; the one plugged in later was not taken.
  EXPECT_NE(out.find("[9-2] PASS"), std::string::npos) << out;
  EXPECT_EQ(out.find("[9-3]"), std::string::npos) << out;
  EXPECT_LT(out.find("[9-1] not recorded"), out.find("[9-2] PASS")) << out;
  EXPECT_EQ(TempDir::Read(log), std::string(4095, 'x') + "\n");
}

// ---------------------------------------------------------------- restarts

struct RestartCase {
  const char* name;
  std::vector<std::string> extra;
  bool again;  // programmed more than once
};

class BoardsThatRestart : public testing::TestWithParam<RestartCase> {};

// The board leaves the bus 0.3 s after its goodbye and comes back 0.3 s
// later, as many boards do after programming.
TEST_P(BoardsThatRestart, AreTheSameBoardWithinTheSettleTime) {
  TempDir dir;
  std::vector<std::string> args = {"flash", Image(dir, "image.bin", 300), "--watch",
                                   "--simulate=latency-ms=0,erase-ms=0,reset-on-disconnect=300"};
  for (const std::string& a : GetParam().extra) args.push_back(a);
  Child child(args);
  ASSERT_TRUE(child.ReadUntil("[9-1] PASS")) << child.Output();
  // Time for the restart and for runs that would wrongly follow it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  child.Signal(SIGINT);
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(WEXITSTATUS(raw), 0) << out;
  if (GetParam().again) {
    EXPECT_GE(Occurrences(out, "[9-1] PASS"), 2u) << out;
  } else {
    EXPECT_EQ(Occurrences(out, "[9-1] PASS"), 1u) << out;
    EXPECT_NE(out.find("1 boards: 1 passed, 0 failed"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardsThatRestart,
    testing::Values(RestartCase{"ProgrammedOnce", {}, false},
                    RestartCase{"AgainProgramsItOnItsReturn", {"--again"}, true},
                    RestartCase{
                        "AwayLongerThanTheSettleTimeIsReplugged", {"--settle", "0.1"}, true}),
    [](const testing::TestParamInfo<RestartCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- signals

// Once the result is out, a stop request has nothing left to cancel: it
// ends the program, even while the program waits on a stalled output.
TEST(CliSignals, ARequestWithNothingLeftToCancelEndsTheProgram) {
  int stalled[2];
  ASSERT_EQ(pipe(stalled), 0);
  fcntl(stalled[1], F_SETFL, O_NONBLOCK);
  const std::string fill(4096, 'x');
  while (write(stalled[1], fill.data(), fill.size()) > 0) {
  }
  TempDir dir;
  Child child({"flash", Image(dir, "image.bin", 3000), "--simulate=latency-ms=0", "--verbose"},
              false, [&] {
                const int flags = fcntl(stalled[1], F_GETFL);
                fcntl(stalled[1], F_SETFL, flags & ~O_NONBLOCK);
                dup2(stalled[1], STDOUT_FILENO);
              });
  close(stalled[1]);
  ASSERT_TRUE(child.ReadUntil("Send success")) << child.Output();
  // Blocked on the full pipe of its standard output.
  EXPECT_FALSE(child.WaitFor(500).has_value());
  child.Signal(SIGTERM);
  const std::optional<int> raw = child.WaitFor(10000);
  close(stalled[0]);
  ASSERT_TRUE(raw.has_value()) << "SIGTERM did not end it\n" << child.Output();
  EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == SIGTERM) << child.Output();
}

// ---------------------------------------------------------------- JSON

std::vector<std::string> Keys(const std::string& object) {
  std::vector<std::string> keys;
  static const std::regex key("\"([A-Za-z]+)\": ");
  for (auto it = std::sregex_iterator(object.begin(), object.end(), key);
       it != std::sregex_iterator(); ++it)
    keys.push_back((*it)[1]);
  return keys;
}

// A script reads one shape of board run, one board or many.
TEST(CliJson, EveryFlashObjectHasTheSameFields) {
  TempDir dir;
  const std::string image = Image(dir, "image.bin", 3000);
  const Result one = RunCli({"flash", image, "--simulate=latency-ms=0", "--json"});
  const Result all = RunCli(
      {"flash", image, "--all", "--simulate=latency-ms=0/latency-ms=0,fault=corrupt@10", "--json"});
  const Result none = RunCli({"flash", image, "--json"});
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(all.status, 16) << all.out;
  const std::vector<std::string> expected = {
      "ok",    "exit", "board",    "location",       "serial", "deviceId", "flashSize", "image",
      "start", "size", "checksum", "checksumStored", "result", "seconds",  "error"};
  EXPECT_EQ(Keys(one.out), expected) << one.out;
  std::istringstream lines(all.out);
  int objects = 0;
  for (std::string line; std::getline(lines, line); ++objects)
    EXPECT_EQ(Keys(line), expected) << line;
  EXPECT_EQ(objects, 2) << all.out;
  EXPECT_NE(one.out.find("\"location\": \"9-1\", \"serial\": \"SIM1\""), std::string::npos)
      << one.out;
  // No board at all: the run never started, and says so in the same shape.
  EXPECT_EQ(none.status, 3) << none.out;
  EXPECT_EQ(Keys(none.out), expected) << none.out;
}

}  // namespace
