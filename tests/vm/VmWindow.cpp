// The real window program's parts (Qt window, hidapi, udev watcher) on a
// board that halvix-board serves through the kernel: shown with no board,
// the board plugged in, the automatic connect, Open File, Start, PASS. Run
// by scripts/vm-test.sh inside the guest, offscreen.
//   halvix_vm_window BOARD TABLE IMAGE SIMULATOR-OPTIONS
// Exit status 0 when every step went as the operator would see it.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <memory>

#include "platform/hidapi/HidapiPort.h"
#include "platform/qt/HalvixDlgLogic.h"
#include "platform/qt/HalvixWindow.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/udev/UdevWatcher.h"
#include "ports/TraceSink.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

class StderrTrace final : public TraceSink {
 public:
  void Write(const std::string& line) override { std::fprintf(stderr, "  %s", line.c_str()); }
};

int Fail(const char* step, QtDialogHost& host) {
  std::fprintf(stderr, "vm-window: FAIL at %s (status '%s', result '%s')\n", step,
               host.GetText(ctl::Status).c_str(), host.GetText(ctl::Result).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: halvix_vm_window BOARD TABLE IMAGE SIMULATOR-OPTIONS\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString board = QString::fromLocal8Bit(argv[1]);
  const std::string table = argv[2];
  const std::string image = argv[3];

  HidapiPort hid;
  UdevWatcher watcher;
  StderrTrace trace;
  QtDialogHost host;
  auto dlg = std::make_unique<CHalvixDlg>(host, hid, trace);
  HalvixDlgLogic logic(*dlg, &watcher, [&] {
    host.WatchDescriptor(watcher.Fd(), [&] { watcher.DispatchPending(); });
  });
  host.SetLogic(&logic);
  host.SetMessageBoxOverride([](const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "vm-window: message box '%s': %s\n", caption.c_str(), text.c_str());
  });
  host.SetFileDialogOverride(
      [&](const DialogHost::FileDialogRequest&) { return std::optional<std::string>(image); });
  dlg->OnInitDialog(QCoreApplication::applicationFilePath().toStdString());
  dlg->SetConfigPath(table);

  int rc = 0;
  QProcess boardProcess;
  boardProcess.setProcessChannelMode(QProcess::ForwardedChannels);
  {
    HalvixWindow& window = host.Window();
    window.show();
    auto shown = [&](int id) { return host.GetText(id); };
    auto button = [&](int id) { return qobject_cast<QPushButton*>(window.Control(id)); };
    // First show without a board: disconnected, searching.
    QTest::qWait(500);
    if (shown(ctl::Status) != "Disconnected" || dlg->State().connected) {
      rc = Fail("the first show without a board", host);
    } else {
      boardProcess.start(board, {QString::fromLocal8Bit(argv[4])});
      if (!boardProcess.waitForStarted(5000)) rc = Fail("starting halvix-board", host);
    }
    if (rc == 0 &&
        !QTest::qWaitFor([&] { return dlg->State().connected && !dlg->IsBusy(); }, 30000))
      rc = Fail("the automatic connect", host);
    if (rc == 0) {
      QTest::mouseClick(button(ctl::OpenFile), Qt::LeftButton);
      if (!QTest::qWaitFor([&] { return button(ctl::Start)->isEnabled(); }, 5000))
        rc = Fail("Open File", host);
    }
    if (rc == 0) {
      QTest::mouseClick(button(ctl::Start), Qt::LeftButton);
      if (!QTest::qWaitFor([&] { return shown(ctl::Result) == "PASS" && !dlg->IsBusy(); }, 60000))
        rc = Fail("Start", host);
    }
    if (rc == 0) std::fprintf(stderr, "vm-window: PASS shown\n");
    window.hide();
  }
  host.Shutdown();
  dlg->StopWorker();
  host.SetLogic(nullptr);
  if (boardProcess.state() != QProcess::NotRunning) {
    boardProcess.terminate();
    if (!boardProcess.waitForFinished(10000)) boardProcess.kill();
    // The board found every request well formed.
    if (rc == 0 && boardProcess.exitCode() != 0) rc = Fail("halvix-board's verdict", host);
  }
  return rc;
}
