#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordingTrace.h"
#include "TempDir.h"
#include "link/CapturingHidPort.h"
#include "platform/headless/HeadlessDialogHost.h"
#include "ports/PathText.h"
#include "sim/SimHidPort.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

namespace halvix {

inline std::vector<std::uint8_t> PatternImage(std::size_t size, unsigned seed = 1) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Time limits short enough for tests, long enough for a loaded machine.
inline LinkTiming FastTiming() {
  LinkTiming t;
  t.writeMs = 400;
  t.readMs = 400;
  t.eraseReadMs = 800;
  t.sliceMs = 5;
  t.searchPauseMs = 5;
  t.idlePauseMs = 1;
  t.detectPauseMs = 1;
  return t;
}

inline constexpr const char* kDeviceTable =
    "[0x01812000]\r\nNAME_STRING=R18-128K\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\n"
    "[0x01812FFF]\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\n"
    "[0x01812100]\r\nFLASH_SIZE=64\r\nRAM_SIZE=8\r\n";

// The window's core with the fake host and a simulated board, on the real
// worker thread. Every report crossing the link is captured, and every
// request the board judged a protocol violation fails the test.
struct WindowRig {
  explicit WindowRig(const std::string& simOptions = "erase-ms=5,latency-ms=0", bool plugged = true,
                     const std::string& config = kDeviceTable) {
    SimOptions options;
    std::string error;
    if (!ParseSimOptions(simOptions, options, error)) throw std::runtime_error(error);
    sim = std::make_unique<SimHidPort>(options, plugged);
    port = std::make_unique<CapturingHidPort>(*sim, capture);
    dlg = std::make_unique<CHalvixDlg>(host, *port, trace);
    dlg->SetTiming(FastTiming());
    dir.Write("config.ini", config);
    dlg->OnInitDialog(dir.Path() / "halvix");
  }
  ~WindowRig() {
    dlg->StopWorker();
    for (const SimViolation& violation : sim->Violations())
      ADD_FAILURE() << "the simulated board found a protocol violation: "
                    << DescribeViolation(violation);
  }

  void Show() { dlg->OnFirstShow(nullptr); }

  // The test's thread is the window's UI thread: runs what the worker has
  // posted to it until `done` holds; false after `seconds`. The bound only
  // ends a test that has already failed, so it is generous: a 128 KB transfer
  // under wine on a loaded machine has taken more than ten seconds.
  bool WaitFor(const std::function<bool()>& done, double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
      host.RunPosted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Runs what the worker has posted so far.
  void Pump() { host.RunPosted(); }
  bool WaitIdle(double seconds = 60) {
    return WaitFor([&] { return !dlg->State().busy; }, seconds);
  }
  // Connected, with the connect sequence's image reloads done.
  bool Connected() {
    return WaitFor([&] {
      auto s = dlg->State();
      return s.connected && !s.busy;
    });
  }
  bool Connect() {
    Show();
    return Connected();
  }
  // Chooses an image through Open File.
  void Choose(const std::filesystem::path& file) {
    host.SetFileDialogAnswer(Utf8FromPath(file));
    dlg->OnOpenFile();
  }
  // Presses Start and waits for the result label to be set.
  std::string Flash() {
    dlg->OnStart();
    WaitFor([&] {
      auto r = host.GetText(ctl::Result);
      return !dlg->State().busy && (r == "PASS" || r == "Fail");
    });
    return host.GetText(ctl::Result);
  }

  // Requests written to the board: (command code, packet number).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Requests() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    std::istringstream lines(capture.str());
    std::string ms, dir2, hex;
    while (lines >> ms >> dir2) {
      std::getline(lines, hex);
      if (dir2 != ">") continue;
      std::string digits;
      for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
      if (digits.size() < 18) continue;
      auto byte = [&](std::size_t i) { return std::stoul(digits.substr(2 * i, 2), nullptr, 16); };
      std::uint32_t code = 0, number = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        code |= static_cast<std::uint32_t>(byte(1 + i)) << (8 * i);
        number |= static_cast<std::uint32_t>(byte(5 + i)) << (8 * i);
      }
      out.emplace_back(code, number);
    }
    return out;
  }

  TempDir dir;
  HeadlessDialogHost host;
  RecordingTrace trace;
  std::ostringstream capture;
  std::unique_ptr<SimHidPort> sim;
  std::unique_ptr<CapturingHidPort> port;
  std::unique_ptr<CHalvixDlg> dlg;
};

}  // namespace halvix
