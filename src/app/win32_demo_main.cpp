// halvix-demo.exe: the window on a simulated board, with the board's panel
// beside it.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/win32/WinApi.h"
//
#include <objbase.h>

#include "platform/win32/ProgramFile.h"
#include "platform/win32/Win32DemoPanel.h"
#include "platform/win32/Win32DialogHost.h"
#include "ports/PathText.h"
#include "settings/ProfileFile.h"
#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"
#include "sim/SimWatcher.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

constexpr int kSampleResource = 300;

// A settings folder of the demo's own, removed at the end: the simulated
// chip's device table, whose remembered image is the sample program, so
// that the first connection and the Open File dialog start there.
class DemoFolder {
 public:
  explicit DemoFolder(const SimOptions& sim) {
    std::error_code ec;
    m_path = std::filesystem::temp_directory_path(ec) /
             ("halvix-demo-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(m_path, ec);
    const std::filesystem::path sample = m_path / "blinky.bin";
    if (HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kSampleResource), RT_RCDATA)) {
      const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
      std::ofstream(sample, std::ios::binary)
          .write(bytes, static_cast<std::streamsize>(SizeofResource(nullptr, found)));
    }
    std::ofstream(ConfigPath(), std::ios::binary) << SimDeviceTable(sim);
    profile::WriteString(ConfigPath(), "PATH", "APROM", Utf8FromPath(sample));
  }
  ~DemoFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;
  std::filesystem::path ConfigPath() const { return m_path / "config.ini"; }

 private:
  std::filesystem::path m_path;
};

}  // namespace

int main() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SimOptions sim;  // a quick board: short erase, 1 ms answers
  sim.eraseMs = 300;
  sim.latencyMs = 1;
  DemoFolder folder(sim);
  SimHidPort board(sim);
  NullTraceSink trace;
  Win32DialogHost host;
  SimWatcher watcher(board, host);
  auto dlg = std::make_unique<CHalvixDlg>(host, board, trace);
  dlg->SetConfigPath(folder.ConfigPath());
  Win32DemoPanel panel(board);
  if (host.Create(*dlg, ProgramFile(), &watcher)) {
    panel.Create(host.Window());
    host.Run();
  }
  // The worker ends, then the window (and the panel it owns) goes, before
  // the logic and the board do.
  host.Close();
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
