#include "platform/win32/Win32DialogHost.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/win32/ProgramFile.h"
#include "platform/win32/Utf.h"
#include "platform/win32/Win32DeviceWatcher.h"
#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"
#include "ui/HalvixDlg.h"

namespace halvix {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kApplyStatusFont = WM_APP + 2;
// Windows 8.1 and later; the build targets Windows 7.
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
constexpr UINT kDefaultDpi = 96;
constexpr int kBannerWidth = 300, kBannerHeight = 100;  // at 96 dots per inch
constexpr int kBannerBitmap = 133;
constexpr int kIconGroup = 128;
constexpr int kStatusCellHeight = 25;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(73, 200, 73);

HINSTANCE Module() {
  return GetModuleHandleW(nullptr);
}

// The executable's file name without its extension: the caption of a box
// that brings none of its own, as Windows gives it.
std::wstring ProgramName() {
  return ProgramFile().stem().wstring();
}

// The dots per inch of the monitor the window is on, where the system can
// tell (Windows 10 1607 and later), else the system's own.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi) {
    if (const UINT dpi = getDpi(window); dpi != 0) return dpi;
  }
  HDC dc = GetDC(window);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

int Scaled(int pixelsAt96, UINT dpi) {
  return MulDiv(pixelsAt96, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

// The controls whose text colour the logic chooses; RefreshColours repaints the same three.
bool IsColoured(int id) {
  return id == ctl::Status || id == ctl::Result || id == ctl::FileSize;
}

}  // namespace

POINT CentredOrigin(const RECT& workArea, int width, int height) {
  const auto place = [](LONG low, LONG high, int size) {
    return std::max<LONG>(low, low + (high - low - size) / 2);
  };
  return {place(workArea.left, workArea.right, width),
          place(workArea.top, workArea.bottom, height)};
}

// One filter "Hex" with "*.hex" gives Hex, null, *.hex, null, null. The last null ends the list,
// and without it the dialog would read on past the string.
std::wstring FileDialogFilter(const DialogHost::FileDialogRequest& request) {
  std::wstring filter;
  for (const auto& [label, patterns] : request.filters) {
    filter += Widen(label);
    filter += L'\0';
    filter += Widen(patterns);
    filter += L'\0';
  }
  filter += L'\0';
  return filter;
}

// Seeds the model with the template's texts before a window exists. Controls with id -1 cannot be
// addressed singly and are left out.
Win32DialogHost::Win32DialogHost() : m_uiThread(std::this_thread::get_id()) {
  for (const ControlTemplate& c : MainDialogTemplate().controls)
    if (c.id != -1) SetInitialText(c.id, c.text);
}

Win32DialogHost::~Win32DialogHost() {
  // The logic may be gone already: it is neither stopped nor told.
  m_dlg = nullptr;
  Close();
  if (m_statusFont) DeleteObject(m_statusFont);
  if (m_retiredFont) DeleteObject(m_retiredFont);
  if (m_icon) DestroyIcon(m_icon);
  if (m_smallIcon) DestroyIcon(m_smallIcon);
}

bool Win32DialogHost::Create(CHalvixDlg& dlg, const std::filesystem::path& exePath,
                             DeviceWatcher* watcher) {
  m_uiThread = std::this_thread::get_id();
  m_dlg = &dlg;
  m_watcher = watcher;
  m_exePath = exePath;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  m_icon =
      static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  m_smallIcon = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  // The template is visible: the window shows, and the first show runs,
  // before this returns. The window's handle is kept at its first message,
  // before the worker starts and may post to it.
  return CreateDialogParamW(Module(), MAKEINTRESOURCEW(ctl::Dialog), nullptr, DialogProc,
                            reinterpret_cast<LPARAM>(this)) != nullptr;
}

INT_PTR CALLBACK Win32DialogHost::DialogProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    reinterpret_cast<Win32DialogHost*>(lParam)->m_window = window;
  }
  auto* host = reinterpret_cast<Win32DialogHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The window's last message: nothing after it may reach the host.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return host ? host->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR Win32DialogHost::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
      SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
      RECT client{};
      GetClientRect(m_window, &client);
      m_clientSize = {client.right - client.left, client.bottom - client.top};
      m_ownWatcher = std::make_unique<Win32DeviceWatcher>(m_window);
      if (m_dlg) m_dlg->OnInitDialog(m_exePath);
      // The template's controls come at the monitor's scale already; the
      // status font and the banner follow it.
      m_dpi = WindowDpi(m_window);
      m_statusFont = MakeStatusFont(m_dpi);
      ApplyStatusFont();
      CentreOnMonitor();
      RunPosted();
      return TRUE;  // the focus goes to the first tab stop
    }
    case WM_SHOWWINDOW:
      if (wParam && !m_firstShowDone && m_dlg) {
        m_firstShowDone = true;
        m_dlg->OnFirstShow(m_watcher ? m_watcher : m_ownWatcher.get());
      }
      return FALSE;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      // The close box, the window menu and Alt+F4 disconnect first; the
      // platform then closes the window, which ends the loop.
      if ((wParam & 0xFFF0) == SC_CLOSE && m_dlg) m_dlg->OnClose();
      return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      return ControlColour(message, wParam, lParam);
    case WM_SETCURSOR:
      if (m_dlg && m_dlg->IsBusy()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      Paint();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_icon);
    case WM_ACTIVATE:
      // WA_INACTIVE 0, WA_ACTIVE 1, WA_CLICKACTIVE 2: the logic's own codes.
      if (m_dlg) m_dlg->OnActivate(static_cast<Activation>(LOWORD(wParam)));
      return FALSE;
    case WM_DEVICECHANGE:
      if (!m_ownWatcher) return FALSE;  // closing: nobody listens any more
      SetWindowLongPtrW(m_window, DWLP_MSGRESULT, m_ownWatcher->OnDeviceChange(wParam, lParam));
      return TRUE;
    case kRunPosted:
      RunPosted();
      return TRUE;
    case kDpiChanged:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      // The dialog manager goes on to lay the controls out at the new scale.
      return FALSE;
    case kApplyStatusFont:
      ApplyStatusFont();
      return TRUE;
    default:
      return FALSE;
  }
}

