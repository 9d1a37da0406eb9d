#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/hidapi/HidapiPort.h"
#include "platform/qt/HalvixDlgLogic.h"
#include "platform/qt/HalvixWindow.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/udev/UdevWatcher.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

// Trace lines on standard error, for looking into a problem at a bench.
class StderrTraceSink final : public TraceSink {
 public:
  void Write(const std::string& line) override {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
};

bool HasDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  // A platform chosen by hand (offscreen, for one) needs no display.
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

// The process: one window on the real HID port and device notifications.
class CHalvixApp {
 public:
  int Run(int argc, char** argv) {
    if (!HasDisplay()) {
      std::fputs(
          "halvix: no display found. Start it on a desktop, or run 'halvix-cli flash "
          "--simulate' to see a programming run in the terminal.\n",
          stderr);
      return 2;
    }
    QApplication app(argc, argv);
    const char* traceSetting = std::getenv("HALVIX_TRACE");
    std::unique_ptr<TraceSink> trace;
    if (traceSetting && std::string(traceSetting) == "1")
      trace = std::make_unique<StderrTraceSink>();
    else
      trace = std::make_unique<NullTraceSink>();

    HidapiPort hid;
    UdevWatcher watcher;
    QtDialogHost host;
    host.SetTraceSink(trace.get());
    QApplication::setWindowIcon(host.Window().windowIcon());
    // Holds two image buffers: on the heap.
    auto dlg = std::make_unique<CHalvixDlg>(host, hid, *trace);
    HalvixDlgLogic logic(*dlg, &watcher, [&] {
      host.WatchDescriptor(watcher.Fd(), [&] { watcher.DispatchPending(); });
    });
    host.SetLogic(&logic);
    dlg->OnInitDialog(QCoreApplication::applicationFilePath().toStdString());
    host.Window().exec();
    // The window is gone: nobody may wait for the operator any more, and the
    // worker ends before the state it works on.
    host.Shutdown();
    dlg->StopWorker();
    host.SetLogic(nullptr);
    return 0;
  }
};

int main(int argc, char** argv) {
  CHalvixApp app;
  return app.Run(argc, argv);
}
