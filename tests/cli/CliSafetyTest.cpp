// halvix-cli used the way a hostile or careless user would: outputs named
// like inputs, full disks, closed pipes, signals in the middle of a flash,
// numbers out of range, options that do not belong, names that are not UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "TempDir.h"

using namespace halvix;

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = HALVIX_FIXTURES_DIR;
// A 128 KB flash whose every answer takes a millisecond: a couple of seconds
// of transfer to interrupt.
const std::string kSlowBoard = "--simulate=latency-ms=1,erase-ms=50";
constexpr std::size_t kFullImage = 128 * 1024;

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The requests of a capture, in order: their command codes.
std::vector<unsigned> Requests(const fs::path& capture) {
  std::vector<unsigned> codes;
  std::istringstream lines(TempDir::Read(capture));
  for (std::string ms, direction, hex; lines >> ms >> direction && std::getline(lines, hex);) {
    if (direction != ">") continue;
    const std::size_t at = hex.find_first_not_of(' ');
    if (at == std::string::npos || hex.size() < at + 4) continue;
    codes.push_back(static_cast<unsigned>(std::stoul(hex.substr(at + 2, 2), nullptr, 16)));
  }
  return codes;
}

std::size_t Count(const std::vector<unsigned>& codes, unsigned code) {
  return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

constexpr unsigned kContinuation = 0x00, kUpdateAprom = 0xA0, kDisconnect = 0xAB,
                   kGetChecksum = 0xC8;
// Image packets of a whole 128 KB image: the first carries 48 bytes, the
// others 56.
constexpr std::size_t kContinuations = (kFullImage - 48 + 55) / 56;

std::string ProgramFolder() {
  return fs::path(kCli).parent_path().string();
}

// ---------------------------------------------------------------- outputs

struct ClobberCase {
  const char* name;
  // Given the test's folder, the arguments and the input that must survive.
  std::function<std::pair<std::vector<std::string>, std::string>(const TempDir&)> make;
};

class OutputsNeverOverwriteInputs : public testing::TestWithParam<ClobberCase> {};

TEST_P(OutputsNeverOverwriteInputs, RefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const auto [args, input] = GetParam().make(dir);
  const std::string before = TempDir::Read(input);
  ASSERT_FALSE(before.empty());
  const Result r = RunCli(args);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("this run reads: choose another file"), std::string::npos) << r.out;
  EXPECT_EQ(TempDir::Read(input), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputsNeverOverwriteInputs,
    testing::Values(
        ClobberCase{"CaptureIsTheImage",
                    [](const TempDir& d) {
                      const std::string image = Image(d, "victim.bin", 4000);
                      return std::make_pair(std::vector<std::string>{"flash", image, "--simulate",
                                                                     "--capture", image},
                                            image);
                    }},
        ClobberCase{"LogIsTheImage",
                    [](const TempDir& d) {
                      const std::string image = Image(d, "victim.bin", 4000);
                      return std::make_pair(std::vector<std::string>{"flash", image, "--all",
                                                                     "--simulate", "--log", image},
                                            image);
                    }},
        ClobberCase{"CaptureIsAHardLinkToTheImage",
                    [](const TempDir& d) {
                      const std::string image = Image(d, "victim.bin", 4000);
                      fs::create_hard_link(image, d.Path() / "log");
                      return std::make_pair(
                          std::vector<std::string>{"flash", image, "--simulate", "--capture",
                                                   (d.Path() / "log").string()},
                          image);
                    }},
        ClobberCase{"CaptureIsASymlinkToTheImage",
                    [](const TempDir& d) {
                      const std::string image = Image(d, "victim.bin", 4000);
                      fs::create_symlink(image, d.Path() / "log");
                      return std::make_pair(
                          std::vector<std::string>{"flash", image, "--simulate", "--capture",
                                                   (d.Path() / "log").string()},
                          image);
                    }},
        ClobberCase{
            "CaptureIsTheConfigFile",
            [](const TempDir& d) {
              const std::string config =
                  d.Write("table.ini", "[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n").string();
              return std::make_pair(std::vector<std::string>{"probe", "--simulate", "--config",
                                                             config, "--capture", config},
                                    config);
            }},
        ClobberCase{"CaptureIsTheProgramsOwnConfigEvenWhenSimulated",
                    [](const TempDir&) {
                      const std::string config = ProgramFolder() + "/config.ini";
                      return std::make_pair(
                          std::vector<std::string>{"probe", "--simulate", "--capture", config},
                          config);
                    }},
        ClobberCase{
            "OutIsTheHexSource",
            [](const TempDir& d) {
              const std::string hex =
                  d.Write("x.hex", TempDir::Read(kFixtures + "/srec_image.hex")).string();
              return std::make_pair(std::vector<std::string>{"info", hex, "--out", hex}, hex);
            }},
        ClobberCase{"OutIsTheHexSourceByAnotherPath",
                    [](const TempDir& d) {
                      const std::string hex =
                          d.Write("x.hex", TempDir::Read(kFixtures + "/srec_image.hex")).string();
                      return std::make_pair(
                          std::vector<std::string>{"info", hex, "--out",
                                                   (d.Path() / "." / "x.hex").string()},
                          hex);
                    }}),
    [](const testing::TestParamInfo<ClobberCase>& p) { return std::string(p.param.name); });

// A run that never finds a board leaves an existing capture file as it was.
TEST(CliOutputs, CaptureIsLeftAloneWhenNoBoardIsFound) {
  TempDir dir;
  const auto capture = dir.Write("run.log", "yesterday's run\n");
  const Result r = RunCli({"probe", "--capture", capture.string()});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(TempDir::Read(capture), "yesterday's run\n");
}

struct WriteErrorCase {
  const char* name;
  std::vector<std::string> args;  // "IMAGE" is replaced by a good image
  bool stdoutToFull;
  const char* text;
};

class OutputWriteErrors : public testing::TestWithParam<WriteErrorCase> {};

// A full disk behind an output is reported with its own status, whatever the
// flash did, and the message still says what the run did.
TEST_P(OutputWriteErrors, HaveTheirOwnExitStatus) {
  const WriteErrorCase& c = GetParam();
  TempDir dir;
  const std::string image = Image(dir, "image.bin", 3000);
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a == "IMAGE" ? image : a);
  if (c.stdoutToFull) {
    // The result lines go to a full disk; the messages stay readable.
    std::string command = kCli;
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1 >/dev/full";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int raw = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 11) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    return;
  }
  const Result r = RunCli(args);
  EXPECT_EQ(r.status, 11) << r.out;
  EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputWriteErrors,
    testing::Values(
        WriteErrorCase{"CaptureOnAFullDiskAfterAPass",
                       {"flash", "IMAGE", "--simulate=latency-ms=0", "--capture", "/dev/full"},
                       false,
                       "the run itself succeeded"},
        WriteErrorCase{"CaptureOnAFullDiskAfterAFailure",
                       {"flash", "IMAGE", "--simulate=latency-ms=0,fault=corrupt@10", "--capture",
                        "/dev/full"},
                       false,
                       "checksum differs"},
        WriteErrorCase{
            "JsonKeepsTheFlashResult",
            {"flash", "IMAGE", "--simulate=latency-ms=0", "--json", "--capture", "/dev/full"},
            false,
            "\"result\": \"PASS\""},
        WriteErrorCase{"ProbeCaptureOnAFullDisk",
                       {"probe", "--simulate=latency-ms=0", "--capture", "/dev/full"},
                       false,
                       "the run itself succeeded"},
        WriteErrorCase{
            "OutOnAFullDisk", {"info", "IMAGE", "--out", "/dev/full"}, false, "/dev/full"},
        WriteErrorCase{"StandardOutputOnAFullDisk",
                       {"flash", "IMAGE", "--simulate=latency-ms=0"},
                       true,
                       "cannot write the standard output: No space left on device"}),
    [](const testing::TestParamInfo<WriteErrorCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- options

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* text;
};

class RefusedCommandLines : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLines, SayWhyAndExitTwo) {
  const Result r = RunCli(GetParam().args);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(GetParam().text), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLines,
    testing::Values(
        RefusedCase{"WaitInfinite", {"probe", "--simulate", "--wait", "inf"}, "--wait needs"},
        RefusedCase{"WaitHuge", {"probe", "--simulate", "--wait", "1e10"}, "--wait needs"},
        RefusedCase{"WaitNan", {"probe", "--simulate", "--wait", "nan"}, "--wait needs"},
        RefusedCase{"WaitNegative", {"probe", "--simulate", "--wait", "-1"}, "--wait needs"},
        RefusedCase{"WaitOverADay", {"probe", "--simulate", "--wait", "86401"}, "0 to 86400"},
        RefusedCase{"TimeLimitOverflow",
                    {"probe", "--simulate", "--time-limits", "99999999999,1,1"},
                    "each from 1 to 600000"},
        RefusedCase{"TimeLimitZero",
                    {"probe", "--simulate", "--time-limits", "0,1,1"},
                    "each from 1 to 600000"},
        RefusedCase{"TimeLimitTrailing",
                    {"probe", "--simulate", "--time-limits", "1,1,1x"},
                    "each from 1 to 600000"},
        RefusedCase{
            "OutWithFlash", {"flash", "x.bin", "--simulate", "--out", "y.bin"}, "--out is not"},
        RefusedCase{"OutWithProbe", {"probe", "--simulate", "--out", "y.bin"}, "--out is not"},
        RefusedCase{"SaveChecksumWithProbe",
                    {"probe", "--simulate", "--save-checksum"},
                    "--save-checksum is not"},
        RefusedCase{
            "SaveChecksumWithInfo", {"info", "x.bin", "--save-checksum"}, "--save-checksum is not"},
        RefusedCase{"CaptureWithInfo", {"info", "x.bin", "--capture", "c.log"}, "--capture is not"},
        RefusedCase{"WaitWithInfo", {"info", "x.bin", "--wait", "1"}, "--wait is not"},
        RefusedCase{"SimulateWithInfo", {"info", "x.bin", "--simulate"}, "--simulate is not"},
        RefusedCase{"ConfigWithInfo", {"info", "x.bin", "--config", "c.ini"}, "--config is not"},
        RefusedCase{"CommandTwice", {"probe", "probe", "--simulate"}, "two commands given"},
        RefusedCase{"TwoCommands", {"flash", "x.bin", "probe", "--simulate"}, "two commands given"},
        RefusedCase{"ImageWithProbe", {"probe", "x.bin", "--simulate"}, "probe takes no IMAGE"},
        RefusedCase{"OptionTwice",
                    {"probe", "--simulate", "--wait", "1", "--wait", "2"},
                    "--wait given twice"},
        RefusedCase{"SimulateTwice",
                    {"probe", "--simulate", "--simulate=latency-ms=0"},
                    "--simulate given twice"},
        RefusedCase{"JsonTwice", {"probe", "--simulate", "--json", "--json"}, "--json given twice"},
        RefusedCase{"VerboseTwice",
                    {"probe", "--simulate", "--verbose", "--verbose"},
                    "--verbose given twice"},
        RefusedCase{"VerboseInBothSpellings",
                    {"probe", "--simulate", "-v", "--verbose"},
                    "--verbose given twice"},
        RefusedCase{"SaveChecksumTwice",
                    {"flash", "x.bin", "--simulate", "--save-checksum", "--save-checksum"},
                    "--save-checksum given twice"},
        RefusedCase{"SimulatedBoardKeyTwice",
                    {"probe", "--simulate=latency-ms=0,id=0x01812000,id=0x01812100"},
                    "simulator option 'id' given twice"},
        RefusedCase{
            "EmptyCaptureName", {"probe", "--simulate", "--capture", ""}, "needs a file name"},
        RefusedCase{"MissingConfigFile",
                    {"probe", "--simulate", "--config", "/nonexistent/table.ini"},
                    "--config /nonexistent/table.ini: no such file"}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The simulated chip brings its own device table entry: an ID that no
// config.ini describes connects all the same.
TEST(CliSimulate, UsesTheSimulatedChipsOwnTable) {
  const Result r = RunCli({"probe", "--simulate=id=0x01812ABC,flash-kb=64,latency-ms=0"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0x01812ABC"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("65536 bytes"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- messages

struct UnplugCase {
  const char* name;
  const char* fault;
  int status;
};

class UnplugIsNamed : public testing::TestWithParam<UnplugCase> {};

TEST_P(UnplugIsNamed, NotAsAnErrorCode) {
  TempDir dir;
  const Result r = RunCli({"flash", Image(dir, "image.bin", 3000),
                           std::string("--simulate=latency-ms=0,fault=") + GetParam().fault,
                           "--time-limits", "300,300,600"});
  EXPECT_EQ(r.status, GetParam().status) << r.out;
  EXPECT_NE(r.out.find("the board was unplugged"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("error code"), std::string::npos) << r.out;
}

// The connect sequence takes requests 1 to 6; the transfer starts at 7.
INSTANTIATE_TEST_SUITE_P(Cases, UnplugIsNamed,
                         testing::Values(UnplugCase{"WhileConnecting", "unplug@3", 7},
                                         UnplugCase{"DuringTheTransfer", "unplug@20", 9}),
                         [](const testing::TestParamInfo<UnplugCase>& p) {
                           return std::string(p.param.name);
                         });

// Valid UTF-8: every sequence well formed.
bool IsUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A small validator of the JSON the tool prints: one object of strings,
// numbers, true, false and null.
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& text) : m_s(text) {}
  bool Object() {
    Blank();
    if (!Take('{')) return false;
    Blank();
    if (Take('}')) return End();
    do {
      Blank();
      if (!String()) return false;
      Blank();
      if (!Take(':')) return false;
      Blank();
      if (!Value()) return false;
      Blank();
    } while (Take(','));
    return Take('}') && End();
  }

 private:
  bool End() {
    Blank();
    return m_i == m_s.size();
  }
  void Blank() {
    while (m_i < m_s.size() && std::strchr(" \t\r\n", m_s[m_i]) && m_s[m_i] != '\0') ++m_i;
  }
  bool Take(char c) {
    if (m_i < m_s.size() && m_s[m_i] == c) return ++m_i, true;
    return false;
  }
  bool Word(const char* w) {
    if (m_s.compare(m_i, std::strlen(w), w) != 0) return false;
    m_i += std::strlen(w);
    return true;
  }
  bool Value() {
    if (m_i >= m_s.size()) return false;
    if (m_s[m_i] == '"') return String();
    if (Word("true") || Word("false") || Word("null")) return true;
    const std::size_t start = m_i;
    Take('-');
    while (m_i < m_s.size() &&
           (std::isdigit(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '.' ||
            m_s[m_i] == 'e' || m_s[m_i] == 'E' || m_s[m_i] == '+' || m_s[m_i] == '-'))
      ++m_i;
    return m_i > start;
  }
  bool String() {
    if (!Take('"')) return false;
    while (m_i < m_s.size()) {
      const auto c = static_cast<unsigned char>(m_s[m_i++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (m_i >= m_s.size()) return false;
      const char e = m_s[m_i++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++m_i)
          if (m_i >= m_s.size() || !std::isxdigit(static_cast<unsigned char>(m_s[m_i])))
            return false;
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        return false;
      }
    }
    return false;
  }
  const std::string& m_s;
  std::size_t m_i = 0;
};

// File names are bytes: the JSON output must stay valid JSON in valid UTF-8
// whatever they hold.
TEST(CliJson, EscapesAnyFileName) {
  TempDir dir;
  const std::string image = Image(
      dir, std::string("bad\xff\xfe \"q\" \\ \x01 \xc3\x28 \xed\xa0\x80 \x7f ok-\xc3\xa9.bin"),
      3000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flash", image, "--simulate=latency-ms=0", "--json"},
        std::vector<std::string>{"info", image, "--json"}}) {
    Child child(args);
    std::string out = child.ReadAll();
    ASSERT_EQ(WEXITSTATUS(child.Wait()), 0) << out;
    ASSERT_TRUE(IsUtf8(out)) << out;
    EXPECT_TRUE(JsonCheck(out).Object()) << out;
    EXPECT_NE(out.find("\\ufffd"), std::string::npos) << out;
    EXPECT_NE(out.find("ok-\xc3\xa9.bin"), std::string::npos) << out;
  }
}

// ---------------------------------------------------------------- signals

// Waits until the capture shows some of the image sent, so that a signal
// lands in the middle of the transfer.
bool TransferUnderway(const fs::path& capture) {
  return WaitFor([&] { return Count(Requests(capture), kContinuation) >= 20; });
}

class CancelSignals : public testing::TestWithParam<int> {};

// The first Ctrl-C, SIGTERM or SIGHUP ends the flash cleanly: no image
// packet after it, Disconnect last, a message about the partial image and
// exit status 12.
TEST_P(CancelSignals, EndTheFlashCleanly) {
  TempDir dir;
  const auto capture = dir.Path() / "run.log";
  Child child(
      {"flash", Image(dir, "image.bin", kFullImage), kSlowBoard, "--capture", capture.string()});
  ASSERT_TRUE(TransferUnderway(capture));
  child.Signal(GetParam());
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw) << "\n" << out;
  EXPECT_EQ(WEXITSTATUS(raw), 12) << out;
  EXPECT_NE(out.find(std::string("cancelled by SIG") + sigabbrev_np(GetParam())), std::string::npos)
      << out;
  EXPECT_NE(out.find("partial image"), std::string::npos) << out;
  const std::vector<unsigned> requests = Requests(capture);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), kDisconnect);
  EXPECT_EQ(Count(requests, kDisconnect), 1u);
  EXPECT_EQ(Count(requests, kUpdateAprom), 1u);
  EXPECT_LT(Count(requests, kContinuation), kContinuations);
  EXPECT_EQ(Count(requests, kGetChecksum), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, CancelSignals, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// Cancelled before the erase, the chip is said to be unchanged.
TEST(CliCancel, BeforeABoardIsFoundNothingChanges) {
  Child child({"probe", "--wait", "60", "--verbose"});
  // The search has begun: its first trace line is out.
  ASSERT_TRUE(child.ReadUntil("Searching USB...")) << child.Output();
  child.Signal(SIGINT);
  const std::string out = child.ReadAll();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << out;
  EXPECT_EQ(WEXITSTATUS(raw), 12) << out;
  EXPECT_NE(out.find("before a board was found; nothing was changed"), std::string::npos) << out;
}

// A second Ctrl-C does not wait for the clean end: here the board takes the
// Disconnect request ever so long, and the program goes at once.
TEST(CliCancel, SecondCtrlCQuitsAtOnce) {
  TempDir dir;
  const auto capture = dir.Path() / "run.log";
  // Request 8 is the first image packet, stalled until the cancel wakes it;
  // 9 is the Disconnect that follows the cancel, whose write hangs through
  // every cancel (20 s), so that the run is still closing the link when the
  // second signal comes.
  Child child({"flash", Image(dir, "image.bin", kFullImage),
               "--simulate=latency-ms=0,hang-ms=20000,fault=stall@8;hang@9", "--time-limits",
               "600000,5000,20000", "--capture", capture.string()});
  ASSERT_TRUE(child.ReadUntil("erasing"));
  child.Signal(SIGINT);
  // The first one is being handled: the link is being closed.
  ASSERT_TRUE(child.ReadUntil("closing the link")) << child.Output();
  child.Signal(SIGINT);
  const int raw = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(raw)) << child.ReadAll();
  EXPECT_EQ(WTERMSIG(raw), SIGINT);
}

// The progress line on a terminal is ended before the message comes.
TEST(CliCancel, EndsTheProgressLine) {
  TempDir dir;
  Child child({"flash", Image(dir, "image.bin", kFullImage), kSlowBoard}, /*terminal=*/true);
  ASSERT_TRUE(child.ReadUntil("KB/s")) << child.Output();
  ASSERT_TRUE(child.ReadUntil("writing")) << child.Output();
  child.Signal(SIGINT);
  const std::string out = child.ReadAll();
  child.Wait();
  // The progress line is ended before the first word about the cancel, and
  // not taken up again after it.
  const std::size_t notice = out.find("halvix-cli: SIGINT: closing the link");
  ASSERT_NE(notice, std::string::npos) << out;
  ASSERT_GT(notice, 0u);
  EXPECT_EQ(out[notice - 1], '\n') << out;
  const std::size_t message = out.find("halvix-cli: cancelled by SIGINT");
  ASSERT_NE(message, std::string::npos) << out;
  EXPECT_EQ(out.find("KB/s", notice), std::string::npos) << out;
}

// A reader that goes away (| head -1) must not kill the flash after the
// erase: the whole image is written and verified, the board gets
// Disconnect, and the lost result lines give exit status 11.
TEST(CliSignals, AClosedOutputNeverStopsAFlash) {
  TempDir dir;
  const auto capture = dir.Path() / "run.log";
  Child child(
      {"flash", Image(dir, "image.bin", kFullImage), kSlowBoard, "--capture", capture.string()});
  ASSERT_TRUE(child.ReadUntil("\n")) << child.Output();
  child.CloseOutput();
  const int raw = child.Wait();
  ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 11);
  const std::vector<unsigned> requests = Requests(capture);
  EXPECT_EQ(Count(requests, kContinuation), kContinuations);
  EXPECT_EQ(Count(requests, kGetChecksum), 1u);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), kDisconnect);
}

}  // namespace
