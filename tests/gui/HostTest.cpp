/*
 * Runs a QtDialogHost with scripted logic, taking the test's own thread as the UI thread and
 * starting worker threads that call the host. Work queued for the UI thread runs only while that
 * thread processes events, so a test picks the moment by calling WaitUntil or entering a modal
 * dialog. What a worker saw comes back through captured locals, read after a join or kept in
 * atomics. The sound tests use files in a temporary directory in place of the machine's own card
 * list and server sockets.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "GuiTestSupport.h"
#include "RecordingTrace.h"
#include "platform/qt/HalvixWindow.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/qt/SoundOutput.h"
#include "ui/ControlIds.h"

using namespace halvix;

namespace {

// Looks through the top-level windows, because a dialog is a window of its own even when it has a
// parent. Hidden boxes are passed over, so null means that no box is open, not that none exists.
QMessageBox* VisibleBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { host.SetLogic(&logic); }
  QWidget* control(int id) { return host.Window().Control(id); }

  // Declared before the host, so it is destroyed after it: SetUp hands the host this object's
  // address.
  ScriptedLogic logic;
  QtDialogHost host;
};

TEST_F(HostTest, WorkerUpdatesNeverWaitForTheUiThreadAndShowInOrder) {
  std::string textSeenByWorker;
  QString labelWhenPostedRan;
  std::thread worker([&] {
    for (int i = 0; i <= 100; ++i) host.SetProgress(i);
    host.SetText(ctl::Status, "Connected");
    host.Enable(ctl::Start, false);
    host.SetText(ctl::Status, "Disconnected");
    // Read back while the UI thread is blocked in the join, so the answer has to come from state
    // the setters update at once, not from the label.
    textSeenByWorker = host.GetText(ctl::Status);
    // Posted last, and it reads the label inside the lambda because widgets may be touched only on
    // the UI thread.
    host.PostToUiThread(
        [&] { labelWhenPostedRan = static_cast<QLabel*>(control(ctl::Status))->text(); });
  });
  // The UI thread runs no events here: a setter that waited for it would hang the join.
  worker.join();
  EXPECT_EQ(textSeenByWorker, "Disconnected");
  EXPECT_EQ(host.GetProgress(), 100);
  EXPECT_FALSE(host.IsEnabled(ctl::Start));

  // The captured text turning non-empty is the sign that the posted call ran; the wait is also
  // what runs the queued updates.
  ASSERT_TRUE(WaitUntil([&] { return !labelWhenPostedRan.isEmpty(); }));
  // What the worker posted after its updates runs after they show.
  EXPECT_EQ(labelWhenPostedRan, QStringLiteral("Disconnected"));
  EXPECT_EQ(static_cast<QProgressBar*>(control(ctl::Progress))->value(), 100);
  EXPECT_FALSE(control(ctl::Start)->isEnabled());
}

TEST(SoundOutput, ABeepIsPlayedOnlyWhereASoundServerListensOrACardIsListed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path root = dir.path().toStdString();
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before the path is returned.
  const auto write = [&](const char* name, const char* text) {
    std::ofstream(root / name) << text;
    return root / name;
  };
  const std::filesystem::path noCards = write("none", "--- no soundcards ---\n");
  const std::filesystem::path oneCard =
      write("one",
            " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
            "                      HDA Intel PCH at 0xf7f10000 irq 31\n");
  const std::filesystem::path missing = root / "missing";
  const std::filesystem::path notASocket = write("native", "");
  // The places are, in order, the card list's path, the server socket paths to try, and whether
  // the environment names a server.
  struct Case {
    const char* name;
    SoundPlaces places;
    bool audible;
  };
  const Case cases[] = {
      {"the kernel lists no card", {noCards, {}, false}, false},
      {"no card list at all (no sound in the kernel)", {missing, {}, false}, false},
      {"a card listed", {oneCard, {}, false}, true},
      {"a server named by the environment", {missing, {}, true}, true},
      {"a server's socket path that is a plain file", {noCards, {notASocket}, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanPlaySound(c.places), c.audible) << c.name;
}

// Where nothing can sound, the sound libraries are not asked (they would
// print errors of their own); the trace says why the operator hears nothing.
TEST_F(HostTest, ABeepWithoutSoundOutputIsOneTraceLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RecordingTrace trace;
  host.SetTraceSink(&trace);
  // Nothing creates "cards" in the fresh directory, and neither a socket nor a named server is
  // given, so no source of sound remains.
  host.SetSoundPlaces({std::filesystem::path(dir.path().toStdString()) / "cards", {}, false});
  host.PlayBeep(DialogHost::Beep::Default);
  ASSERT_EQ(trace.Lines().size(), 1u);
  EXPECT_TRUE(trace.Has("No sound output, beep silent"));
  host.PlayBeep(DialogHost::Beep::Error);
  ASSERT_EQ(trace.Lines().size(), 2u);
  EXPECT_TRUE(trace.Has("No sound output, error beep silent"));
  // The trace is a local that dies before the fixture's host, so the host must let go of it first.
  host.SetTraceSink(nullptr);
}

TEST_F(HostTest, WorkerMessageBoxBlocksUntilTheOperatorClosesIt) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    host.MessageBox("Time out////!", "Error");
    returned = true;
  });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = VisibleBox()) != nullptr; }));
  EXPECT_EQ(box->text(), QStringLiteral("Time out////!"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
  EXPECT_EQ(box->parentWidget(), &host.Window());
  // The box is already on screen here, so an unset flag means the worker is still held inside
  // MessageBox.
  EXPECT_FALSE(returned);
  box->button(QMessageBox::Ok)->click();
  // Events keep running until the worker is through; a join straight after the click would stop
  // them.
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
  worker.join();
}

TEST_F(HostTest, ShutdownReleasesAWaitingMessageBoxAndLaterOnesReturnAtOnce) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    host.MessageBox("No APROM file!", "");
    returned = true;
  });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = VisibleBox()) != nullptr; }));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("halvix"));  // no caption given

  // Called with the box still open and no button pressed, so only the shutdown can let the worker
  // go.
  host.Shutdown();
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(WaitUntil([] { return VisibleBox() == nullptr; }));

  std::atomic<bool> laterReturned{false};
  std::thread later([&] {
    host.MessageBox("Fail", "Error");
    laterReturned = true;
  });
  // The join blocks the UI thread, so a MessageBox that still queued a box and waited for it would
  // hang here.
  later.join();  // no event processing needed
  EXPECT_TRUE(laterReturned);
}

TEST_F(HostTest, FileDialogOffersTheFiltersCaseInsensitivelyAndAnswersAFullPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString chosen = dir.filePath(QStringLiteral("board.r18"));
  std::ofstream(chosen.toStdString()) << "x";

  DialogHost::FileDialogRequest request;
  request.filters = {{"R18 Files (*.R18)", "*.R18"}, {"All Files (*.*)", "*.*"}};
  request.defaultExtension = "R18";
  request.initialName = "Ostrel.R18";
  request.initialDir = dir.path().toStdString();

  struct Answer {
    bool accept;
    QStringList filters;
    QString directory;
  };
  for (bool accept : {true, false}) {
    Answer seen{accept, {}, {}};
    int answered = 0;
    // OpenFileDialog does not return until the dialog is answered, so the timer is started before
    // the call and its callback answers from inside the dialog's event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        // The first poll that finds the dialog answers it. Finding it again means the answer did
        // not close it, and rejecting keeps the test from hanging.
        if (answered++ > 0) {
          ADD_FAILURE() << "the dialog stayed open after its answer";
          dialog->reject();
          continue;
        }
        seen.filters = dialog->nameFilters();
        seen.directory = dialog->directory().absolutePath();
        if (accept) {
          // The dialog leaves a name box alone while it has the focus.
          if (QWidget* focus = dialog->focusWidget()) focus->clearFocus();
          dialog->selectFile(chosen);
          // Accepting a name that does not exist would raise a box of its own.
          if (dialog->selectedFiles() == QStringList{chosen}) {
            // QFileDialog makes accept protected while QDialog has it public; the call is virtual,
            // so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
          } else {
            ADD_FAILURE() << dialog->selectedFiles().join(' ').toStdString();
            dialog->reject();
          }
        } else {
          dialog->reject();
        }
      }
    });
    poll.start(10);
    const std::optional<std::string> answer = host.OpenFileDialog(request);
    // "*.R18" gains a lower-case twin, and "*.*" becomes "*", which also matches names without a
    // dot.
    EXPECT_EQ(seen.filters, (QStringList{QStringLiteral("R18 Files (*.R18 *.r18)"),
                                         QStringLiteral("All Files (*)")}));
    EXPECT_EQ(seen.directory, QDir(dir.path()).absolutePath());
    // Cancelling has to give no value at all, which differs from an empty path.
    const std::optional<std::string> expected =
        accept ? std::optional<std::string>(chosen.toStdString()) : std::nullopt;
    EXPECT_EQ(answer, expected);
  }
}

}  // namespace
