#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shared/WindowHost.h"
#include "platform/win32/WinApi.h"
#include "ports/DeviceWatcher.h"

namespace halvix {

class CHalvixDlg;
class Win32DeviceWatcher;

// The main window on Windows: dialog 102 from the program's resources, run in
// a loop of its own so that left clicks can be held back while a command runs
// (the message pre-translation). It drives a CHalvixDlg through DialogHost.
//
// The controls' state lives in a model that every setter changes at once, on
// whichever thread calls it; the controls follow on the UI thread. So the
// worker never waits on the UI thread for a control update, and getters
// answer on any thread. Message boxes are shown on the UI thread, owned by
// the window; a caller on another thread waits for the box to close.
class Win32DialogHost final : public WindowHost {
 public:
  Win32DialogHost();
  ~Win32DialogHost() override;
  Win32DialogHost(const Win32DialogHost&) = delete;
  Win32DialogHost& operator=(const Win32DialogHost&) = delete;

  // Creates the window (not yet shown), runs the logic's initialisation
  // step with the executable's path, and hooks the device notifications.
  // `watcher` replaces them when given (the demo's simulated board).
  bool Create(CHalvixDlg& dlg, const std::filesystem::path& exePath,
              DeviceWatcher* watcher = nullptr);
  // Shows the window (the first show starts the worker) and runs its loop
  // until the close command or Escape ends it.
  void Run();
  // Processes the window's messages for up to `ms`, or until `done` holds;
  // for tests that drive the window from its own thread. True when `done` held.
  bool Pump(const std::function<bool()>& done, int ms);
  // Ends the loop as Escape does (without the close command's disconnect).
  void End();
  // Takes the window down for good, in the order the threads need: waiting
  // callers released, the logic's worker stopped and joined, the device
  // notifications given back, the window destroyed with no logic attached,
  // and the calls still queued for the UI thread dropped, as are any posted
  // later. So no late message (an event the worker posted, a device change,
  // a timer) reaches the logic, which may then go. UI thread; the destructor
  // does the same without touching the logic.
  void Close();
  bool Ended() const { return m_ended; }

  HWND Window() const { return m_window; }
  HWND Control(int id) const { return GetDlgItem(m_window, id); }
  HICON Icon() const { return m_icon; }
  HFONT StatusFont() const { return m_statusFont; }
  // The monitor's dots per inch the window is drawn for, and the banner's
  // size at it.
  UINT Dpi() const { return m_dpi; }
  SIZE BannerSize() const;

  // DialogHost
  void PlayBeep(Beep kind) override;
  void RefreshCursor() override;
  void RefreshColours() override;
  void PostToUiThread(std::function<void()> fn) override;
  std::pair<int, int> ClientSize() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool OnUiThread() const override { return std::this_thread::get_id() == m_uiThread; }
  void ShowControl(int id, const ControlState& state, const ProgressState& progress) override;
  void RunPosted();
  void Paint();
  INT_PTR ControlColour(UINT message, WPARAM wParam, LPARAM lParam);
  bool DispatchOne(MSG& msg);
  void ShowModalBox(const std::string& text, const std::string& caption) override;
  std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) override;
  void OnCommand(int id, int code);
  void CentreOnMonitor();
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void ApplyStatusFont();
  static HFONT MakeStatusFont(UINT dpi);

  HWND m_window = nullptr;
  HICON m_icon = nullptr;
  HICON m_smallIcon = nullptr;
  HFONT m_statusFont = nullptr;
  HFONT m_retiredFont = nullptr;  // the labels' font until the new one is theirs
  UINT m_dpi = 96;
  CHalvixDlg* m_dlg = nullptr;
  std::filesystem::path m_exePath;
  DeviceWatcher* m_watcher = nullptr;
  std::unique_ptr<Win32DeviceWatcher> m_ownWatcher;
  std::thread::id m_uiThread;
  std::pair<int, int> m_clientSize{0, 0};
  bool m_firstShowDone = false;
  bool m_ended = false;

  std::mutex m_postedMutex;  // guards the two below, and m_window for other threads
  std::deque<std::function<void()>> m_posted;
  bool m_closed = false;
};

// Where a window `width` x `height` goes to stand centred in a monitor's work
// area; one larger than the area keeps its top left corner (the caption and
// the window menu) inside it.
POINT CentredOrigin(const RECT& workArea, int width, int height);

// The null-separated filter list of the open-file dialog: each label, then
// its patterns, and an empty entry at the end.
std::wstring FileDialogFilter(const DialogHost::FileDialogRequest& request);

}  // namespace halvix
