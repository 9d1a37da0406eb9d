// Several boards at once: list, --device, flash --all, flash --watch and
// --log, against simulated boards on one bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"

using namespace halvix;

namespace {

// A newline at the end adds no empty entry, and a last piece without one still counts: "a\nb" and
// "a\nb\n" both give two lines. Counts of log lines below therefore include a line that was cut
// off.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The JSON line of the board at `location`.
std::string LineOf(const std::string& out, const std::string& location) {
  // The closing quote is part of the search text, so "9-1" does not match a board at "9-10". The
  // first match wins, which is why a repeated line has to be caught by a count.
  for (const std::string& line : Lines(out))
    if (line.find("\"location\": \"" + location + "\"") != std::string::npos) return line;
  // An empty line contains none of the texts the callers look for, so a board missing from the
  // output fails their expectations.
  return {};
}

}  // namespace

TEST(CliList, ShowsEveryBoardWithLocationSerialAndAccess) {
  // A slash separates the boards of --simulate and a comma the options of one board. The first
  // board here is given no serial and is listed as SIM1; the second takes BENCH-7.
  const Result r = RunCli({"list", "--simulate=latency-ms=0/serial=BENCH-7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("/dev/hidraw-sim0     9-1          SIM1             ok"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("/dev/hidraw-sim1     9-2          BENCH-7          ok"), std::string::npos)
      << r.out;
  // Device paths count from 0 and locations from 1, so the second board is /dev/hidraw-sim1 at 9-2
  // in both forms of the list.
  const Result json = RunCli({"list", "--json", "--simulate=latency-ms=0/serial=BENCH-7"});
  ASSERT_EQ(json.status, 0) << json.out;
  EXPECT_NE(json.out.find("{\"path\": \"/dev/hidraw-sim1\", \"location\": \"9-2\", \"serial\": "
                          "\"BENCH-7\", \"openable\": true}"),
            std::string::npos)
      << json.out;
}

TEST(CliList, ProbeConnectsToEachBoard) {
  // The third board's ID is one the tool refuses. The first two must still be probed and shown,
  // the second with 0x01812000 although it sets no ID.
  const Result r = RunCli({"list", "--probe",
                           "--simulate=id=0x01812100,flash-kb=64,latency-ms=0/latency-ms=0/"
                           "latency-ms=0,id=0x01813000"});
  // The process reports the mixed outcome as 16, while the refused board's own code, 5, stands in
  // its row.
  EXPECT_EQ(r.status, 16) << r.out;
  EXPECT_NE(r.out.find("9-1          SIM1             ok       0x01812100"), std::string::npos)
      << r.out;
  // flash-kb=64 on the first board: 64 * 1024 = 65536.
  EXPECT_NE(r.out.find("flash 65536 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("9-2          SIM2             ok       0x01812000"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("not of the supported family (exit 5)"), std::string::npos) << r.out;
}

// One --device value and its outcome. The name becomes part of the test's name, so it must be
// unique and hold just letters, digits or underscores; says is a piece of the output, on success
// as well as on refusal.
struct SelectorCase {
  const char* name;
  const char* device;
  int status;
  const char* says;
};

class CliDeviceSelector : public testing::TestWithParam<SelectorCase> {};

// Three boards told apart by their chips; two share a serial number.
TEST_P(CliDeviceSelector, ChoosesOneBoardOrSaysWhy) {
  // Each board has its own device ID, so the ID printed by the probe shows which one was chosen.
  const Result r = RunCli({"probe", "--device", GetParam().device,
                           "--simulate=id=0x01812100,latency-ms=0/id=0x01812200,latency-ms=0,"
                           "serial=TWIN/id=0x01812300,latency-ms=0,serial=TWIN"});
  EXPECT_EQ(r.status, GetParam().status) << r.out;
  EXPECT_NE(r.out.find(GetParam().says), std::string::npos) << r.out;
}

// A location, a serial number and a path all go through the same option. No match (14) and several
// matches (15) have separate exit codes, and the first of these also lists what is attached.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliDeviceSelector,
    testing::Values(SelectorCase{"ByLocation", "9-2", 0, "device ID:      0x01812200"},
                    SelectorCase{"BySerial", "SIM1", 0, "device ID:      0x01812100"},
                    SelectorCase{"ByPath", "/dev/hidraw-sim2", 0, "device ID:      0x01812300"},
                    SelectorCase{"NoMatch", "9-9", 14,
                                 "--device 9-9 names none of the attached boards: 9-1 (serial "
                                 "SIM1), 9-2 (serial TWIN), 9-3 (serial TWIN)"},
                    SelectorCase{"SeveralMatch", "TWIN", 15, "--device TWIN names 2 boards"}),
    [](const testing::TestParamInfo<SelectorCase>& p) { return std::string(p.param.name); });

TEST(CliDeviceSelector, FlashesOnlyTheChosenBoard) {
  TempDir dir;
  const auto log = dir.Path() / "runs.log";
  const Result r = RunCli({"flash", Image(dir, "image.bin", 3000), "--device", "9-2",
                           "--simulate=latency-ms=0/latency-ms=0", "--log", log.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(TempDir::Read(log));
  // The log has one line per board programmed, so a single line shows that 9-1 was left alone. The
  // assertion also guards lines[0] against an empty log.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"location\": \"9-2\", \"serial\": \"SIM2\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"outcome\": \"pass\", \"failure\": null, \"exit\": 0"),
            std::string::npos)
      << lines[0];
}

// Four boards, one that corrupts a byte and one pulled out mid-run: the
// other two pass as if alone, and the log has one line per board.
TEST(CliFlashAll, OneBoardsFailureNeverDisturbsTheOthers) {
  TempDir dir;
  const auto log = dir.Path() / "runs.log";
  const std::string image = Image(dir, "image.bin", 6000);
  // Boards 9-1 and 9-4 carry no fault. 9-2 gets corrupt@10 and must end with exit 10, 9-3 gets
  // unplug@30 and must end with exit 9; the process as a whole exits with 16.
  const Result r = RunCli({"flash", image, "--all", "--json", "--log", log.string(),
                           "--time-limits", "300,300,600",
                           "--simulate=latency-ms=1/latency-ms=1,fault=corrupt@10/"
                           "latency-ms=1,fault=unplug@30/latency-ms=1"});
  EXPECT_EQ(r.status, 16) << r.out;
  EXPECT_NE(LineOf(r.out, "9-1").find("\"ok\": true"), std::string::npos) << r.out;
  EXPECT_NE(LineOf(r.out, "9-2").find("\"exit\": 10"), std::string::npos) << r.out;
  EXPECT_NE(LineOf(r.out, "9-3").find("\"exit\": 9"), std::string::npos) << r.out;
  EXPECT_NE(LineOf(r.out, "9-3").find("unplugged"), std::string::npos) << r.out;
  EXPECT_NE(LineOf(r.out, "9-4").find("\"ok\": true"), std::string::npos) << r.out;
  const std::string logged = TempDir::Read(log);
  // LineOf stops at the first match, so a board logged twice would show up here and nowhere else.
  ASSERT_EQ(Lines(logged).size(), 4u) << logged;
  EXPECT_NE(LineOf(logged, "9-2").find("\"failure\": \"checksum-mismatch\", \"exit\": 10"),
            std::string::npos)
      << logged;
  EXPECT_NE(LineOf(logged, "9-3").find("\"failure\": \"unplugged\", \"exit\": 9"),
            std::string::npos)
      << logged;
  // Board 9-4 sets neither id nor flash-kb, so these are the simulator's defaults: 131072 is 128 *
  // 1024 bytes.
  EXPECT_NE(LineOf(logged, "9-4").find("\"deviceId\": \"0x01812000\", \"flashSize\": 131072"),
            std::string::npos)
      << logged;
  EXPECT_NE(LineOf(logged, "9-4").find("\"imageSize\": 6000"), std::string::npos) << logged;
}

TEST(CliFlashAll, PlainLinesAndATableWithoutATerminal) {
  TempDir dir;
  // Without --json each result line starts with the board's location in brackets, and a table with
  // a LOCATION heading is printed too.
  const Result r = RunCli({"flash", Image(dir, "image.bin", 3000), "--all",
                           "--simulate=latency-ms=0/latency-ms=0,fault=corrupt@10"});
  EXPECT_EQ(r.status, 16) << r.out;
  EXPECT_NE(r.out.find("[9-1] PASS: 3000 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[9-2] Fail: the chip's checksum differs from the image's (exit 10)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("LOCATION"), std::string::npos) << r.out;
  // The same command without a fault: 0 is returned when every board passes.
  const Result all = RunCli(
      {"flash", Image(dir, "image.bin", 3000), "--all", "--simulate=latency-ms=0/latency-ms=0"});
  EXPECT_EQ(all.status, 0) << all.out;
  // The one board is not plugged in for 100000 ms, so --all finds nothing to program. That has its
  // own status, 3, instead of passing as a run without failures.
  const Result none =
      RunCli({"flash", Image(dir, "image.bin", 3000), "--all", "--simulate=plug-ms=100000"});
  EXPECT_EQ(none.status, 3) << none.out;
}

// Boards plugged in one after another are each programmed once; a board that
// stays plugged in is not programmed again.
TEST(CliWatch, ProgramsEachBoardAsItArrives) {
  TempDir dir;
  const auto log = dir.Path() / "runs.log";
  // The boards arrive at the start, after 300 ms and after 600 ms; the second one corrupts a byte,
  // which makes two passes and one failure.
  Child child({"flash", Image(dir, "image.bin", 3000), "--watch", "--log", log.string(),
               "--simulate=latency-ms=0/latency-ms=0,plug-ms=300,fault=corrupt@10/"
               "latency-ms=0,plug-ms=600"});
  ASSERT_TRUE(child.ReadUntil("(passed 2, failed 1)")) << child.Output();
  // Time for a board that stayed plugged in to be taken up again, wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child.Signal(SIGINT);
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  // WEXITSTATUS means something only after a normal exit. The check also proves that the tool
  // handles SIGINT and is not killed by it.
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  // Ending the watch with a signal does not hide the failed board: the status is still 16.
  EXPECT_EQ(WEXITSTATUS(raw), 16) << out;
  EXPECT_EQ(Occurrences(out, "[9-1] PASS"), 1u) << out;
  EXPECT_NE(out.find("[9-2] Fail"), std::string::npos) << out;
  EXPECT_NE(out.find("3 boards: 2 passed, 1 failed"), std::string::npos) << out;
  // Three lines for three boards: a second run of any of them, the failed one included, would add
  // a fourth.
  EXPECT_EQ(Lines(TempDir::Read(log)).size(), 3u);
}

// A board pulled out during its run is programmed again once it is back.
TEST(CliWatch, ProgramsABoardAgainAfterAReplug) {
  TempDir dir;
  // The single board drops out at request 20 and returns 200 ms later.
  Child child({"flash", Image(dir, "image.bin", 3000), "--watch", "--time-limits", "300,300,600",
               "--simulate=latency-ms=0,fault=unplug@20,replug-ms=200"});
  // With one board, two failures can be reached only if it was taken up a second time after coming
  // back.
  ASSERT_TRUE(child.ReadUntil("(passed 0, failed 2)")) << child.Output();
  child.Signal(SIGINT);
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(WEXITSTATUS(raw), 16) << out;
  EXPECT_NE(out.find("[9-1] Fail: the transfer failed: the board was unplugged"), std::string::npos)
      << out;
}

TEST(CliWatch, AgainProgramsABoardThatStaysPluggedIn) {
  TempDir dir;
  // The board is never unplugged here, so without --again it would be programmed once and the
  // count below would stay at one.
  Child child({"flash", Image(dir, "image.bin", 300), "--watch", "--again",
               "--simulate=latency-ms=0,erase-ms=0"});
  // Three passes from one board show that the count is of runs, not of distinct boards.
  ASSERT_TRUE(child.ReadUntil("(passed 3, failed 0)")) << child.Output();
  child.Signal(SIGINT);
  child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw));
  // More runs may finish before the signal takes effect, so the final count is not fixed and the
  // status alone is checked.
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

// The first Ctrl-C lets a board in progress finish; a second one cancels it.
TEST(CliWatch, CtrlCFinishesThenCancels) {
  // Both rounds are the same up to the first signal; a fresh folder and process keep them apart.
  for (const bool twice : {false, true}) {
    TempDir dir;
    // The image is 131072 bytes, as large as the default flash. With 1 ms of latency the write
    // lasts long enough for the signals to land inside it.
    Child child({"flash", Image(dir, "image.bin", 128 * 1024), "--watch",
                 "--simulate=latency-ms=1,erase-ms=50"});
    // Signalling before the write starts would leave no board in progress to finish or cancel.
    ASSERT_TRUE(child.ReadUntil("[9-1] writing")) << child.Output();
    child.Signal(SIGINT);
    // The second signal must wait for this answer to the first: a SIGINT sent while another is
    // pending can merge with it, and the tool would then see just one.
    ASSERT_TRUE(child.ReadUntil("finishing the boards in progress")) << child.Output();
    if (twice) child.Signal(SIGINT);
    const std::string out = child.ReadAll();
    const int raw = child.Wait();
    ASSERT_TRUE(WIFEXITED(raw)) << out;
    if (twice) {
      // A cancelled board gives 12; in the other round the same board finishes and the interrupted
      // watch exits with 0.
      EXPECT_EQ(WEXITSTATUS(raw), 12) << out;
      EXPECT_NE(out.find("[9-1] Fail: cancelled by SIGINT during the transfer"), std::string::npos)
          << out;
    } else {
      EXPECT_EQ(WEXITSTATUS(raw), 0) << out;
      EXPECT_NE(out.find("1 boards: 1 passed, 0 failed"), std::string::npos) << out;
    }
  }
}

// A line cut off by a crash stays apart from the next one.
TEST(CliLog, AppendsWholeLinesAfterACutOffOne) {
  TempDir dir;
  // The text stops inside a string and has no newline, as a write broken off halfway would leave
  // it.
  const auto log = dir.Write("runs.log", "{\"time\": \"2026-01-01T00:00:00.000Z\", \"tool\": \"ha");
  const Result r = RunCli({"flash", Image(dir, "image.bin", 300), "--simulate=latency-ms=0",
                           "--save-checksum", "--log", log.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(TempDir::Read(log));
  // Appending straight onto the fragment would give one line here. Two show that a newline was put
  // in between and that the fragment was kept.
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start of the line, so 0 means that nothing of the
  // fragment precedes the new entry.
  EXPECT_EQ(lines[1].rfind("{\"time\": \"", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("\"saveChecksum\": true, \"outcome\": \"pass\""), std::string::npos)
      << lines[1];
  // The closing brace shows that the entry itself was written to its end.
  EXPECT_EQ(lines[1].back(), '}');
}

// A command line that must be refused and a piece of the message explaining why; name serves as
// the test's name.
struct RefusedBoardsCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

class CliBoardsRefused : public testing::TestWithParam<RefusedBoardsCase> {};

TEST_P(CliBoardsRefused, ExitTwo) {
  // No case creates x.bin, yet the expected message is about the options: they have to be refused
  // before a missing image is reported.
  const Result r = RunCli(GetParam().args);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(GetParam().says), std::string::npos) << r.out;
}

// Each case breaks one rule. SettleWithoutWatch uses a value within the range so that just the
// absent --watch is at fault, while 3601 is one above the limit of 3600. In BadBoardOptions the
// first board is valid, and the message counts from 1, so the one after the slash is board 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBoardsRefused,
    testing::Values(
        RefusedBoardsCase{"AllAndWatch",
                          {"flash", "x.bin", "--all", "--watch", "--simulate"},
                          "--all and --watch do not go together"},
        RefusedBoardsCase{"AllAndDevice",
                          {"flash", "x.bin", "--all", "--device", "9-1", "--simulate"},
                          "--all and --device do not go together"},
        RefusedBoardsCase{"WatchAndCapture",
                          {"flash", "x.bin", "--watch", "--capture", "c.log", "--simulate"},
                          "--watch and --capture do not go together"},
        RefusedBoardsCase{
            "AgainAlone", {"flash", "x.bin", "--again", "--simulate"}, "--again goes only with"},
        RefusedBoardsCase{"SettleWithoutWatch",
                          {"flash", "x.bin", "--all", "--settle", "1", "--simulate"},
                          "--settle goes only with flash --watch"},
        RefusedBoardsCase{"SettleOutOfRange",
                          {"flash", "x.bin", "--watch", "--settle", "3601", "--simulate"},
                          "--settle needs a number of seconds from 0 to 3600"},
        RefusedBoardsCase{
            "LogWithProbe", {"probe", "--log", "l.log", "--simulate"}, "--log is not an option"},
        RefusedBoardsCase{"ProbeWithFlash",
                          {"flash", "x.bin", "--probe", "--simulate"},
                          "--probe is not an option"},
        RefusedBoardsCase{"ListWithImage", {"list", "x.bin"}, "list takes no IMAGE"},
        RefusedBoardsCase{"EmptyDevice", {"probe", "--device", "", "--simulate"}, "--device needs"},
        RefusedBoardsCase{"BadBoardOptions",
                          {"list", "--simulate=latency-ms=0/bogus=1"},
                          "board 2: unknown simulator option"}),
    [](const testing::TestParamInfo<RefusedBoardsCase>& p) { return std::string(p.param.name); });
