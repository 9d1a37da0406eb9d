// halvix-cli run as a process: what it prints and the exit status a test
// station scripts against.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "TempDir.h"

namespace {

struct Result {
  int status = -1;
  std::string out;  // stdout and stderr together
};

Result RunCli(const std::string& args) {
  Result r;
  const std::string command = std::string(HALVIX_CLI) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string Image(const TempDir& dir, const char* name, std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<char>(random());
  return dir.Write(name, bytes).string();
}

const std::string kFixtures = HALVIX_FIXTURES_DIR;
const std::string kShortLimits = "--time-limits 300,300,600";

}  // namespace

TEST(Cli, InfoConvertsHexToTheBytesAnotherToolWrites) {
  TempDir dir;
  const auto out = dir.Path() / "out.bin";
  Result r = RunCli("info --json --out " + out.string() + " " + kFixtures + "/srec_image.hex");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"format\": \"hex\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"start\": 130944"), std::string::npos) << r.out;  // 0x1FF80
  EXPECT_NE(r.out.find("\"error\": null"), std::string::npos) << r.out;
  EXPECT_EQ(TempDir::Read(out), TempDir::Read(kFixtures + "/srec_image.bin"));
}

TEST(Cli, InfoReportsWhatTheWindowWouldSay) {
  TempDir dir;
  struct Case {
    std::string file;
    const char* text;
  };
  for (const Case& c : {
           Case{dir.Write("bad.hex", ":0100000001FF\n:00000001FF\n").string(), "Check sum error!"},
           Case{Image(dir, "big.bin", 0x20001), "File size is too big"},
           Case{(dir.Path() / "missing.bin").string(), "no such file"},
       }) {
    Result r = RunCli("info " + c.file);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

TEST(Cli, ProbePrintsTheChipsProfile) {
  Result r = RunCli("probe --simulate=id=0x01812100,flash-kb=64,latency-ms=0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0x01812100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("65536 bytes"), std::string::npos) << r.out;
}

TEST(Cli, ExitStatusNamesWhatWentWrong) {
  TempDir dir;
  const std::string image = Image(dir, "image.bin", 3000);
  const std::string emptyTable = dir.Write("empty.ini", "[SYS]\nCHECKSUM=0\n").string();
  // The connect sequence takes requests 1 to 6; the transfer starts at 7.
  struct Case {
    std::string args;
    int status;
    const char* text;
  };
  for (const Case& c : {
           Case{"flash " + image + " --simulate=latency-ms=0", 0, "PASS"},
           Case{"flash " + image + " --simulate=latency-ms=0,erase-ms=0 --json", 0,
                "\"result\": \"PASS\""},
           Case{"probe --simulate=bogus=1", 2, "unknown simulator option"},
           Case{"probe --simulate=id=0x01813000", 5, "not of the supported family"},
           Case{"probe --simulate --config " + emptyTable, 6, "no entry for device 0x01812000"},
           Case{"probe '--simulate=fault=silent@1;silent@2' " + kShortLimits, 7, "did not answer"},
           Case{"flash " + Image(dir, "big.bin", 0x20001) + " --simulate", 8,
                "File size is too big"},
           Case{"flash " + image + " --simulate=latency-ms=0,fault=silent@10 " + kShortLimits, 9,
                "transfer failed"},
           Case{"flash " + image + " --simulate=latency-ms=0,fault=corrupt@10", 10,
                "checksum differs"},
           Case{"frobnicate", 2, "unknown command"},
       }) {
    Result r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(Cli, CaptureWritesEveryReportOnALine) {
  TempDir dir;
  const auto capture = dir.Path() / "run.log";
  Result r = RunCli("flash " + Image(dir, "image.bin", 200) +
                    " --simulate=latency-ms=0 --save-checksum --capture " + capture.string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(TempDir::Read(capture));
  int out = 0, in = 0;
  for (std::string ms, dir2, hex; lines >> ms >> dir2 && std::getline(lines, hex);) {
    if (dir2 == ">") ++out;
    if (dir2 == "<") ++in;
    if (dir2 == ">" || dir2 == "<") {
      EXPECT_EQ(hex.size(), 1u + 130u) << hex;
    }
  }
  // Connect 6, sync, first packet, 3 continuations, get and set checksum,
  // all answered; then the unanswered goodbye.
  EXPECT_EQ(out, 6 + 7 + 1);
  EXPECT_EQ(in, 6 + 7);
}
