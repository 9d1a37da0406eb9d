// halvix-cli run as a process: what it prints and the exit status a test
// station scripts against.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "TempDir.h"
#include "Version.h"

using namespace halvix;

namespace {

// Launches halvix-cli through the shell and checks its merged output text and exit status. Tests
// that need input build it in their own temporary folder, join the paths into one argument string
// and wait for the program to end, so runs share nothing but the files in that folder. Malformed
// images come from one table that both info and flash are run against, which holds the two
// commands to the same wording. Boards are simulated, with faults armed at numbered requests. A
// status of -1 means there was no normal exit, and no test expects it.
struct Result {
  int status = -1;
  std::string out;  // stdout and stderr together
};

// The arguments reach the shell unquoted, so a caller must quote characters such as ';' itself,
// and paths must hold no spaces. Output is read to its end before pclose, so a long output cannot
// block the program on a full pipe.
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

// The fixed seed gives the same bytes on every run, and a shorter image is the beginning of a
// longer one. The cast keeps the low 8 bits of each random number.
std::string Image(const TempDir& dir, const char* name, std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<char>(random());
  return dir.Write(name, bytes).string();
}

const std::string kFixtures = HALVIX_FIXTURES_DIR;
// Given to the cases whose board goes silent, where the run has to wait for an answer that does
// not come.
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

// An image that loads with no bytes is written as such: --out is then an
// empty file, made or emptied, as for every image that loads.
struct EmptyImage {
  const char* name;
  const char* file;
  // A C string, so the content ends at its first zero byte.
  const char* content;
  const char* outBefore;  // null: no file there yet
};

class InfoOutOfNoBytes : public testing::TestWithParam<EmptyImage> {};

TEST_P(InfoOutOfNoBytes, IsAnEmptyFile) {
  const EmptyImage& c = GetParam();
  TempDir dir;
  const auto image = dir.Write(c.file, c.content);
  const auto out = dir.Path() / "out.bin";
  // The name must match the path in out, or the case would no longer start from an existing output
  // file.
  if (c.outBefore) dir.Write("out.bin", c.outBefore);
  const Result r = RunCli("info --json --out " + out.string() + " " + image.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"size\": 0"), std::string::npos) << r.out;
  // Asserted first because file_size throws when the file is missing.
  ASSERT_TRUE(std::filesystem::is_regular_file(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

// The end record is valid: 00+00+00+01+FF is 0x100, whose low byte is zero. In the last case the
// 13 earlier bytes would remain if the output were not emptied.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoOutOfNoBytes,
    testing::Values(EmptyImage{"EmptyRawFile", "empty.bin", "", nullptr},
                    EmptyImage{"HexWithOnlyItsEndRecord", "empty.hex", ":00000001FF\n", nullptr},
                    EmptyImage{"OverAnEarlierOutput", "empty.bin", "", "earlier bytes"}),
    [](const testing::TestParamInfo<EmptyImage>& p) { return std::string(p.param.name); });

// Image files that do not load, and what halvix-cli says of each: the
// format by the name, and what is wrong, by the loader's typed reason.
struct BadImage {
  const char* name;
  // Called inside the test, because the table is built before any temporary folder exists.
  std::function<std::string(const TempDir&)> make;  // returns the path
  const char* format;
  const char* says;
  // Found by GoogleTest through the argument's type, so a failing case is shown by its name
  // instead of a dump of its bytes.
  friend void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name; }
};

// The lambda runs after this function has returned, so it captures by value. Only the pointer of
// name is copied, so pass a literal. A padTo of 0 keeps the written size; a larger value extends
// the file with zero bytes.
std::function<std::string(const TempDir&)> FileWith(const char* name, std::string content,
                                                    std::uintmax_t padTo = 0) {
  return [=](const TempDir& dir) {
    const auto file = dir.Write(name, content);
    if (padTo != 0) std::filesystem::resize_file(file, padTo);
    return file.string();
  };
}

// Both records are sound and only the end record is absent. In the first, 0x10 plus the data sum
// 0x78 is 0x88, and the checksum 0x78 brings it to 0x100.
const std::string kCutHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\n:10001000101112131415161718191A1B1C1D1E1F68\n";
// The first record ends in 79 where 78 would balance it, so its sum is 0x101. The end record is
// present, which leaves the checksum as the only fault.
const std::string kBadSumHex =
    ":10000000000102030405060708090A0B0C0D0E0F79\n:10001000101112131415161718191A1B1C1D1E1F68\n"
    ":00000001FF\n";

const BadImage kBadImages[] = {
    {"HexRecordChecksum", FileWith("sum.hex", kBadSumHex), "hex",
     "Intel HEX record checksum wrong at line 1"},
    {"HexWithoutEndOfFile", FileWith("cut.hex", kCutHex), "hex",
     "Intel HEX file without an end-of-file record"},
    {"HexBadRecord", FileWith("bad.hex", ":0100000001FE\n:01000100zzFE\n:00000001FF\n"), "hex",
     "bad Intel HEX record at line 2"},
    {"HexEndlessLine", FileWith("endless.hex", ":", std::uintmax_t{1} << 30), "hex",
     "File size is too big: 1073741824 bytes"},
    {"RawTooBig", FileWith("big.bin", std::string(0x20001, '\x01')), "raw",
     "File size is too big: 131073 bytes"},
    {"Missing", [](const TempDir& dir) { return (dir.Path() / "missing.bin").string(); }, "raw",
     "no such file"},
    {"Directory",
     [](const TempDir& dir) {
       std::filesystem::create_directory(dir.Path() / "folder.hex");
       return (dir.Path() / "folder.hex").string();
     },
     "hex", "is a directory"},
    {"SymlinkLoop",
     [](const TempDir& dir) {
       // The link points to itself, so resolving it never reaches a file.
       std::filesystem::create_symlink(dir.Path() / "loop.bin", dir.Path() / "loop.bin");
       return (dir.Path() / "loop.bin").string();
     },
     "raw", "too many levels of symbolic links"},
};

class CliBadImage : public testing::TestWithParam<BadImage> {};

TEST_P(CliBadImage, InfoNamesWhatIsWrong) {
  TempDir dir;
  const std::string file = GetParam().make(dir);
  Result r = RunCli("info " + file);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(std::string("format:   ") + GetParam().format), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("error:    ") + GetParam().says), std::string::npos) << r.out;
}

