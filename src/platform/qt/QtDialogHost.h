#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/SoundOutput.h"
#include "platform/shared/WindowHost.h"
#include "ui/DialogTemplate.h"

class QMessageBox;
class QThread;

namespace halvix {

class HalvixWindow;
class TraceSink;
class WindowLogic;

// The dialog host on Qt. The controls' state lives in a model that every
// setter changes at once, on whichever thread calls it; the widgets follow on
// the UI thread. So the worker never waits on the UI thread for a control
// update, getters answer on any thread, and updates show in the order made.
class QtDialogHost final : public WindowHost {
 public:
  // Needs a QApplication; the window is created here, hidden.
  explicit QtDialogHost(const DialogTemplate& dialog = MainDialogTemplate());
  ~QtDialogHost() override;
  QtDialogHost(const QtDialogHost&) = delete;
  QtDialogHost& operator=(const QtDialogHost&) = delete;

  HalvixWindow& Window() { return *m_window; }
  void SetLogic(WindowLogic* logic);
  // Where the host's own lines go (a beep that could not sound); may be null.
  // Set before the worker starts.
  void SetTraceSink(TraceSink* trace) { m_trace = trace; }
  // Where beeps would sound; this machine's places unless set (UI thread).
  void SetSoundPlaces(SoundPlaces places) { m_soundPlaces = std::move(places); }
  // Calls `dispatch` on the UI thread whenever `fd` is readable (a device
  // watcher's descriptor).
  void WatchDescriptor(int fd, std::function<void()> dispatch);

  // DialogHost
  void PlayBeep(Beep kind) override;
  void RefreshCursor() override;
  void RefreshColours() override;
  void PostToUiThread(std::function<void()> fn) override;
  std::pair<int, int> ClientSize() override { return m_clientSize; }
  void Shutdown() override;

 private:
  bool OnUiThread() const override;
  void ShowControl(int id, const ControlState& state, const ProgressState& progress) override;
  void RunOnUiThread(std::function<void()> fn);
  void ShowModalBox(const std::string& text, const std::string& caption) override;
  // Opened without a nested event loop: the caller waits, the UI thread does not.
  void OpenBoxFor(const std::shared_ptr<PendingBox>& pending, const std::string& text,
                  const std::string& caption) override;
  std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) override;
  QMessageBox* NewBox(const std::string& text, const std::string& caption);
  void CloseOpenBoxes();
  void PlayBeepNow(Beep kind);

  std::unique_ptr<HalvixWindow> m_window;
  QThread* m_uiThread;
  std::pair<int, int> m_clientSize;  // fixed, so any thread may read it

  std::vector<QPointer<QMessageBox>> m_openBoxes;  // UI thread only

  void* m_sound = nullptr;  // the sound theme's context, when there is one
  TraceSink* m_trace = nullptr;
  SoundPlaces m_soundPlaces;
};

}  // namespace halvix
