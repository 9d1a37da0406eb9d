#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ports/DialogHost.h"
#include "ports/TraceSink.h"

namespace halvix {

class CHalvixDlg;

// The window as a page: every control is an element of the page carrying
// its control ID, updated through the page's script (Module.halvixUi). The
// page has one thread, so the UI thread is that thread: what is posted to it
// runs from the browser's task queue, in order.
//
// A message box the worker asks for suspends its pass until the operator
// has pressed OK, as the worker thread waits elsewhere; one a handler asks
// for shows and returns (the page's box is modal to the operator, not to
// the script).
class WebDialogHost final : public DialogHost {
 public:
  // The window logic whose colours and busy state the page shows.
  void SetDialog(const CHalvixDlg* dlg) { m_dlg = dlg; }

  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) override;
  void SetCheck(int id, bool checked) override;
  bool GetCheck(int id) override;
  void SetProgressRange(int low, int high) override;
  void SetProgress(int position) override;
  int GetProgress() override;
  void MessageBox(const std::string& text, const std::string& caption) override;
  void PlayBeep(Beep kind) override;
  void RefreshCursor() override;
  void RefreshColours() override;
  std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
  void PostToUiThread(std::function<void()> fn) override;
  void Shutdown() override;

  // The file the page's own picker (or a drop) delivered: the next file
  // dialog answers with it at once.
  void SetFileDialogAnswer(std::optional<std::string> path) { m_fileAnswer = std::move(path); }
  // The operator clicked the check box: the page already shows it.
  void NoteClickedCheck(int id, bool checked) { m_checked[id] = checked; }
  // Runs what was posted (the program's task entry); returns how many ran.
  int RunPosted();

 private:
  const CHalvixDlg* m_dlg = nullptr;
  std::map<int, std::string> m_text;
  std::map<int, bool> m_enabled;
  std::map<int, bool> m_checked;
  int m_low = 0;
  int m_high = 100;
  int m_position = 0;
  std::optional<std::string> m_fileAnswer;
  std::deque<std::function<void()>> m_posted;
  bool m_shutdown = false;
};

// Trace lines to the page's trace panel.
class WebTraceSink final : public TraceSink {
 public:
  void Write(const std::string& line) override;
};

}  // namespace halvix
