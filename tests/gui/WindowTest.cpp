/*
 * Checks the window that the host builds: its layout, drawing, focus, cursors and the events it
 * passes to the logic. A test sets the scripted logic's answers, drives the host or sends
 * simulated input, then reads the widgets, their rendered pixels or what the logic recorded. Tests
 * that depend on focus, activation or the position on screen show the window and wait until it is
 * exposed, while the drawing tests grab widgets that were never shown. Updates made through the
 * host may reach the widgets only once events run, so some checks wait for them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "GuiTestSupport.h"
#include "PictureChecks.h"
#include "platform/qt/HalvixWindow.h"
#include "platform/qt/QtDialogHost.h"
#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"

using namespace halvix;

namespace {

// The two colours differ by 182 in the red channel alone (255 against 73), far more than the
// tolerance of 24 in ShowsColour, so one is not taken for the other.
const QColor kRed(255, 0, 0);
const QColor kGreen(73, 200, 73);

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { host.SetLogic(&logic); }
  // Runs even when a test stopped early at a failed ASSERT, so the window is not torn down while
  // still busy and showing the wait cursor.
  void TearDown() override {
    logic.busy = false;
    window().RefreshCursor();
  }
  HalvixWindow& window() { return host.Window(); }
  QWidget* control(int id) { return window().Control(id); }

  ScriptedLogic logic;
  QtDialogHost host;
};

TEST_F(WindowTest, ControlsFollowTheTemplateInDialogUnits) {
  const DialogTemplate& dialog = MainDialogTemplate();
  const DialogBaseUnits base = window().BaseUnits();
  // The base units come from the dialog font the controls use.
  const QFontMetrics metrics(window().font());
  // The vertical unit must equal the font's line height. The horizontal one is only checked to be
  // positive, as its value depends on the font the machine supplies.
  EXPECT_EQ(base.y, metrics.height());
  EXPECT_GT(base.x, 0);

  EXPECT_EQ(window().windowTitle(), QStringLiteral("Ostrel Quelmir"));
  const QSize client(DluToPixelsX(dialog.width, base), DluToPixelsY(dialog.height, base));
  // Equal minimum and maximum sizes keep the operator from resizing the window, which suits
  // controls placed at fixed positions.
  EXPECT_EQ(window().minimumSize(), client);
  EXPECT_EQ(window().maximumSize(), client);
  EXPECT_TRUE(window().windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window().windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window().windowIcon().availableSizes().size(), 5u);
  // The banner fills the top-left 300 x 100 pixels.
  const QImage banner(QStringLiteral(":/banner.png"));
  ASSERT_EQ(banner.size(), QSize(300, 100));
  const QImage shown = window().grab().toImage();
  // Pixels near two opposite corners and in the middle are compared exactly, so a banner that is
  // shifted or scaled is likely to be noticed.
  for (const QPoint p : {QPoint(2, 2), QPoint(150, 50), QPoint(280, 97)})
    EXPECT_EQ(shown.pixelColor(p).rgb(), banner.pixelColor(p).rgb()) << p.x() << "," << p.y();

  // Template entries and widgets are paired by index below, so a differing count has to end the
  // test before the loop.
  ASSERT_EQ(window().Controls().size(), dialog.controls.size());
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    const ControlTemplate& c = dialog.controls[i];
    QWidget* w = window().Controls()[i];
    SCOPED_TRACE(c.text);
    // Entries with the id -1 are not looked up by id; they are tied to their widget by position
    // alone.
    if (c.id != -1) {
      EXPECT_EQ(control(c.id), w);
    }
    // Position and size are converted separately, so a control's width is its own converted width
    // and not the distance between two converted edges.
    EXPECT_EQ(w->geometry(), QRect(DluToPixelsX(c.x, base), DluToPixelsY(c.y, base),
                                   DluToPixelsX(c.width, base), DluToPixelsY(c.height, base)));
    // Checked in both directions: a control without the tab stop flag must refuse the focus
    // altogether, from a click as well.
    EXPECT_EQ(w->focusPolicy() != Qt::NoFocus, c.Has(kTabStop));
    const bool statusFont = c.Has(kStatusFont);
    // Controls with the status font have a line height of 25 pixels whatever the dialog font is;
    // the others share the font that gave the base units.
    EXPECT_EQ(QFontMetrics(w->font()).height(), statusFont ? 25 : base.y);
    switch (c.kind) {
      case ControlKind::DefaultButton:
      case ControlKind::Button:
        // The next line dereferences the cast's result, so a wrong widget type has to end the test
        // here. Both button kinds use one class and differ only in being the default.
        ASSERT_NE(qobject_cast<QPushButton*>(w), nullptr);
        EXPECT_EQ(qobject_cast<QPushButton*>(w)->isDefault(), c.kind == ControlKind::DefaultButton);
        break;
      case ControlKind::Progress:
        EXPECT_NE(qobject_cast<QProgressBar*>(w), nullptr);
        break;
      case ControlKind::GroupBox:
        EXPECT_NE(qobject_cast<QGroupBox*>(w), nullptr);
        break;
      case ControlKind::EditReadOnly:
        ASSERT_NE(qobject_cast<QLineEdit*>(w), nullptr);
        EXPECT_TRUE(qobject_cast<QLineEdit*>(w)->isReadOnly());
        break;
      case ControlKind::Static:
        EXPECT_NE(qobject_cast<QLabel*>(w), nullptr);
        break;
      case ControlKind::CheckBox:
        EXPECT_NE(qobject_cast<QCheckBox*>(w), nullptr);
        break;
    }
  }
}

TEST_F(WindowTest, TabOrderAndHitTestingFollowTheTemplate) {
  // The expected walk is the template's own order with the controls lacking a tab stop left out.
  std::vector<QWidget*> tabStops;
  for (std::size_t i = 0; i < MainDialogTemplate().controls.size(); ++i)
    if (MainDialogTemplate().controls[i].Has(kTabStop)) tabStops.push_back(window().Controls()[i]);
  ASSERT_FALSE(tabStops.empty());
  // The first tab stop has the focus when the window opens; Tab walks the rest.
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  // Only the active window has a focus widget; without this the walk below could start from null.
  QApplication::setActiveWindow(&window());
  // The walk begins with the widget already focused, so n tab stops take n - 1 presses of Tab.
  // Each press goes to whichever widget has the focus by then.
  std::vector<QWidget*> walked{QApplication::focusWidget()};
  for (std::size_t i = 1; i < tabStops.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(walked, tabStops);
  window().hide();

  // Group boxes drawn around controls must not swallow their clicks.
  for (int id : {ctl::Connect, ctl::Start, ctl::OpenFile, ctl::SaveCheck, ctl::FileName}) {
    QWidget* w = control(id);
    // childAt returns the innermost widget at the point, which may be a part inside the control,
    // so a descendant counts as a hit too.
    QWidget* hit = window().childAt(w->geometry().center());
    EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << id;
  }
}

// As on the desktop's dialogs: the frame's top edge runs through the caption,
// whatever the toolkit's style would do with a caption.
TEST_F(WindowTest, GroupCaptionsSitOnTheirFrames) {
  int groups = 0;
  for (QWidget* w : window().Controls())
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
      // The group is grabbed on its own, so the picture starts at the group's corner and the box
      // is its rect, not its geometry within the window.
      ExpectCaptionOnFrame(group->grab().toImage().convertToFormat(QImage::Format_RGB32), *group,
                           group->rect());
      ++groups;
    }
  // An exact count, so the test cannot pass because the loop found no group boxes to check.
  EXPECT_EQ(groups, 3);
}

// The bar keeps the highlight colour when the link closes after a PASS and
// the bar is disabled.
TEST_F(WindowTest, ProgressBarFillsInTheHighlightColourEnabledOrNot) {
  struct Case {
    const char* name;
    int percent;
    bool enabled;
  };
  const Case cases[] = {
      {"empty", 0, true},
      {"half way", 50, true},
      {"full", 100, true},
      {"full after the link closed", 100, false},
      {"part way, link closed", 30, false},
  };
  auto* bar = qobject_cast<QProgressBar*>(control(ctl::Progress));
  ASSERT_NE(bar, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.SetProgress(c.percent);
    host.Enable(ctl::Progress, c.enabled);
    // Both properties are awaited, as the bar might otherwise be drawn with the new value but the
    // old enabled state.
    ASSERT_TRUE(
        WaitUntil([&] { return bar->value() == c.percent && bar->isEnabled() == c.enabled; }));
    // At 30 percent the check samples the bar at 15 percent of its width, which must be
    // highlighted, and at 65 percent, which must not. At 0 or 100 a single sample in the middle is
    // taken.
    ExpectBarFilledTo(bar->grab().toImage(), *bar, bar->rect(), c.percent);
  }
}

TEST_F(WindowTest, OpensCentredOnItsScreen) {
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  // The available area leaves out panels and docks, and the window's frame includes its title bar,
  // so it is the whole visible window that has to be centred.
  const QRect screen = window().screen()->availableGeometry();
  const QRect frame = window().frameGeometry();
  // One pixel of slack covers integer centres, where an odd leftover pixel falls on one side.
  EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
  window().hide();
}

TEST_F(WindowTest, EnterPressesConnectUnlessAnotherButtonHasTheFocus) {
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  // The file name box is not a button, so Enter there has to go to the default button, Connect.
  control(ctl::FileName)->setFocus();
  QTest::keyClick(control(ctl::FileName), Qt::Key_Return);
  control(ctl::OpenFile)->setFocus();
  QTest::keyClick(control(ctl::OpenFile), Qt::Key_Return);
  // The exact list also shows that each Enter pressed one button, not the focused one and the
  // default one together.
  EXPECT_EQ(logic.clicks, (std::vector<int>{ctl::Connect, ctl::OpenFile}));
  window().hide();
}

TEST_F(WindowTest, StatusLabelsAndFileSizeBoxDrawInTheLogicsColours) {
  struct Case {
    TextColour statusColour;
    TextColour resultColour;
    bool tooBig;
    std::optional<QColor> status;  // nullopt: neither red nor green
    std::optional<QColor> result;
    bool sizeRed;
  };
  // Each label takes its own colour: a red "Fail" never turns "Connected" red,
  // nor a green "PASS" turns "Disconnected" green.
  const Case cases[] = {
      {TextColour::Default, TextColour::Default, false, std::nullopt, std::nullopt, false},
      {TextColour::Red, TextColour::Red, false, kRed, kRed, false},
      {TextColour::Green, TextColour::Red, true, kGreen, kRed, true},
      {TextColour::Red, TextColour::Green, false, kRed, kGreen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.statusColour) << "/" << static_cast<int>(c.resultColour));
    logic.statusColour = c.statusColour;
    logic.resultColour = c.resultColour;
    logic.tooBig = c.tooBig;
    // Setting the texts is enough for the colours to be evaluated again.
    host.SetText(ctl::Status, "Connected");
    host.SetText(ctl::Result, "PASS");
    host.SetText(ctl::FileSize, "131072 Bytes");
    for (auto [id, expected] :
         {std::pair{ctl::Status, c.status}, std::pair{ctl::Result, c.result}}) {
      // An empty optional equals no colour, so for nullopt both comparisons are false and the
      // label must show neither red nor green.
      EXPECT_EQ(ShowsColour(control(id), kRed), expected == kRed) << id;
      EXPECT_EQ(ShowsColour(control(id), kGreen), expected == kGreen) << id;
    }
    EXPECT_EQ(ShowsColour(control(ctl::FileSize), kRed), c.sizeRed);
  }
  // A colour change alone shows the next time the labels paint, and
  // RefreshColours makes them take it at once.
  logic.statusColour = TextColour::Red;
  logic.tooBig = false;
  // Grabbing the widget paints it, and that paint alone has to pick up the new answer; the host
  // has been told nothing.
  EXPECT_TRUE(ShowsColour(control(ctl::Status), kRed));
  EXPECT_FALSE(ShowsColour(control(ctl::FileSize), kRed));
  logic.resultColour = TextColour::Red;
  host.RefreshColours();
  // Reads the palette and not a picture, because grabbing the label would paint it and could hide
  // a RefreshColours that did nothing.
  EXPECT_EQ(control(ctl::Result)->palette().color(QPalette::Active, QPalette::WindowText), kRed);
}

TEST_F(WindowTest, WaitCursorFollowsTheBusyState) {
  QWidget* edit = control(ctl::FileName);
  // Kept from before the busy state, so the test can tell that the edit gets its own cursor back
  // and not merely some normal one.
  const Qt::CursorShape editShape = edit->cursor().shape();
  logic.busy = true;
  host.RefreshCursor();
  EXPECT_EQ(window().cursor().shape(), Qt::WaitCursor);
  // A control with a cursor of its own is covered too.
  EXPECT_EQ(edit->cursor().shape(), Qt::WaitCursor);
  logic.busy = false;
  host.RefreshCursor();
  EXPECT_NE(window().cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(edit->cursor().shape(), editShape);
  // Without being asked, the window notices the change by itself.
  logic.busy = true;
  // RefreshCursor is not called here; running the event loop has to be enough in both directions.
  EXPECT_TRUE(WaitUntil([&] { return window().cursor().shape() == Qt::WaitCursor; }));
  logic.busy = false;
  EXPECT_TRUE(WaitUntil([&] { return window().cursor().shape() != Qt::WaitCursor; }));
}

// The wait cursor is the main window's: a box or the file dialog the
// operator must use meanwhile keeps the normal one.
TEST_F(WindowTest, WaitCursorLeavesBoxesAndDialogsAlone) {
  // Both are children of the main window, so setting a cursor on all of its descendants would
  // reach them as well.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), QStringLiteral("text"),
                  QMessageBox::Ok, &window());
  QFileDialog dialog(&window());
  logic.busy = true;
  host.RefreshCursor();
  // If the main window had no wait cursor, the checks below would pass without proving anything.
  ASSERT_EQ(window().cursor().shape(), Qt::WaitCursor);
  // An override cursor applies to the whole application and would cover the box and the dialog
  // too.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  for (QWidget* other : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&dialog)}) {
    EXPECT_NE(other->cursor().shape(), Qt::WaitCursor);
    for (QWidget* child : other->findChildren<QWidget*>())
      EXPECT_NE(child->cursor().shape(), Qt::WaitCursor) << child->metaObject()->className();
  }
}

// Counts the mouse presses that get past the window's filter to a widget.
class PressCounter : public QObject {
 public:
  // Returning false passes the event on to the widget, so counting does not change the behaviour
  // under test.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) ++presses;
    // Qt delivers a double click as an event type of its own, so it is counted apart from plain
    // presses.
    if (e->type() == QEvent::MouseButtonDblClick) ++doubleClicks;
    return false;
  }
  int presses = 0;
  int doubleClicks = 0;
};

TEST_F(WindowTest, LeftClicksAreDroppedWhileBusyButKeysAndOtherButtonsPass) {
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  QWidget* start = control(ctl::Start);
  PressCounter counter;
  start->installEventFilter(&counter);

  logic.busy = true;
  QTest::mouseClick(start, Qt::LeftButton);
  QTest::mouseClick(control(ctl::SaveCheck), Qt::LeftButton);
  EXPECT_TRUE(logic.clicks.empty());
  EXPECT_FALSE(static_cast<QCheckBox*>(control(ctl::SaveCheck))->isChecked());
  // The press was stopped before it reached the button, not merely ignored by it: the filter on
  // the button never saw it.
  EXPECT_EQ(counter.presses, 0);
  QTest::mouseClick(start, Qt::RightButton);
  EXPECT_EQ(counter.presses, 1);
  // While busy, the double-click event itself still arrives at the button even though left presses
  // do not.
  QTest::mouseDClick(start, Qt::LeftButton);
  EXPECT_EQ(counter.doubleClicks, 1);
  start->setFocus();
  QTest::keyClick(start, Qt::Key_Space);
  // Space presses the focused button without the mouse, and its click is the one entry expected
  // after all the input above.
  EXPECT_EQ(logic.clicks, std::vector<int>{ctl::Start});

  logic.busy = false;
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_EQ(logic.clicks, (std::vector<int>{ctl::Start, ctl::Start}));
  window().hide();
}

TEST_F(WindowTest, CheckBoxClickReachesTheModelBeforeTheLogic) {
  std::vector<bool> seen;
  // Runs inside OnControlClicked, so it reads the model at the very moment of the report. The box
  // starts unchecked, so a model updated too late would give false, true in place of true, false.
  logic.onClick = [&](int id) {
    if (id == ctl::SaveCheck) seen.push_back(host.GetCheck(ctl::SaveCheck));
  };
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  QTest::mouseClick(control(ctl::SaveCheck), Qt::LeftButton);
  QTest::mouseClick(control(ctl::SaveCheck), Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  window().hide();
}

TEST_F(WindowTest, CloseCommandReachesTheLogicButEscapeDoesNot) {
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  EXPECT_EQ(logic.firstShows, 1);
  // Escape dismisses the dialog as rejected, and the window disappears without the logic hearing
  // of a close.
  QTest::keyClick(&window(), Qt::Key_Escape);
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(window().result(), QDialog::Rejected);
  EXPECT_EQ(logic.closes, 0);

  // Shown again because Escape left it hidden; the same window now has to close by the other
  // route.
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  EXPECT_EQ(logic.firstShows, 1);  // once per run
  EXPECT_TRUE(window().close());
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(logic.closes, 1);
}

TEST_F(WindowTest, ActivationByAClickIsToldApartFromOtherActivations) {
  QWidget other;
  other.show();
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  QApplication::setActiveWindow(&other);
  // Showing the two windows may already have reported activations. Clearing the record once the
  // other window is active gives the sequence below a known start.
  logic.activations.clear();

  QApplication::setActiveWindow(&window());  // by the keyboard, say
  QApplication::setActiveWindow(&other);
  // A button held down in the window while it becomes active: a click activated it.
  QWindow* handle = window().windowHandle();
  const QPoint inside = control(ctl::Start)->geometry().center();
  // The press is sent before the activation and released after it, so the button is down at the
  // moment the window becomes active.
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, inside);
  QApplication::setActiveWindow(&window());
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, inside);
  // The first switch to the window gives Active, switching to the other gives Inactive, and the
  // switch with the button held gives ClickActive, with no further reports between them.
  EXPECT_EQ(logic.activations, (std::vector<Activation>{Activation::Active, Activation::Inactive,
                                                        Activation::ClickActive}));
  window().hide();
}

}  // namespace
