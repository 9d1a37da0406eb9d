#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <vector>

#include "GuiTestSupport.h"
#include "app/DemoPanel.h"
#include "app/DemoSession.h"
#include "link/IspPacket.h"
#include "platform/qt/HalvixWindow.h"
#include "sim/SimOptions.h"
#include "ui/ControlIds.h"

using namespace halvix;

namespace {

SimOptions QuickBoard() {
  SimOptions options;
  // A short erase and no latency keep the runs quick; the other options stay at their defaults.
  options.eraseMs = 5;
  options.latencyMs = 0;
  return options;
}

std::filesystem::path TestExe() {
  // Qt needs the application object to exist before it can answer this.
  return QCoreApplication::applicationFilePath().toStdString();
}

// The window on a simulated board, shown and connected.
class FlowTest : public ::testing::Test {
 protected:
  // Opening is a method of its own because the close test needs a fresh session for its second
  // case.
  void SetUp() override { Open(); }
  void Open() {
    session = std::make_unique<DemoSession>(QuickBoard(), TestExe());
    // No run here should raise a box; one on the UI thread would stall the test.
    session->Host().SetMessageBoxOverride(
        [](const std::string& text, const std::string&) { ADD_FAILURE() << "box: " << text; });
    session->Show(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // Text alone is not enough: left clicks are dropped while the logic is busy, so a test that
    // clicked too early would lose its click.
    ASSERT_TRUE(WaitUntil([&] { return Shown(ctl::Status) == "Connected" && !Dlg().IsBusy(); }))
        << Shown(ctl::Status).toStdString();
  }
  // The strict board found nothing wrong in what the real window sent.
  void TearDown() override {
    // Null when the test has already stopped and released its session, as the close test does.
    if (!session) return;
    // Stopping first means that violations from the last requests are in the list when it is read.
    session->Stop();
    for (const SimViolation& violation : session->Sim().Violations())
      ADD_FAILURE() << "protocol violation: " << DescribeViolation(violation);
    session.reset();
  }

  HalvixWindow& window() { return session->Host().Window(); }
  CHalvixDlg& Dlg() { return session->Dlg(); }
  QWidget* control(int id) { return window().Control(id); }
  // What the operator sees in a label or box.
  QString Shown(int id) {
    QWidget* w = control(id);
    // The three types are tried in turn; a control of another kind, such as the progress bar or a
    // check box, gives an empty string.
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    return {};
  }

  std::unique_ptr<DemoSession> session;
};

TEST_F(FlowTest, OnlyTheCloseCommandDisconnectsTheBoard) {
  struct Case {
    const char* how;
    std::function<void(HalvixWindow&)> close;
    std::uint32_t disconnects;
  };
  const Case cases[] = {
      {"close box", [](HalvixWindow& w) { w.close(); }, 1},
      {"Escape", [](HalvixWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The first case uses the session from SetUp; the second finds it released and opens a new
    // one, so its Disconnect count starts from zero.
    if (!session) Open();
    c.close(window());
    EXPECT_FALSE(window().isVisible());
    // Counted after Stop, so a Disconnect sent while the session winds down is included.
    session->Stop();
    EXPECT_EQ(session->Sim().CountOf(IspCommand::Disconnect), c.disconnects);
    session.reset();
  }
}

TEST_F(FlowTest, ConnectOpenFileStartEndsInPass) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<std::uint8_t> image(5000);
  // The values run 3, 10, 17 and wrap at 256: index 36 gives 255 and index 37 gives 6. They repeat
  // only after 256 bytes, so a block written a few bytes off does not match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string file = dir.filePath(QStringLiteral("board.r18")).toStdString();
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the window reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  std::optional<DialogHost::FileDialogRequest> asked;
  // Answers in place of the dialog and keeps the request, which shows both that the click asked
  // for a file and what it asked for.
  session->Host().SetFileDialogOverride([&](const DialogHost::FileDialogRequest& request) {
    asked = request;
    return std::optional<std::string>(file);
  });

  QTest::mouseClick(control(ctl::OpenFile), Qt::LeftButton);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->defaultExtension, "R18");
  EXPECT_EQ(Shown(ctl::FileName).toStdString(), file);
  EXPECT_EQ(Shown(ctl::FileSize), QStringLiteral("5000 Bytes"));
  // Start becomes usable some time after the file is chosen; clicking a disabled button would do
  // nothing.
  ASSERT_TRUE(WaitUntil([&] { return control(ctl::Start)->isEnabled(); }));

  QTest::mouseClick(control(ctl::Start), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return Shown(ctl::Result) == "PASS" && !Dlg().IsBusy(); }))
      << Shown(ctl::Result).toStdString();
  EXPECT_TRUE(ShowsColour(control(ctl::Result), QColor(73, 200, 73)));
  EXPECT_EQ(static_cast<QProgressBar*>(control(ctl::Progress))->value(), 100);
  // The board is released after a PASS with no further click, and the button then offers to
  // connect again.
  EXPECT_TRUE(WaitUntil([&] { return Shown(ctl::Status) == "Disconnected"; }));
  EXPECT_EQ(Shown(ctl::Connect), QStringLiteral("Connect"));
  const std::vector<std::uint8_t> flash = session->Sim().Flash();
  ASSERT_GE(flash.size(), image.size());
  // Only the first 5000 bytes are compared, because the simulated flash may be larger than the
  // image.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(WaitUntil([&] { return window().cursor().shape() != Qt::WaitCursor; }));
}

