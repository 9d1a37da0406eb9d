// halvix.exe: the window on the machine's HID devices.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32/WinApi.h"
//
#include <objbase.h>

#include "platform/win32/ProgramFile.h"
#include "platform/win32/Utf.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32HidPort.h"
#include "ui/HalvixDlg.h"

using namespace halvix;

namespace {

// Trace lines to the debugger's output, for looking into a problem at a
// bench (HALVIX_TRACE=1); a window program has no terminal of its own.
class DebuggerTraceSink final : public TraceSink {
 public:
  void Write(const std::string& line) override { OutputDebugStringW(Widen(line).c_str()); }
};

}  // namespace

// The process: one window on the real HID port and device notifications.
class CHalvixApp {
 public:
  int Run() {
    // The file dialog's shell parts need COM on the UI thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const char* traceSetting = std::getenv("HALVIX_TRACE");
    std::unique_ptr<TraceSink> trace;
    if (traceSetting && std::string(traceSetting) == "1")
      trace = std::make_unique<DebuggerTraceSink>();
    else
      trace = std::make_unique<NullTraceSink>();

    Win32HidPort hid;
    Win32DialogHost host;
    // Holds two image buffers: on the heap.
    auto dlg = std::make_unique<CHalvixDlg>(host, hid, *trace);
    if (host.Create(*dlg, ProgramFile())) host.Run();
    // The window is off the screen. Nobody may wait for the operator any
    // more, the worker ends before the state it works on, and the window goes
    // before the logic, so that no late message finds the logic gone.
    host.Close();
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
  }
};

int main() {
  CHalvixApp app;
  return app.Run();
}
