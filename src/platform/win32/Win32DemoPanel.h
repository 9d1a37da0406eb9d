#pragma once

#include "platform/win32/WinApi.h"

namespace halvix {

class SimHidPort;

// The demo's second, small window (dialog 200): plugs the simulated board in
// and out and arms a fault for the next transfer.
class Win32DemoPanel {
 public:
  explicit Win32DemoPanel(SimHidPort& sim) : m_sim(sim) {}
  ~Win32DemoPanel();
  Win32DemoPanel(const Win32DemoPanel&) = delete;
  Win32DemoPanel& operator=(const Win32DemoPanel&) = delete;

  // Creates the panel to the right of `owner` and shows it.
  bool Create(HWND owner);
  HWND Window() const { return m_window; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Arm();
  void RefreshState();

  SimHidPort& m_sim;
  HWND m_window = nullptr;
};

}  // namespace halvix
