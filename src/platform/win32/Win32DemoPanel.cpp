/*
 * Runs a modeless dialog beside the main window whose buttons act directly on the simulated board.
 * The window finds its object through GWLP_USERDATA, set at WM_INITDIALOG and cleared at
 * WM_NCDESTROY, so either of the two may go first. A timer rereads the board's state, so the label
 * and buttons also follow changes that did not come from a click here.
 */
#include "platform/win32/Win32DemoPanel.h"

#include <string>

#include "platform/win32/Utf.h"
#include "platform/win32/Win32DialogHost.h"
#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"

namespace halvix {

namespace {

constexpr int kPanel = 200;
constexpr int kPlugIn = 201;
constexpr int kPullOut = 202;
constexpr int kState = 203;
constexpr int kFault = 204;
constexpr int kRequest = 205;
constexpr int kArm = 206;
constexpr int kArmed = 207;
constexpr UINT_PTR kStateTimer = 1;
constexpr UINT kStatePollMs = 200;

}  // namespace

Win32DemoPanel::~Win32DemoPanel() {
  // Destroying the window sends WM_NCDESTROY, which clears m_window; a window that already went
  // with its owner is thus not destroyed twice.
  if (m_window) DestroyWindow(m_window);
}

bool Win32DemoPanel::Create(HWND owner) {
  m_window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kPanel), owner,
                                DialogProc, reinterpret_cast<LPARAM>(this));
  if (!m_window) return false;
  // The window and the panel beside it, centred together on the window's
  // monitor.
  RECT frame{}, panel{};
  GetWindowRect(owner, &frame);
  GetWindowRect(m_window, &panel);
  RECT space{0, 0, 8, 0};  // dialog units: at the window's scale
  MapDialogRect(m_window, &space);
  const int gap = space.right;
  const int width = frame.right - frame.left;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    // Both windows are centred as one block, using the owner's height alone. With a work area 1920
    // wide starting at 0, an owner of 600, a gap of 12 and a panel of 300, the block is 912 wide:
    // the owner goes to x = 504 and the panel to 1116.
    const POINT at = CentredOrigin(monitor.rcWork, width + gap + (panel.right - panel.left),
                                   frame.bottom - frame.top);
    SetWindowPos(owner, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The owner has just moved, so its frame is read again before the panel is placed against it.
    // Without monitor information the owner stays put and the first reading serves.
    GetWindowRect(owner, &frame);
  }
  SetWindowPos(m_window, nullptr, frame.right + gap, frame.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Shown without activation, so that the main window keeps the focus.
  ShowWindow(m_window, SW_SHOWNOACTIVATE);
  return true;
}

INT_PTR CALLBACK Win32DemoPanel::DialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    reinterpret_cast<Win32DemoPanel*>(lParam)->m_window = window;
  }
  // Null for messages that arrive before WM_INITDIALOG; these get FALSE, which leaves them to the
  // dialog manager.
  auto* panel = reinterpret_cast<Win32DemoPanel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY && panel) {
    // Destroyed with the main window, which owns it: the object lives on
    // without a window.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    panel->m_window = nullptr;
    return FALSE;
  }
  return panel ? panel->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR Win32DemoPanel::Handle(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND fault = GetDlgItem(m_window, kFault);
      // "none" must stay the first entry: Arm takes entry 0 as no fault and entry n as
      // FaultKinds()[n - 1].
      SendMessageW(fault, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"none"));
      for (SimFault::Kind kind : FaultKinds()) {
        const std::wstring name = Widen(FaultKindName(kind));
        SendMessageW(fault, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      }
      SendMessageW(fault, CB_SETCURSEL, 0, 0);
      SetDlgItemInt(m_window, kRequest, 1, FALSE);
      // A fault can pull the board out on its own.
      SetTimer(m_window, kStateTimer, kStatePollMs, nullptr);
      RefreshState();
      return FALSE;
    }
    case WM_TIMER:
      RefreshState();
      return TRUE;
    case WM_DESTROY:
      KillTimer(m_window, kStateTimer);
      return FALSE;
    case WM_COMMAND:
      // The fault list and the request field send WM_COMMAND too; their notifications are not
      // handled.
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case kPlugIn:
          // The state is asked again because the buttons can lag behind the board by one timer
          // period.
          if (!m_sim.Plugged()) m_sim.Plug();
          RefreshState();
          return TRUE;
        case kPullOut:
          if (m_sim.Plugged()) m_sim.Unplug();
          RefreshState();
          return TRUE;
        case kArm:
          Arm();
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

void Win32DemoPanel::Arm() {
  const auto choice = SendDlgItemMessageW(m_window, kFault, CB_GETCURSEL, 0, 0);
  // Covers "none" at 0 as well as CB_ERR, which is negative and means nothing is selected; both
  // disarm.
  if (choice <= 0) {
    m_sim.ArmFaults({});
    SetDlgItemTextW(m_window, kArmed, L"No fault armed");
    return;
  }
  SimFault fault;
  fault.kind = FaultKinds()[static_cast<std::size_t>(choice - 1)];
  BOOL ok = FALSE;
  const UINT request = GetDlgItemInt(m_window, kRequest, &ok, FALSE);
  // Requests count from 1. An empty field, text that is not a number, or 0 falls back to the first
  // request, and the label below shows the number really used.
  fault.index = ok && request > 0 ? request : 1;
  m_sim.ArmFaults({fault});
  const std::wstring text = L"Armed: " + Widen(FaultKindName(fault.kind)) + L" at request " +
                            std::to_wstring(fault.index);
  SetDlgItemTextW(m_window, kArmed, text.c_str());
}

// Exactly one of the two buttons is enabled, the one that would change the board's state.
void Win32DemoPanel::RefreshState() {
  const bool plugged = m_sim.Plugged();
  SetDlgItemTextW(m_window, kState, plugged ? L"Board plugged in" : L"Board pulled out");
  EnableWindow(GetDlgItem(m_window, kPlugIn), !plugged);
  EnableWindow(GetDlgItem(m_window, kPullOut), plugged);
}

}  // namespace halvix