// Space and Return on the focused Start while a transfer runs: the mouse is
// held back then, the keyboard is not. Both reach the handler a click
// reaches and are refused there, even with the image file deleted meanwhile
// (no "No APROM file!" box, which the fixture would fail on), and the PASS
// ends disconnected after the goodbye.
TEST_F(FlowTest, StartByKeyboardWhileBusyIsRefusedAndThePassEndsDisconnected) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<std::uint8_t> image(0x20000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::string file = dir.filePath(QStringLiteral("board.r18")).toStdString();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  session->Host().SetFileDialogOverride(
      [&](const DialogHost::FileDialogRequest&) { return std::optional<std::string>(file); });
  QTest::mouseClick(control(ctl::OpenFile), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return control(ctl::Start)->isEnabled(); }));

  QWidget* start = control(ctl::Start);
  QTest::mouseClick(start, Qt::LeftButton);
  // No event has been handled since the click, so the transfer still runs.
  ASSERT_TRUE(Dlg().IsBusy());
  std::filesystem::remove(file);
  QTest::keyClick(start, Qt::Key_Space);
  QTest::keyClick(start, Qt::Key_Return);
  ASSERT_TRUE(Dlg().IsBusy());

  ASSERT_TRUE(WaitUntil([&] { return !Dlg().IsBusy(); }));
  EXPECT_EQ(Shown(ctl::Result), QStringLiteral("PASS"));
  EXPECT_TRUE(WaitUntil([&] { return Shown(ctl::Status) == "Disconnected"; }))
      << Shown(ctl::Status).toStdString();
  EXPECT_EQ(Shown(ctl::Connect), QStringLiteral("Connect"));
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(static_cast<QProgressBar*>(control(ctl::Progress))->value(), 100);
  EXPECT_EQ(session->Sim().CountOf(IspCommand::Disconnect), 1u);
  EXPECT_EQ(session->Sim().CountOf(IspCommand::UpdateAprom), 1u);
  const std::vector<std::uint8_t> flash = session->Sim().Flash();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(FirstShow, WithoutABoardTheWindowComesUpDisconnectedAndKeepsSearching) {
  DemoSession session(QuickBoard(), TestExe());
  // Unplugged before Show, so the first search finds nothing. The fixture cannot be used here
  // because its Open insists on "Connected".
  session.Sim().Unplug();
  session.Show(false);
  HalvixWindow& window = session.Host().Window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* status = qobject_cast<QLabel*>(window.Control(ctl::Status));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return status->text() == "Disconnected"; }));
  EXPECT_TRUE(ShowsColour(status, QColor(255, 0, 0)));
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Start, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck, ctl::Connect})
    EXPECT_FALSE(window.Control(id)->isEnabled()) << id;
  // The file name box shows the program's folder until an image is chosen.
  EXPECT_TRUE(qobject_cast<QLineEdit*>(window.Control(ctl::FileName))->text().endsWith('/'));
  session.Sim().Plug();
  // No control is clicked between Plug and this wait, so reaching "Connected" proves that the
  // search went on by itself.
  EXPECT_TRUE(WaitUntil([&] { return status->text() == "Connected" && !session.Dlg().IsBusy(); }));
  window.close();
  session.Stop();
}