void Win32DialogHost::OnCommand(int id, int code) {
  if (id == IDCANCEL) {  // Escape, and the close command's end
    End();
    return;
  }
  if (code != BN_CLICKED || !m_dlg) return;
  // The operator's click comes first: the handler reads the box back.
  if (id == ctl::SaveCheck) NoteClickedCheck(id, IsDlgButtonChecked(m_window, id) == BST_CHECKED);
  m_dlg->OnButtonClicked(id);
}

INT_PTR Win32DialogHost::ControlColour(UINT message, WPARAM wParam, LPARAM lParam) {
  // The platform's own colours and brush first; the brush is the answer in
  // every case, so backgrounds never change.
  const auto brush = DefWindowProcW(m_window, message, wParam, lParam);
  const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
  if (!m_dlg || !IsColoured(id)) return static_cast<INT_PTR>(brush);
  auto* dc = reinterpret_cast<HDC>(wParam);
  if (id == ctl::FileSize) {
    // Otherwise the text keeps the colour that the default handling has just set in the device
    // context.
    if (m_dlg->ApromTooBig()) SetTextColor(dc, kRed);
  } else {
    const TextColour colour = id == ctl::Result ? m_dlg->ResultColour() : m_dlg->StatusColour();
    if (colour == TextColour::Red) SetTextColor(dc, kRed);
    if (colour == TextColour::Green) SetTextColor(dc, kGreen);
  }
  return static_cast<INT_PTR>(brush);
}

