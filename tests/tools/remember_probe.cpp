// The window's core as an installed program runs it (config.ini located from
// this executable's own folder and the user's environment), on a simulated
// board, so that a test can run it as a plain user from an installation.
// Usage: halvix_remember_probe [IMAGE]
//   Connects and prints "remembered: PATH" (the image the connection took
//   from the settings); with IMAGE, then chooses it as Open File does.
//   Every message box is printed. Exit 0 once connected.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/headless/HeadlessDialogHost.h"
#include "ports/TraceSink.h"
#include "sim/SimHidPort.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [IMAGE]\n", argv[0]);
    return 2;
  }
  SimOptions sim;
  sim.eraseMs = 1;
  sim.latencyMs = 0;
  SimHidPort port(sim);
  HeadlessDialogHost host;
  NullTraceSink trace;
  auto dlg = std::make_unique<CHalvixDlg>(host, port, trace);
  dlg->OnInitDialog(std::filesystem::read_symlink("/proc/self/exe"));
  dlg->OnFirstShow(nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(dlg->State().connected && !dlg->State().busy) &&
         std::chrono::steady_clock::now() < deadline) {
    // This thread is the window's UI thread: it shows what the worker reports.
    host.RunPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool connected = dlg->State().connected;
  if (connected) {
    std::printf("remembered: %s\n",
                dlg->State().images.aprom.size != 0 ? dlg->State().apromPath.c_str() : "");
    if (argc == 2) {
      host.SetFileDialogAnswer(argv[1]);
      dlg->OnOpenFile();
    }
  }
  for (const auto& box : host.Boxes())
    std::printf("box: %s: %s\n", box.caption.c_str(), box.text.c_str());
  dlg->DisconnectDevice();
  dlg->StopWorker();
  return connected ? 0 : 1;
}
