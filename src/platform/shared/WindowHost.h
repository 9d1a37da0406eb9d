#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/DialogHost.h"

namespace halvix {

// What the window programs of every system share.
//
// Any thread may set and read the controls. What each control shows (text,
// enabled, checked, and the progress bar's range and position) is kept in a
// model under a lock; the UI thread brings the real controls in line with
// it: at once when it made the change itself, otherwise in one posted pass
// over every control changed in the meantime, in the order of their first
// change.
//
// Message boxes and the file dialog belong to the UI thread. A box asked for
// on another thread is shown there while the caller waits; Shutdown releases
// every waiting caller, so that a box can never keep a thread from stopping.
class WindowHost : public DialogHost {
 public:
  struct ControlState {
    std::string text;
    bool enabled = true;
    bool checked = false;
  };
  struct ProgressState {
    int low = 0;
    int high = 100;
    int position = 0;
  };

  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) override;
  void SetCheck(int id, bool checked) override;
  bool GetCheck(int id) override;
  void SetProgressRange(int low, int high) override;
  void SetProgress(int position) override;
  int GetProgress() override;
  void MessageBox(const std::string& text, const std::string& caption) final;
  // Nothing off the UI thread: the file dialog belongs to its handlers.
  std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) final;
  void Shutdown() override;

  // Answers boxes and the file dialog without showing them (tests, the
  // demo's picture run). Both answers run on the UI thread; the box's
  // return closes it.
  using MessageBoxOverride =
      std::function<void(const std::string& text, const std::string& caption)>;
  using FileDialogOverride = std::function<std::optional<std::string>(const FileDialogRequest&)>;
  void SetMessageBoxOverride(MessageBoxOverride answer);
  void SetFileDialogOverride(FileDialogOverride answer);

 protected:
  // A message box some other thread waits on.
  struct PendingBox {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
    void Release();
  };

  virtual bool OnUiThread() const = 0;
  // Makes control `id` show `state` (and the bar `progress`); UI thread only.
  virtual void ShowControl(int id, const ControlState& state, const ProgressState& progress) = 0;

  // Shows a box and returns when it has been closed (UI thread).
  virtual void ShowModalBox(const std::string& text, const std::string& caption) = 0;
  // Shows a box for a caller on another thread, and releases `pending` once
  // it has been closed (UI thread). By default modal, as ShowModalBox.
  virtual void OpenBoxFor(const std::shared_ptr<PendingBox>& pending, const std::string& text,
                          const std::string& caption);
  virtual std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) = 0;

  // The text a control has before anyone sets it: the dialog template's.
  void SetInitialText(int id, const std::string& text);
  // The operator clicked a check box: the control already shows it, and the
  // handler that runs next reads it back from the model.
  void NoteClickedCheck(int id, bool checked);

 private:
  template <typename Change>
  void Update(int id, Change change);
  void ShowNow(int id);
  void ShowChanged();
  void ShowBoxHere(const std::string& text, const std::string& caption);

  std::mutex m_mutex;
  std::map<int, ControlState> m_controls;
  ProgressState m_progress;
  std::vector<int> m_changed;  // controls changed off the UI thread, in order
  bool m_passPosted = false;

  std::mutex m_boxMutex;
  std::vector<std::shared_ptr<PendingBox>> m_pendingBoxes;
  bool m_shutdown = false;
  MessageBoxOverride m_boxOverride;
  FileDialogOverride m_fileOverride;
};

}  // namespace halvix