// The same words when flash refuses the image, before any board is touched.
TEST_P(CliBadImage, FlashRefusesItWithTheSameWords) {
  TempDir dir;
  const std::string file = GetParam().make(dir);
  // Flash creates this file in a run that talks to a board, so its absence afterwards shows that
  // the refusal came first.
  const auto capture = dir.Path() / "run.log";
  Result r = RunCli("flash " + file + " --simulate=latency-ms=0 --capture " + capture.string());
  // The same file gives status 1 from info and 8 from flash.
  EXPECT_EQ(r.status, 8) << r.out;
  EXPECT_NE(r.out.find(file + ": " + GetParam().says), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; nothing was written to any board (exit 8)"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(capture)) << "a board was talked to";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBadImage, testing::ValuesIn(kBadImages),
                         [](const testing::TestParamInfo<BadImage>& p) {
                           // Becomes part of the test's name, so each must be unique and made of
                           // letters, digits or underscores.
                           return std::string(p.param.name);
                         });

// The window's message box comes first on its own line, then the reason.
TEST(Cli, FlashPrintsTheWindowsBoxForARefusedImage) {
  TempDir dir;
  Result r = RunCli("flash " + dir.Write("cut.hex", kCutHex).string() + " --simulate=latency-ms=0");
  EXPECT_EQ(r.status, 8) << r.out;
  EXPECT_NE(r.out.find("halvix-cli: Error: No end of file record!"), std::string::npos) << r.out;
}

TEST(Cli, InfoJsonCarriesTheReasonAndLine) {
  TempDir dir;
  Result r = RunCli("info --json " + dir.Write("sum.hex", kBadSumHex).string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\"format\": \"hex\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"reason\": \"hex-record-checksum\", \"line\": 1"), std::string::npos)
      << r.out;
}

