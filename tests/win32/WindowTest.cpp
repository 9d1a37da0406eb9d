// The real Windows window, created in this process (under Xvfb when run
// under wine), driven with messages against the simulated board.
#include <gtest/gtest.h>

#include "platform/win32/WinApi.h"
//
#include <commctrl.h>
#include <dbt.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "TempDir.h"
#include "platform/win32/Utf.h"
#include "platform/win32/Win32DialogHost.h"
#include "sim/SimHidPort.h"
#include "sim/SimWatcher.h"
#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

// The tests expect red for "Disconnected" and green for "Connected" and "PASS", matched exactly.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(73, 200, 73);

// Text beyond 511 characters is cut off. The buffer starts empty, so a failed call gives an empty
// string.
std::string WindowText(HWND window) {
  wchar_t text[512] = L"";
  GetWindowTextW(window, text, 512);
  return Narrow(text);
}

// Saves what the screen shows of the window as a 24-bit BMP.
void SaveScreenshot(HWND window, const std::string& file) {
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // The copy is taken from the screen, so whatever covers the window is in the picture too.
  // GetWindowRect gives screen coordinates, which fit this source.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, and DeleteObject
  // below needs the same.
  SelectObject(memory, previous);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height asks for the bottom row first, the usual order in a BMP file.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  // Rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and takes 304.
  const int stride = (width * 3 + 3) / 4 * 4;
  std::string pixels(static_cast<std::size_t>(stride * height), '\0');
  // At 24 bits there is no colour table to fill in, so the bare header is enough behind the cast
  // to BITMAPINFO.
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  // The pixels follow directly after the two headers, 14 + 40 = 54 bytes into the file.
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = static_cast<DWORD>(header.bfOffBits + pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

class Window : public testing::Test {
 protected:
  void SetUp() override {
    SimOptions options;
    options.eraseMs = 200;
    options.latencyMs = 0;
    m_sim = std::make_unique<SimHidPort>(options);
    m_watcher = std::make_unique<SimWatcher>(*m_sim, m_host);
    m_dir.Write("config.ini", SimDeviceTable(options));
    m_image = m_dir.Write("blinky.bin", std::string(5000, '\x5A'));
    m_dlg = std::make_unique<CHalvixDlg>(m_host, *m_sim, m_trace);
    m_host.SetMessageBoxOverride([this](const std::string& text, const std::string&) {
      ADD_FAILURE() << "unexpected box: " << text;
    });
    m_host.SetFileDialogOverride([this](const DialogHost::FileDialogRequest& request) {
      m_request = request;
      return std::optional<std::string>(m_image.string());
    });
    if (!m_host.Create(*m_dlg, m_dir.Path() / "halvix.exe", m_watcher.get()))
      FAIL() << "no window can be made here: run under a display (scripts/test.sh windows)";
  }
  void TearDown() override { m_host.Close(); }

  HWND Control(int id) { return m_host.Control(id); }
  bool Wait(const std::function<bool()>& done, int ms = 20000) { return m_host.Pump(done, ms); }
  // Waits for the label as well as the dialog's state, because the tests go on to read what the
  // window shows.
  bool Connected() {
    return Wait([&] {
      return m_dlg->State().connected && !m_dlg->IsBusy() &&
             WindowText(Control(ctl::Status)) == "Connected";
    });
  }
  // Sent, not posted: the click has been handled by the time this returns, so its effects can be
  // checked on the next line.
  void Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }
  // The text colour the window gives a control when it paints.
  COLORREF PaintColour(int id) {
    HWND control = Control(id);
    HDC dc = GetDC(control);
    // A marker colour no test expects: if the window sets none, this one comes back and the
    // comparison fails.
    SetTextColor(dc, RGB(1, 2, 3));
    SendMessageW(m_host.Window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(control));
    const COLORREF colour = GetTextColor(dc);
    ReleaseDC(control, dc);
    return colour;
  }

  // Members are destroyed from the last to the first, so the dialog and the watcher go before the
  // host and the board they were given.
  TempDir m_dir;
  std::filesystem::path m_image;
  std::unique_ptr<SimHidPort> m_sim;
  NullTraceSink m_trace;
  Win32DialogHost m_host;
  std::unique_ptr<SimWatcher> m_watcher;
  std::unique_ptr<CHalvixDlg> m_dlg;
  // Empty until the dialog asks for a file, which shows whether it asked at all.
  std::optional<DialogHost::FileDialogRequest> m_request;
};

// Every addressed control of dialog 102 sits where the template says, in
// dialog units of the window's own font.
TEST_F(Window, ResourceMatchesTheTemplate) {
  const DialogTemplate& dialog = MainDialogTemplate();
  EXPECT_EQ(WindowText(m_host.Window()), dialog.caption);
  RECT size{0, 0, dialog.width, dialog.height};
  // Turns dialog units into pixels. With left and top at zero, right and bottom come out as the
  // plain width and height.
  MapDialogRect(m_host.Window(), &size);
  RECT client{};
  GetClientRect(m_host.Window(), &client);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  for (const ControlTemplate& c : dialog.controls) {
    // Controls with the id -1 cannot be told apart by id, so they are not looked up.
    if (c.id == -1) continue;
    HWND control = Control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    // Position and size are scaled each on its own, as the dialog manager does.
    RECT expected{c.x, c.y, c.width, c.height};
    MapDialogRect(m_host.Window(), &expected);
    RECT actual{};
    GetWindowRect(control, &actual);
    // Turns screen coordinates into client ones; the rectangle is passed as its two corner points.
    MapWindowPoints(nullptr, m_host.Window(), reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left) << c.id;
    EXPECT_EQ(actual.top, expected.top) << c.id;
    // The right and bottom of the expected rectangle hold a scaled width and height, not edges, so
    // they are compared with differences.
    EXPECT_EQ(actual.right - actual.left, expected.right) << c.id;
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << c.id;
    EXPECT_EQ((GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) != 0, c.Has(kTabStop)) << c.id;
  }
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Control(ctl::Status), WM_GETFONT, 0, 0));
  EXPECT_EQ(font, m_host.StatusFont());
  EXPECT_NE(m_host.Icon(), nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(m_host.Window(), WM_QUERYDRAGICON, 0, 0)),
            m_host.Icon());
}

