#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ports/DialogHost.h"

namespace halvix {

// A dialog host whose controls any thread may set and read. What each control
// shows (text, enabled, checked, and the progress bar's range and position)
// is kept in a model under a lock; the UI thread brings the real controls in
// line with it: at once when it made the change itself, otherwise in one
// posted pass over every control changed in the meantime, in the order of
// their first change. The window programs of every system build on it.
class ModelDialogHost : public DialogHost {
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

 protected:
  virtual bool OnUiThread() const = 0;
  // Makes control `id` show `state` (and the bar `progress`); UI thread only.
  virtual void ShowControl(int id, const ControlState& state, const ProgressState& progress) = 0;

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

  std::mutex m_mutex;
  std::map<int, ControlState> m_controls;
  ProgressState m_progress;
  std::vector<int> m_changed;  // controls changed off the UI thread, in order
  bool m_passPosted = false;
};

}  // namespace halvix
