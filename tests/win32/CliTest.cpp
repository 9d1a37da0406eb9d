// halvix-cli.exe run as a Windows process, the way a test station's script
// runs it: its files, its results and its stop requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/win32/Utf.h"
#include "platform/win32/WinApi.h"
#include "ports/PathText.h"

using namespace halvix;

namespace {

namespace fs = std::filesystem;

// The build names its files by their paths on the build machine; under wine
// those are paths of drive Z:.
fs::path BuildPath(std::string path) {
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  return fs::path(path).make_preferred();
}

std::string Quoted(const std::string& arg) {
  return "\"" + arg + "\"";
}

// A running halvix-cli.exe with stdout and stderr on one pipe, or on
// `console`.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, DWORD flags = 0,
                      HANDLE console = nullptr) {
    std::string line = Quoted(Utf8FromPath(BuildPath(HALVIX_CLI)));
    for (const std::string& arg : args) line += " " + Quoted(arg);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&m_read, &write, &inherit, 0)) return;
    SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = console ? console : write;
    start.hStdError = console ? console : write;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = Widen(line);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                       &start, &process)) {
      m_process = process.hProcess;
      m_id = process.dwProcessId;
      CloseHandle(process.hThread);
    }
    CloseHandle(write);
  }
  ~CliProcess() {
    if (m_process != nullptr) {
      TerminateProcess(m_process, 1);
      CloseHandle(m_process);
    }
    if (m_read != nullptr) CloseHandle(m_read);
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Started() const { return m_process != nullptr; }
  DWORD Id() const { return m_id; }

  bool ReadUntil(const std::string& text) {
    while (m_out.find(text) == std::string::npos)
      if (!ReadSome()) return false;
    return true;
  }
  // Everything it prints, then its exit code.
  DWORD Finish() {
    while (ReadSome()) {
    }
    WaitForSingleObject(m_process, 60000);
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return code;
  }
  const std::string& Output() const { return m_out; }

 private:
  bool ReadSome() {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(m_read, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
    m_out.append(buffer, got);
    return true;
  }

  HANDLE m_read = nullptr;
  HANDLE m_process = nullptr;
  DWORD m_id = 0;
  std::string m_out;
};

std::string SampleImage(const TempDir& dir) {
  const fs::path image = dir.Path() / "blinky.bin";
  fs::copy_file(BuildPath(HALVIX_SAMPLE_IMAGE), image);
  return Utf8FromPath(image);
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Cli, FlashesASimulatedBoardToPassAndKeepsItsRecords) {
  TempDir dir;
  const std::string image = SampleImage(dir);
  const fs::path log = dir.Path() / "runs.jsonl";
  const fs::path capture = dir.Path() / "capture.txt";
  CliProcess cli({"flash", "--simulate", image, "--log", Utf8FromPath(log), "--capture",
                  Utf8FromPath(capture)});
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Finish(), 0u) << cli.Output();
  EXPECT_NE(cli.Output().find("PASS: 6144 bytes"), std::string::npos) << cli.Output();
  // One line per run, ended as on every other system: the log is read by
  // scripts, not by Notepad.
  const std::string line = Contents(log);
  EXPECT_NE(line.find("\"outcome\": \"pass\""), std::string::npos) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_NE(Contents(capture).find("open /dev/hidraw-sim0"), std::string::npos);
  // The files made to try the folders are gone.
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{"blinky.bin", "capture.txt", "runs.jsonl"}));
}

// Names outside the code page reach the program whole: the image is read,
// and the run log is written, under the names given.
TEST(Cli, TakesFileNamesBeyondTheCodePage) {
  TempDir dir;
  const fs::path folder = dir.Path() / PathFromUtf8("Папка é");
  fs::create_directories(folder);
  const fs::path image = folder / PathFromUtf8("Жук.bin");
  fs::copy_file(BuildPath(HALVIX_SAMPLE_IMAGE), image);
  const fs::path log = folder / PathFromUtf8("журнал.jsonl");
  CliProcess cli({"flash", "--simulate", Utf8FromPath(image), "--log", Utf8FromPath(log)});
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Finish(), 0u) << cli.Output();
  EXPECT_NE(Contents(log).find("Жук.bin"), std::string::npos) << Contents(log);
}

// The same file by another spelling of its name is still the image.
TEST(Cli, RefusesAnOutputThatIsTheImage) {
  TempDir dir;
  const std::string image = SampleImage(dir);
  const std::string before = Contents(PathFromUtf8(image));
  std::string otherName = image;
  for (char& c : otherName)
    if (c == '\\') c = '/';
  CliProcess cli({"flash", "--simulate", image, "--capture", otherName});
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Finish(), 2u) << cli.Output();
  EXPECT_NE(cli.Output().find("which this run reads"), std::string::npos) << cli.Output();
  EXPECT_EQ(Contents(PathFromUtf8(image)), before);
}

// A console the test shares with halvix-cli.exe, as a station's script
// shares its own: the program's standard output and error are the console,
// whose code page and output mode are the test's to set and read.
class SharedConsole {
 public:
  SharedConsole() {
    m_out = OpenOutput();
    if (m_out != INVALID_HANDLE_VALUE) return;
    // Under wine a test run from a pipe may hang on a console that is none:
    // it gets one of its own, its standard handles kept as they were.
    for (DWORD which : kStandardHandles) m_saved.push_back(GetStdHandle(which));
    FreeConsole();
    m_made = AllocConsole() != FALSE;
    m_out = OpenOutput();
  }
  ~SharedConsole() {
    if (m_out != INVALID_HANDLE_VALUE) CloseHandle(m_out);
    if (!m_made) return;
    FreeConsole();
    for (std::size_t i = 0; i < m_saved.size(); ++i) SetStdHandle(kStandardHandles[i], m_saved[i]);
  }
  SharedConsole(const SharedConsole&) = delete;
  SharedConsole& operator=(const SharedConsole&) = delete;