// The options differ from the default board, so the output has to come from the simulated chip: 64
// KB is 64 * 1024 = 65536 bytes.
TEST(Cli, ProbePrintsTheChipsProfile) {
  Result r = RunCli("probe --simulate=id=0x01812100,flash-kb=64,latency-ms=0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0x01812100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("65536 bytes"), std::string::npos) << r.out;
}

TEST(Cli, ExitStatusNamesWhatWentWrong) {
  TempDir dir;
  const std::string image = Image(dir, "image.bin", 3000);
  // Holds a [SYS] section but none for a chip, so looking up the default 0x01812000 fails.
  const std::string emptyTable = dir.Write("empty.ini", "[SYS]\nCHECKSUM=0\n").string();
  // A table that gives the chip twice the flash it has: the host tells the
  // board a flash size it does not have, and the simulated board says so.
  const std::string wrongTable =
      dir.Write("wrong.ini", "[0x01812000]\nFLASH_SIZE=128\nRAM_SIZE=16\n").string();
  // The connect sequence takes requests 1 to 6; the transfer starts at 7.
  struct Case {
    std::string args;
    int status;
    const char* text;
  };
  // Request 10 falls after the six of the connect, so silence there is a failed transfer (9),
  // while silence at 1 and 2 is a board that did not answer (7). The quotes in that case keep the
  // shell from splitting the command at ';'. A protocol violation gives 13 even though the run
  // succeeded. With --all, '/' separates two boards, and only the 64 KB one contradicts the table,
  // so one violation is counted.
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
           Case{"probe --simulate=flash-kb=64,latency-ms=0 --config " + wrongTable, 13,
                "the simulated board found 1 protocol violation: request 6: SendApromSize tells "
                "131072 bytes (the flash has 65536) (the run itself succeeded)"},
           Case{"flash " + image +
                    " --all --simulate=flash-kb=64,latency-ms=0/latency-ms=0 --config " +
                    wrongTable,
                13, "the simulated boards found 1 protocol violation, first: request 6"},
       }) {
    // These checks do not stop the loop, so the arguments are printed to tell which case failed.
    Result r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
  }
}

// PASS rests on the chip's answers and its 16-bit sum, not on reading the
// flash back; what the tool prints must not claim more.
TEST(Cli, PassSaysWhatWasChecked) {
  TempDir dir;
  Result r = RunCli("flash " + Image(dir, "image.bin", 300) + " --simulate=latency-ms=0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("PASS: 300 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("every packet acknowledged with the chip's checksum of it, and the chip's "
                       "16-bit sum of the written range equals the image's"),
            std::string::npos)
      << r.out;
  Result help = RunCli("--help");
  EXPECT_NE(help.out.find("16-bit sum of the written"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("not compared byte"), std::string::npos) << help.out;
}

// The version a test station logs is the project's, whatever else is on the
// command line.
TEST(Cli, VersionIsTheProjects) {
  for (const char* line : {"--version", "flash --version", "--version --json"}) {
    Result r = RunCli(line);
    EXPECT_EQ(r.status, 0) << line;
    // Compared whole, not searched: --json must not change the format, and flash must not ask for
    // an image first.
    EXPECT_EQ(r.out, std::string("halvix-cli ") + kHalvixVersion + "\n") << line;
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
  // The two words are read first, then getline takes the rest of the line with its leading space.
  // Lines with another direction mark are passed over without being counted.
  for (std::string ms, dir2, hex; lines >> ms >> dir2 && std::getline(lines, hex);) {
    if (dir2 == ">") ++out;
    if (dir2 == "<") ++in;
    if (dir2 == ">" || dir2 == "<") {
      // The leading space, then 130 characters of report, the same length in both directions.
      EXPECT_EQ(hex.size(), 1u + 130u) << hex;
    }
  }
  // Connect 6, sync, first packet, 3 continuations, get and set checksum,
  // all answered; then the unanswered goodbye.
  EXPECT_EQ(out, 6 + 7 + 1);
  EXPECT_EQ(in, 6 + 7);
}
