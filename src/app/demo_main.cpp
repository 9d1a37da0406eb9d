/*
 * Starts the window on a simulated board, either for a person with the panel beside it or as an
 * unattended run that ends in a picture. The command line and the display are settled before
 * QApplication exists, then a DemoSession owns board and window. For a picture, ScreenshotRun
 * watches the session from a timer and presses buttons once the window offers them. Its Finish
 * closes the window, which ends session.Exec, and main then returns the run's own code.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "app/DemoSession.h"
#include "platform/qt/HalvixWindow.h"
#include "ui/ControlIds.h"

using namespace halvix;

namespace {

constexpr int kStepPollMs = 20;
constexpr int kScreenshotLimitMs = 60000;

void Usage() {
  std::fputs(
      "usage: halvix-demo [--screenshot FILE]\n"
      "  Shows the window on a simulated board, with a panel to plug the board\n"
      "  in and out and to arm faults. With --screenshot, connects, opens the\n"
      "  sample image, programs it and saves a picture of the window to FILE.\n",
      stderr);
}

// Drives the window as an operator would, one step after the other, and
// saves the window's picture once the run has passed.
class ScreenshotRun {
 public:
  // Must be built before session.Exec: the timers start here but fire once the event loop runs.
  // The sample path is copied into the dialog override, which outlives this constructor.
  ScreenshotRun(DemoSession& session, QString file) : m_session(session), m_file(std::move(file)) {
    const std::string sample = session.SamplePath().string();
    session.Host().SetFileDialogOverride([sample](const DialogHost::FileDialogRequest&) {
      return std::optional<std::string>(sample);
    });
    // A box would wait for an operator who is not there.
    session.Host().SetMessageBoxOverride([this](const std::string& text, const std::string&) {
      std::fprintf(stderr, "halvix-demo: the window raised a box: %s\n", text.c_str());
      Finish(1);
    });
    m_poll.setInterval(kStepPollMs);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Step(); });
    m_poll.start();
    m_limit.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, [this] {
      std::fprintf(stderr, "halvix-demo: no PASS within %d s (status \"%s\", result \"%s\")\n",
                   kScreenshotLimitMs / 1000, Text(ctl::Status).c_str(), Text(ctl::Result).c_str());
      Finish(1);
    });
    m_limit.start(kScreenshotLimitMs);
  }
  int ExitCode() const { return m_exitCode; }

 private:
  std::string Text(int id) { return m_session.Host().GetText(id); }
  void Click(int id) {
    if (auto* button = qobject_cast<QPushButton*>(m_session.Host().Window().Control(id)))
      button->click();
  }

  // One poll tick. A step whose condition does not hold yet returns without advancing, so the same
  // step is tried again 20 ms later; after Finish, step 3 falls to the default.
  void Step() {
    HalvixWindow& window = m_session.Host().Window();
    switch (m_step) {
      case 0:  // connected, with the file controls open
        if (!m_session.Dlg().State().connected || m_session.Dlg().IsBusy() ||
            !window.Control(ctl::OpenFile)->isEnabled())
          return;
        Click(ctl::OpenFile);
        m_step = 1;
        return;
      case 1:  // the image is loaded and Start is offered
        if (!window.Control(ctl::Start)->isEnabled() || Text(ctl::Checksum).empty()) return;
        Click(ctl::Start);
        m_step = 2;
        return;
      case 2: {  // the run is over and shown
        const std::string result = Text(ctl::Result);
        if (result == "Fail") {
          std::fprintf(stderr, "halvix-demo: the run failed\n");
          Finish(1);
          return;
        }
        auto* label = qobject_cast<QLabel*>(window.Control(ctl::Result));
        // The picture comes from the widgets, so the label itself must read PASS too, not just the
        // text the host reports.
        if (result != "PASS" || m_session.Dlg().IsBusy() || label->text() != "PASS") return;
        if (!window.grab().save(m_file)) {
          std::fprintf(stderr, "halvix-demo: cannot write %s\n", qPrintable(m_file));
          Finish(1);
          return;
        }
        Finish(0);
        return;
      }
      default:
        return;
    }
  }

  // The code is stored before reject(), because main reads it as soon as the window's exec()
  // returns.
  void Finish(int code) {
    m_exitCode = code;
    m_step = 3;
    // A box raised during a Click gets here before Step assigns its next m_step, so it is the
    // stopped timer that ends the stepping.
    m_poll.stop();
    m_limit.stop();
    // Escape's way out: the run has closed the link already.
    m_session.Host().Window().reject();
  }

  DemoSession& m_session;
  QString m_file;
  QTimer m_poll;
  QTimer m_limit;
  int m_step = 0;
  // Starts as failure, so a window closed before Finish(0) does not count as a pass.
  int m_exitCode = 1;
};

}  // namespace

int main(int argc, char** argv) {
  QString screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = QString::fromLocal8Bit(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage();
      return 0;
    } else if (argv[i][0] == '-' && std::strcmp(argv[i], "-platform") != 0) {
      // Also reached by --screenshot with no file after it. -platform is let through for
      // QApplication, and its value passes as a word without a dash.
      Usage();
      return 2;
    }
  }
  // Qt picks its platform in the QApplication constructor, so this has to come first. A platform
  // set by hand is kept, and the display check below then passes for a picture run.
  if (!screenshot.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs("halvix-demo: no display found. Start it on a desktop, or use --screenshot FILE.\n",
               stderr);
    return 2;
  }
  QApplication app(argc, argv);

  SimOptions sim;  // a quick board: short erase, 1 ms answers
  sim.eraseMs = 300;
  sim.latencyMs = 1;
  DemoSession session(sim, QCoreApplication::applicationFilePath().toStdString());
  QApplication::setWindowIcon(session.Host().Window().windowIcon());
  if (screenshot.isEmpty()) return session.Exec();

  ScreenshotRun run(session, screenshot);
  // Exec returns 0 however the run went, so its result is dropped in favour of ExitCode.
  session.Exec(false);
  return run.ExitCode();
}
