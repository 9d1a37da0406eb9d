#pragma once

#include <QPointer>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shared/ModelDialogHost.h"
#include "ui/DialogTemplate.h"

class QMessageBox;
class QThread;

namespace halvix {

class HalvixWindow;
class WindowLogic;

// The dialog host on Qt. The controls' state lives in a model that every
// setter changes at once, on whichever thread calls it; the widgets follow on
// the UI thread. So the worker never waits on the UI thread for a control
// update, getters answer on any thread, and updates show in the order made.
class QtDialogHost final : public ModelDialogHost {
 public:
  // Needs a QApplication; the window is created here, hidden.
  explicit QtDialogHost(const DialogTemplate& dialog = MainDialogTemplate());
  ~QtDialogHost() override;
  QtDialogHost(const QtDialogHost&) = delete;
  QtDialogHost& operator=(const QtDialogHost&) = delete;

  HalvixWindow& Window() { return *m_window; }
  void SetLogic(WindowLogic* logic);
  // Calls `dispatch` on the UI thread whenever `fd` is readable (a device
  // watcher's descriptor).
  void WatchDescriptor(int fd, std::function<void()> dispatch);

  // --- for tests
  using FileDialogOverride = std::function<std::optional<std::string>(const FileDialogRequest&)>;
  // Answers file dialogs instead of showing them (UI thread).
  void SetFileDialogOverride(FileDialogOverride answer);
  using MessageBoxOverride =
      std::function<void(const std::string& text, const std::string& caption)>;
  // Runs on the UI thread in place of each message box; its return closes the box.
  void SetMessageBoxOverride(MessageBoxOverride answer);

  // DialogHost
  void MessageBox(const std::string& text, const std::string& caption) override;
  void PlayBeep(Beep kind) override;
  void RefreshCursor() override;
  void RefreshColours() override;
  std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
  void PostToUiThread(std::function<void()> fn) override;
  std::pair<int, int> ClientSize() override { return m_clientSize; }
  void Shutdown() override;

 private:
  // A message box some other thread waits on.
  struct PendingBox {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
    void Release();
  };

  bool OnUiThread() const override;
  void ShowControl(int id, const ControlState& state, const ProgressState& progress) override;
  void RunOnUiThread(std::function<void()> fn);
  void ShowBoxModal(const std::string& text, const std::string& caption);
  void OpenBoxFor(const std::shared_ptr<PendingBox>& pending, const std::string& text,
                  const std::string& caption);
  QMessageBox* NewBox(const std::string& text, const std::string& caption);
  void CloseOpenBoxes();
  void PlayBeepNow(Beep kind);

  std::unique_ptr<HalvixWindow> m_window;
  QThread* m_uiThread;
  std::pair<int, int> m_clientSize;  // fixed, so any thread may read it

  std::mutex m_boxMutex;
  std::vector<std::shared_ptr<PendingBox>> m_pendingBoxes;
  bool m_shutdown = false;
  MessageBoxOverride m_boxOverride;
  FileDialogOverride m_fileOverride;
  std::vector<QPointer<QMessageBox>> m_openBoxes;  // UI thread only

  void* m_sound = nullptr;  // the sound theme's context, when there is one
};

}  // namespace halvix