TEST_F(Window, ConnectsOpensAFileAndFlashesToPass) {
  ASSERT_TRUE(Connected());
  EXPECT_EQ(WindowText(Control(ctl::Connect)), "Disconnect");
  EXPECT_EQ(PaintColour(ctl::Status), kGreen);
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Progress, ctl::SaveCheck})
    EXPECT_TRUE(IsWindowEnabled(Control(id))) << id;

  Click(ctl::OpenFile);
  // Stops the test here if no file was asked for, before the request is read.
  ASSERT_TRUE(m_request);
  EXPECT_EQ(m_request->defaultExtension, "R18");
  EXPECT_EQ(m_request->initialName, "Ostrel.R18");
  ASSERT_TRUE(Wait([&] { return WindowText(Control(ctl::FileSize)) == "5000 Bytes"; }));
  EXPECT_EQ(WindowText(Control(ctl::FileName)), m_image.string());
  EXPECT_TRUE(IsWindowEnabled(Control(ctl::Start)));

  Click(ctl::Start);
  // While the board erases, the window answers every cursor question with
  // the wait cursor.
  ASSERT_TRUE(m_dlg->IsBusy());
  EXPECT_TRUE(SendMessageW(m_host.Window(), WM_SETCURSOR,
                           reinterpret_cast<WPARAM>(Control(ctl::Connect)),
                           MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  // System cursors are shared, so loading the wait cursor again gives the same handle to compare.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  ASSERT_TRUE(Wait([&] { return WindowText(Control(ctl::Result)) == "PASS" && !m_dlg->IsBusy(); }));
  EXPECT_EQ(PaintColour(ctl::Result), kGreen);
  EXPECT_EQ(SendMessageW(Control(ctl::Progress), PBM_GETPOS, 0, 0), 100);
  // The last byte of the 5000-byte image, so the tail of the file was written too.
  EXPECT_EQ(m_sim->Flash()[4999], 0x5A);
  // A good run closes the link.
  ASSERT_TRUE(Wait([&] { return WindowText(Control(ctl::Status)) == "Disconnected"; }));
  EXPECT_EQ(PaintColour(ctl::Status), kRed);
  // With the run over, the window no longer claims the cursor question.
  EXPECT_FALSE(SendMessageW(m_host.Window(), WM_SETCURSOR,
                            reinterpret_cast<WPARAM>(m_host.Window()),
                            MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  // Taken only when the variable is set; its value is the path of the picture.
  if (const char* shot = std::getenv("HALVIX_SCREENSHOT")) SaveScreenshot(m_host.Window(), shot);
}

TEST_F(Window, EscapeEndsWithoutTheGoodbye) {
  ASSERT_TRUE(Connected());
  // Counted after connecting, so that only what the closing adds is compared.
  const auto before = m_sim->CountOf(0xAB);
  // The command a dialog receives when Escape is pressed.
  SendMessageW(m_host.Window(), WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(m_host.Ended());
  // Leaves time for a late goodbye to reach the board, which the count below would then show.
  m_host.Pump({}, 100);
  EXPECT_EQ(m_sim->CountOf(0xAB), before);
}

TEST_F(Window, TheCloseCommandSaysGoodbyeFirst) {
  ASSERT_TRUE(Connected());
  const auto before = m_sim->CountOf(0xAB);
  // The command that the title bar's close button and Alt+F4 send.
  SendMessageW(m_host.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  // The window has to end and exactly one more goodbye has to arrive, both within 5 s.
  ASSERT_TRUE(Wait([&] { return m_host.Ended() && m_sim->CountOf(0xAB) == before + 1; }, 5000));
}

TEST_F(Window, LeftClicksWaitWhileBusyButNotOtherwise) {
  ASSERT_TRUE(Connected());
  // Connected and idle: a click on Connect disconnects.
  m_dlg->SelectImage(m_image.string(), false);
  m_dlg->OnStart();
  // Without a run in progress the click below would not be held back, and the test would prove
  // nothing.
  ASSERT_TRUE(m_dlg->IsBusy());
  HWND connect = Control(ctl::Connect);
  // Posted so that the clicks pass through the message queue; sent ones would go straight to the
  // button's window procedure. The Wait below pumps them while the run is on.
  PostMessageW(connect, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(connect, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  ASSERT_TRUE(Wait([&] { return !m_dlg->IsBusy(); }));
  // The held-back click did not disconnect mid-run: the run ended in PASS.
  EXPECT_EQ(WindowText(Control(ctl::Result)), "PASS");
}

// Space and Return on the focused Start while a transfer runs reach the
// handler a click reaches (through the button and the dialog manager), and
// are refused there: no box about the image deleted meanwhile (the fixture
// fails on any box), and the PASS ends disconnected after the goodbye.
TEST_F(Window, StartByKeyboardWhileBusyIsRefused) {
  ASSERT_TRUE(Connected());
  const auto goodbyes = m_sim->CountOf(0xAB);
  m_dlg->SelectImage(m_image.string(), false);
  HWND start = Control(ctl::Start);
  Click(ctl::Start);
  ASSERT_TRUE(m_dlg->IsBusy());
  std::filesystem::remove(m_image);
  SendMessageW(m_host.Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(start), TRUE);
  ASSERT_EQ(GetFocus(), start);
  // Posted, as the keyboard's messages are, and run through the window's
  // loop ahead of the transfer's end, which the board's erase holds back.
  PostMessageW(start, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(start, WM_KEYUP, VK_SPACE, 0);
  PostMessageW(start, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(start, WM_KEYUP, VK_RETURN, 0);
  ASSERT_TRUE(Wait([&] { return !m_dlg->IsBusy(); }));
  EXPECT_EQ(WindowText(Control(ctl::Result)), "PASS");
  ASSERT_TRUE(Wait([&] { return WindowText(Control(ctl::Status)) == "Disconnected"; }));
  EXPECT_EQ(WindowText(Control(ctl::Connect)), "Connect");
  EXPECT_FALSE(IsWindowEnabled(start));
  EXPECT_EQ(m_sim->CountOf(0xAB), goodbyes + 1);
  EXPECT_EQ(m_sim->CountOf(0xA0), 1u);
}

// The window opens in the middle of its monitor's work area (the screen
// without the task bar).
TEST_F(Window, OpensCentredOnItsMonitor) {
  RECT frame{};
  GetWindowRect(m_host.Window(), &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(
      GetMonitorInfoW(MonitorFromWindow(m_host.Window(), MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_LE(std::abs((frame.left - work.left) - (work.right - frame.right)), 1)
      << frame.left << " " << frame.right << " in " << work.left << " " << work.right;
  EXPECT_LE(std::abs((frame.top - work.top) - (work.bottom - frame.bottom)), 1)
      << frame.top << " " << frame.bottom << " in " << work.top << " " << work.bottom;
}

// The program says in its manifest that it draws for each monitor's scale
// itself (with the system's scale where that is not known), and the system
// took it at its word.
TEST_F(Window, IsAwareOfEachMonitorsScale) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                             SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find(">PerMonitorV2, System</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos) << manifest;
  using GetContextFn = void*(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(void*);
  HMODULE user = GetModuleHandleW(L"user32.dll");
  const auto context = reinterpret_cast<GetContextFn>(
      reinterpret_cast<void*>(GetProcAddress(user, "GetThreadDpiAwarenessContext")));
  const auto awareness = reinterpret_cast<AwarenessFn>(
      reinterpret_cast<void*>(GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
  if (!context || !awareness) GTEST_SKIP() << "this system knows no scale per monitor";
  EXPECT_EQ(awareness(context()), 2);  // DPI_AWARENESS_PER_MONITOR_AWARE
}

// Moved to a monitor of 1.5 times the scale, the window takes the rectangle
// the system suggests, and the status font and the banner grow with it.
TEST_F(Window, FollowsAChangeOfScale) {
  ASSERT_EQ(m_host.Dpi(), 96u) << "the display under test is not at 100 %";
  HWND window = m_host.Window();
  const HFONT before = m_host.StatusFont();
  RECT suggested{40, 30, 40 + 900, 30 + 330};
  SendMessageW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  RECT frame{};
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.top, suggested.top);
  EXPECT_EQ(frame.right, suggested.right);
  EXPECT_EQ(frame.bottom, suggested.bottom);
  const auto labelFont = [&] {
    return reinterpret_cast<HFONT>(SendMessageW(Control(ctl::Status), WM_GETFONT, 0, 0));
  };
  ASSERT_TRUE(Wait([&] { return labelFont() != before; }, 2000));
  EXPECT_EQ(labelFont(), m_host.StatusFont());
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Control(ctl::Result), WM_GETFONT, 0, 0)),
            m_host.StatusFont());
  LOGFONTW font{};
  ASSERT_TRUE(GetObjectW(m_host.StatusFont(), sizeof font, &font));
  EXPECT_EQ(font.lfHeight, 38);  // the 25-pixel cell at 1.5 times
  EXPECT_EQ(m_host.BannerSize().cx, 450);
  EXPECT_EQ(m_host.BannerSize().cy, 150);
}

struct CentreCase {
  const char* what;  // also the case's name
  RECT work;
  int width, height;
  POINT origin;
};

void PrintTo(const CentreCase& c, std::ostream* out) {
  *out << c.what;
}

class CentredOriginTest : public testing::TestWithParam<CentreCase> {};

TEST_P(CentredOriginTest, PlacesTheWindowInTheMiddleOrAtTheTopLeft) {
  const CentreCase& c = GetParam();
  const POINT at = CentredOrigin(c.work, c.width, c.height);
  EXPECT_EQ(at.x, c.origin.x);
  EXPECT_EQ(at.y, c.origin.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentredOriginTest,
    testing::Values(CentreCase{"Fits", {0, 0, 1024, 768}, 600, 300, {212, 234}},
                    CentreCase{"TaskBarAtTheBottom", {0, 0, 1920, 1040}, 600, 300, {660, 370}},
                    // A second monitor left of the first one.
                    CentreCase{
                        "MonitorLeftOfThePrimary", {-1280, 0, 0, 1024}, 600, 300, {-940, 362}},
                    CentreCase{"WiderThanTheArea", {100, 50, 700, 550}, 800, 300, {100, 150}},
                    CentreCase{"TallerThanTheArea", {0, 0, 800, 400}, 600, 500, {100, 0}}),
    [](const testing::TestParamInfo<CentreCase>& p) { return std::string(p.param.what); });

// The window goes before the logic: closing it mid-transfer joins the worker
// and takes the window down, and nothing that comes late (an event of the
// board's, a call posted for the UI thread, a device change) reaches the
// logic, which may then go.
TEST_F(Window, ClosingMidTransferLeavesNothingToReachTheLogic) {
  ASSERT_TRUE(Connected());
  m_dlg->SelectImage(m_image.string(), false);
  Click(ctl::Start);
  ASSERT_TRUE(m_dlg->IsBusy());
  HWND window = m_host.Window();
  HWND panel =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, window, nullptr, nullptr, nullptr);
  ASSERT_NE(panel, nullptr);
  m_host.Close();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(panel)) << "an owned window outlived its owner";
  const auto requests = m_sim->Requests();
  bool ran = false;
  m_host.PostToUiThread([&] { ran = true; });
  m_sim->Unplug();  // the simulated board's watcher posts this to the UI thread
  DEV_BROADCAST_HDR change{sizeof change, DBT_DEVTYP_DEVICEINTERFACE, 0};
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&change));
  m_host.Pump({}, 300);
  EXPECT_FALSE(ran);
  EXPECT_EQ(m_sim->Requests(), requests) << "the worker went on after the close";
  EXPECT_TRUE(m_dlg->State().deviceFound) << "the pull-out reached the logic";
  m_dlg.reset();
  m_sim->Plug();
  m_host.Pump({}, 100);
}

}  // namespace