  HANDLE Output() const { return m_out; }
  DWORD Mode() const {
    DWORD mode = 0;
    GetConsoleMode(m_out, &mode);
    return mode;
  }

 private:
  static constexpr DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                               STD_ERROR_HANDLE};
  static HANDLE OpenOutput() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
  }

  HANDLE m_out = INVALID_HANDLE_VALUE;
  bool m_made = false;
  std::vector<HANDLE> m_saved;
};

// What the program changes of the console it shares, the output code page
// and the output mode, is given back on its way out, after a result and
// after an error. (Wine delivers no console control event to another
// process, so the request that ends it at once is not driven here.)
TEST(Cli, GivesTheConsoleBackAsItFoundIt) {
  SharedConsole console;
  ASSERT_NE(console.Output(), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetConsoleOutputCP(437));
  const DWORD mode = console.Mode() & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING};
  ASSERT_TRUE(SetConsoleMode(console.Output(), mode));
  TempDir dir;
  const std::string image = SampleImage(dir);
  const auto expectGivenBack = [&](const char* way) {
    EXPECT_EQ(GetConsoleOutputCP(), 437u) << way;
    EXPECT_EQ(console.Mode(), mode) << way;
    SetConsoleOutputCP(437);
    SetConsoleMode(console.Output(), mode);
  };
  {
    CliProcess cli({"flash", "--simulate", image}, 0, console.Output());
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Finish(), 0u);
    expectGivenBack("a PASS");
  }
  {
    CliProcess cli({"flash", "--simulate", Utf8FromPath(dir.Path() / "none.bin")}, 0,
                   console.Output());
    ASSERT_TRUE(cli.Started());
    EXPECT_NE(cli.Finish(), 0u);
    expectGivenBack("an image that is not there");
  }
}

// The hidden top-level window through which a running halvix-cli.exe hears
// of log-off and shutdown, found by its class among its process's windows.
HWND SessionWindow(DWORD process) {
  struct Search {
    DWORD process;
    HWND found = nullptr;
  } search{process};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = L"";
        GetClassNameW(window, name, 64);
        if (owner != s->process || std::wstring(name) != L"HalvixCliSession") return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Log-off and shutdown reach a test station as a stop request that calls
// the board in progress off at once: it gets Disconnect and its record is
// written before the window lets the session end, as the process may be
// ended the moment it does.
TEST(Cli, TheEndOfTheSessionStopsAStationCleanlyBeforeItIsLetGo) {
  TempDir dir;
  const std::string image = SampleImage(dir);
  const fs::path log = dir.Path() / "runs.jsonl";
  CliProcess cli(
      {"flash", "--watch", "--simulate=erase-ms=20000", image, "--log", Utf8FromPath(log)});
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntil("[9-1] erasing")) << cli.Output();
  HWND window = SessionWindow(cli.Id());
  ASSERT_NE(window, nullptr) << "no session window";
  EXPECT_FALSE(IsWindowVisible(window));
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, 5000, &answer));
  EXPECT_TRUE(answer) << "the station must not keep the session from ending";
  ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                  10000, &answer));
  // From here on the system may end the process at any moment: the record
  // is there already.
  const std::string record = Contents(log);
  EXPECT_NE(record.find("\"failure\": \"cancelled\""), std::string::npos) << record;
  EXPECT_EQ(cli.Finish(), 12u) << cli.Output();
  // Before or after the erase request went out, as it happens.
  EXPECT_NE(cli.Output().find("cancelled by log-off or shutdown"), std::string::npos)
      << cli.Output();
  EXPECT_NE(cli.Output().find("Disconnect was sent"), std::string::npos) << cli.Output();
}

// A place no file can be made in, as a function of the test's folder and
// its image.
struct UnwritableCase {
  const char* what;  // also the case's name
  std::string (*place)(const fs::path& dir, const std::string& image);
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
  *out << c.what;
}

class UnwritableOutput : public testing::TestWithParam<UnwritableCase> {};

// Every output's folder is tried before a board is touched: a record or a
// capture that could not be kept must not come after the flash.
TEST_P(UnwritableOutput, IsRefusedBeforeAnythingIsFlashed) {
  TempDir dir;
  const std::string image = SampleImage(dir);
  const std::string folder = GetParam().place(dir.Path(), image);
  for (const char* option : {"--log", "--capture"}) {
    const std::string output = folder + "\\out.txt";
    CliProcess cli({"flash", "--simulate", image, option, output});
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Finish(), 11u) << option << "\n" << cli.Output();
    EXPECT_NE(cli.Output().find("cannot write " + output), std::string::npos) << cli.Output();
    EXPECT_NE(cli.Output().find("nothing was written to any board"), std::string::npos)
        << cli.Output();
    EXPECT_EQ(cli.Output().find("PASS"), std::string::npos) << cli.Output();
  }
  CliProcess info({"info", image, "--out", folder + "\\out.bin"});
  ASSERT_TRUE(info.Started());
  EXPECT_EQ(info.Finish(), 11u) << info.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnwritableOutput,
    testing::Values(
        // Not a folder at all: the image file itself.
        UnwritableCase{"FolderThatIsAFile",
                       [](const fs::path&, const std::string& image) { return image; }},
        // Under wine, a folder of the Unix file system that no one, not even
        // root, may make files in; on Windows a folder that is not there.
        UnwritableCase{
            "FolderNobodyMayWrite",
            [](const fs::path&, const std::string&) { return std::string("Z:\\proc"); }}),
    [](const testing::TestParamInfo<UnwritableCase>& p) { return std::string(p.param.what); });

}  // namespace