HFONT Win32DialogHost::MakeStatusFont(UINT dpi) {
  // Positive height: the cell height, as the labels are sized for it.
  return CreateFontW(Scaled(kStatusCellHeight, dpi), 0, 0, 0, FW_THIN, FALSE, FALSE, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Arial");
}

void Win32DialogHost::ApplyStatusFont() {
  for (int id : {ctl::Status, ctl::Result})
    SendMessageW(Control(id), WM_SETFONT, reinterpret_cast<WPARAM>(m_statusFont), TRUE);
  if (m_retiredFont) {
    DeleteObject(m_retiredFont);
    m_retiredFont = nullptr;
  }
  InvalidateRect(m_window, nullptr, TRUE);
}

void Win32DialogHost::CentreOnMonitor() {
  RECT frame{};
  GetWindowRect(m_window, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const POINT at =
      CentredOrigin(monitor.rcWork, frame.right - frame.left, frame.bottom - frame.top);
  SetWindowPos(m_window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32DialogHost::OnDpiChanged(UINT dpi, const RECT& suggested) {
  // Moved onto a monitor of another scale (or the scale changed): the
  // system's rectangle keeps the window where the operator put it.
  m_dpi = dpi != 0 ? dpi : kDefaultDpi;
  SetWindowPos(m_window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The labels keep the font they have until the new one is theirs; one
  // made for a change that came and went meanwhile was never theirs.
  if (m_retiredFont)
    DeleteObject(m_statusFont);
  else
    m_retiredFont = m_statusFont;
  m_statusFont = MakeStatusFont(m_dpi);
  // After the dialog manager has given the controls its own font at the new
  // scale, which would replace this one.
  PostMessageW(m_window, kApplyStatusFont, 0, 0);
}

SIZE Win32DialogHost::BannerSize() const {
  return {Scaled(kBannerWidth, m_dpi), Scaled(kBannerHeight, m_dpi)};
}

void Win32DialogHost::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_window, &paint);
  if (IsIconic(m_window)) {
    SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(m_window, &client);
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
  } else if (HBITMAP banner = LoadBitmapW(Module(), MAKEINTRESOURCEW(kBannerBitmap))) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, banner);
    BITMAP info{};
    GetObjectW(banner, sizeof info, &info);
    const SIZE size = BannerSize();
    // Scaled up smoothly rather than by repeated pixels.
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, 0, 0, size.cx, size.cy, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(banner);
  }
  EndPaint(m_window, &paint);
}

// ---- the loop

bool Win32DialogHost::DispatchOne(MSG& msg) {
  // Left clicks into the window or its controls wait until the command has
  // run; the caption, the close box and the keyboard stay usable.
  if ((msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONUP) && m_dlg && m_dlg->IsBusy() &&
      (msg.hwnd == m_window || IsChild(m_window, msg.hwnd)))
    return false;
  // IsDialogMessageW handles Tab, Enter and Escape and dispatches what it accepts, so only
  // messages it declines are dispatched here.
  if (!m_window || !IsDialogMessageW(m_window, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// The flag is checked before each blocking wait: End, called from a handler, stops the loop
// without a WM_QUIT. GetMessageW's 0 for WM_QUIT and -1 for an error stop it too. A click that
// DispatchOne refuses has already left the queue and is not put back.
void Win32DialogHost::Run() {
  MSG msg;
  while (!m_ended && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchOne(msg);
}

// The queue is emptied and `done` asked before the deadline is looked at, so even 0 ms gives one
// full round. With an empty `done` it runs for the whole time and returns false.
bool Win32DialogHost::Pump(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchOne(msg);
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wakes on new input, or after 5 ms at the latest, since `done` may become true without any
    // message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

void Win32DialogHost::End() {
  m_ended = true;
  // Hidden but not destroyed, so the handle and its controls stay valid until the destructor.
  if (m_window) ShowWindow(m_window, SW_HIDE);
}

void Win32DialogHost::Close() {
  // A box the worker waits on is released first, so that the join below
  // cannot wait on this thread.
  Shutdown();
  if (m_dlg) m_dlg->StopWorker();
  m_dlg = nullptr;
  m_watcher = nullptr;
  m_ownWatcher.reset();
  std::deque<std::function<void()>> dropped;
  HWND window = nullptr;
  {
    std::lock_guard lock(m_postedMutex);
    m_closed = true;
    dropped.swap(m_posted);
    window = m_window;
  }
  // Destroying sends its own messages (deactivation, focus, destruction,
  // and the owned windows' end): they find no logic. Calls posted to it
  // before are thrown away with the window.
  if (window) DestroyWindow(window);
  std::lock_guard lock(m_postedMutex);
  m_window = nullptr;
}

// ---- controls

void Win32DialogHost::PostToUiThread(std::function<void()> fn) {
  HWND window = nullptr;
  {
    std::lock_guard lock(m_postedMutex);
    if (m_closed) return;  // nobody would run it, and what it touches may be gone
    m_posted.push_back(std::move(fn));
    window = m_window;
  }
  if (window) PostMessageW(window, kRunPosted, 0, 0);
}

// Runs everything queued, oldest first, including what the functions themselves post meanwhile.
// One message may thus do the work of several, and the later ones find the queue empty.
void Win32DialogHost::RunPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_postedMutex);
      if (m_posted.empty()) return;
      fn = std::move(m_posted.front());
      m_posted.pop_front();
    }
    // Called with the mutex released: the function may post again, which would deadlock under the
    // lock, and other threads can post while it runs.
    fn();
  }
}

void Win32DialogHost::ShowControl(int id, const ControlState& state,
                                  const ProgressState& progress) {
  HWND control = m_window ? Control(id) : nullptr;
  // Without a window or a control of this id there is nothing to update.
  if (!control) return;
  EnableWindow(control, state.enabled);
  if (id == ctl::Progress) {
    // Range before position, because the bar clamps a position to the range it has at that moment.
    SendMessageW(control, PBM_SETRANGE32, static_cast<WPARAM>(progress.low), progress.high);
    SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(progress.position), 0);
    return;
  }
  if (id == ctl::SaveCheck)
    CheckDlgButton(m_window, id, state.checked ? BST_CHECKED : BST_UNCHECKED);
  const std::wstring text = Widen(state.text);
  wchar_t shown[1024] = L"";
  // Reads at most 1023 characters, so a longer text compares as changed and is set each time.
  GetWindowTextW(control, shown, 1024);
  // Unchanged text keeps the operator's selection.
  if (text != shown) SetWindowTextW(control, text.c_str());
}

std::pair<int, int> Win32DialogHost::ClientSize() {
  return m_clientSize;
}

// Windows asks for the cursor when the mouse moves. Sending WM_SETCURSOR by hand lets the wait
// cursor appear or vanish under a resting pointer.
void Win32DialogHost::RefreshCursor() {
  const auto refresh = [this] {
    if (!m_window) return;
    POINT at{};
    RECT frame{};
    GetCursorPos(&at);
    GetWindowRect(m_window, &frame);
    // Outside the window's frame the cursor belongs to others and is left alone.
    if (!PtInRect(&frame, at)) return;
    SendMessageW(m_window, WM_SETCURSOR, reinterpret_cast<WPARAM>(m_window),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  };
  if (OnUiThread())
    refresh();
  else
    PostToUiThread(refresh);
}

// Repainting makes each control ask for its colours again, and ControlColour then answers with the
// logic's current ones.
void Win32DialogHost::RefreshColours() {
  const auto refresh = [this] {
    for (int id : {ctl::Status, ctl::Result, ctl::FileSize})
      if (HWND control = m_window ? Control(id) : nullptr) InvalidateRect(control, nullptr, TRUE);
  };
  if (OnUiThread())
    refresh();
  else
    PostToUiThread(refresh);
}

void Win32DialogHost::PlayBeep(Beep kind) {
  MessageBeep(kind == Beep::Error ? MB_ICONERROR : MB_OK);
}

// ---- boxes and the file dialog

void Win32DialogHost::ShowModalBox(const std::string& text, const std::string& caption) {
  const std::wstring title = caption.empty() ? ProgramName() : Widen(caption);
  ::MessageBoxW(m_window, Widen(text).c_str(), title.c_str(), MB_OK);
}

std::optional<std::string> Win32DialogHost::ShowFileDialog(const FileDialogRequest& request) {
  // The dialog structure holds bare pointers, so these strings stay in locals until the call
  // returns.
  const std::wstring filter = FileDialogFilter(request);
  const std::wstring extension = Widen(request.defaultExtension);
  std::wstring folder = Widen(request.initialDir);
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring initial = Widen(request.initialName);
  // The buffer carries the suggested name in and the chosen path out. At most 32767 characters are
  // copied, which leaves the final null in place.
  std::copy_n(initial.begin(), std::min(initial.size(), file.size() - 1), file.begin());

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_window;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // A null pointer means "not given" for the folder and the extension, so empty strings are not
  // passed on.
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_READONLY | OFN_EXPLORER;
  // Zero means cancelled or failed; the caller gets no path in both cases.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  // Multiple selection is not enabled, so the buffer holds one path, and the pointer overload of
  // Narrow stops at its null.
  return Narrow(file.data());
}

}  // namespace halvix