TEST_F(FlowTest, PanelPullsTheBoardOutAndPlugsItBackIn) {
  DemoPanel& panel = session->Panel();
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QTest::mouseClick(panel.PullOutButton(), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return Shown(ctl::Status) == "Disconnected"; }))
      << Shown(ctl::Status).toStdString();
  EXPECT_FALSE(control(ctl::OpenFile)->isEnabled());
  QTest::mouseClick(panel.PlugInButton(), Qt::LeftButton);
  // Waits for idle as well as for the text, because the check on the next lines needs the controls
  // enabled again.
  EXPECT_TRUE(WaitUntil([&] { return Shown(ctl::Status) == "Connected" && !Dlg().IsBusy(); }))
      << Shown(ctl::Status).toStdString();
  EXPECT_TRUE(control(ctl::OpenFile)->isEnabled());
}

// Every fault the simulator can inject can be armed from the panel: a fault
// missing there cannot be tried by hand at all.
TEST(DemoPanel, OffersEveryFaultOfTheSimulator) {
  SimHidPort sim(QuickBoard());
  DemoPanel panel(sim, nullptr);
  QComboBox* chooser = panel.FaultChooser();
  QStringList offered;
  for (int i = 0; i < chooser->count(); ++i) offered << chooser->itemText(i);
  // Fixed spellings here, the simulator's own list in the second loop: the first notices a renamed
  // fault, the second one that was added without reaching the panel.
  for (const char* name :
       {"silent", "short", "badsum", "stale", "late", "unplug", "stall", "corrupt", "hang"}) {
    SimFault::Kind kind;
    ASSERT_TRUE(ParseFaultKind(name, kind)) << name;
    EXPECT_TRUE(offered.contains(QString::fromLatin1(name))) << name;
  }
  for (SimFault::Kind kind : FaultKinds())
    EXPECT_TRUE(offered.contains(QString::fromLatin1(FaultKindName(kind)))) << FaultKindName(kind);
}

// The panel's restart box makes the board leave after Disconnect and come
// back, and the panel names what the board found wrong in the requests.
TEST(DemoPanel, MakesTheBoardRestartAfterDisconnectAndShowsViolations) {
  SimHidPort sim(QuickBoard());
  DemoPanel panel(sim, nullptr);
  EXPECT_EQ(panel.ViolationsLabel()->text(), "No protocol violation");
  panel.ResetsOnDisconnect()->setChecked(true);
  auto device = sim.Open(sim.BoardPath());
  HidReport request{};
  BuildRequest(request, GetVersion, 1);  // no SyncPackno first
  // The write is accepted although the request breaks the protocol; the board records the
  // violation instead of failing the transfer.
  ASSERT_EQ(device->Write(request.data(), request.size(), 1000).status, HidIo::Status::Done);
  BuildRequest(request, Disconnect, 3);
  ASSERT_EQ(device->Write(request.data(), request.size(), 1000).status, HidIo::Status::Done);
  // The board is already gone when the write returns, with no events processed in between, so this
  // can be checked without waiting.
  EXPECT_FALSE(sim.Plugged());
  EXPECT_TRUE(QTest::qWaitFor([&] { return sim.Plugged(); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // The count stays at 1, so the Disconnect that followed added no violation of its own.
        return panel.ViolationsLabel()->text() ==
               "Protocol violations: 1, last: request 1: GetVersion before SyncPackno";
      },
      5000))
      << panel.ViolationsLabel()->text().toStdString();
}

// The demo connects to its simulated chip with the simulated chip's own
// table, whatever the config.ini beside the program says about that ID.
TEST(DemoSettings, TheSimulatedChipConnectsWithItsOwnTable) {
  SimOptions board = QuickBoard();
  board.deviceId = 0x01812ABC;
  board.flashKb = 64;
  QTemporaryDir folder;
  // Contradicts the board on purpose: 128 here against flashKb = 64 above, under the same device
  // ID.
  std::ofstream(folder.filePath(QStringLiteral("config.ini")).toStdString())
      << "[0x01812ABC]\nFLASH_SIZE=128\nRAM_SIZE=16\n";
  // No program of this name is created; the path just makes the temporary folder the one beside
  // the program, where config.ini lies.
  DemoSession session(board, folder.filePath(QStringLiteral("halvix-demo")).toStdString());
  session.Host().SetMessageBoxOverride(
      [](const std::string& text, const std::string&) { ADD_FAILURE() << "box: " << text; });
  session.Show(false);
  ASSERT_TRUE(
      WaitUntil([&] { return session.Dlg().State().connected && !session.Dlg().IsBusy(); }));
  // 65536 comes from the simulated chip's table; had the file won, this would be 131072.
  EXPECT_EQ(session.Dlg().State().flashSize, 64u * 1024);
  session.Host().Window().close();
  session.Stop();
}

}  // namespace
