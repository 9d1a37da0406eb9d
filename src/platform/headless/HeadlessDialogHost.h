#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/DialogHost.h"

namespace halvix {

// A window without a screen, for the tests, the benchmark and the fuzzers:
// controls are plain values read back by the caller, every call is recorded,
// message boxes and the file dialog are answered as the caller says and
// nothing waits for an operator. The caller's thread is the UI thread: what is
// posted to it runs when the caller calls RunPosted. Any thread may use it.
class HeadlessDialogHost final : public DialogHost {
 public:
  struct Box {
    std::string text;
    std::string caption;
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
  void MessageBox(const std::string& text, const std::string& caption) override;
  void PlayBeep(Beep kind) override;
  void RefreshCursor() override;
  void RefreshColours() override;
  std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
  void PostToUiThread(std::function<void()> fn) override;

  // --- what the test tells it
  // Path the next file dialogs answer with; nothing means "cancelled".
  void SetFileDialogAnswer(std::optional<std::string> path);
  // Called (on the caller's thread) after each SetText has been recorded; lets
  // a test hold a thread at a chosen point of an operation.
  void SetOnText(std::function<void(int id, const std::string& text)> fn);

  // --- what the test reads
  std::vector<Box> Boxes() const;
  std::vector<Beep> Beeps() const;
  std::vector<int> ProgressHistory() const;
  std::vector<std::string> TextHistory(int id) const;
  std::optional<FileDialogRequest> LastFileDialog() const;
  int CursorRefreshes() const;
  // Order of Enable calls as (id, enabled).
  std::vector<std::pair<int, bool>> EnableHistory() const;
  void ClearHistory();
  // Runs what was posted to the "UI thread"; returns how many ran.
  int RunPosted();

 private:
  mutable std::mutex m_mutex;
  std::map<int, std::string> m_text;
  std::map<int, bool> m_enabled;
  std::map<int, bool> m_checked;
  std::map<int, std::vector<std::string>> m_textHistory;
  std::vector<std::pair<int, bool>> m_enableHistory;
  int m_progress = 0;
  int m_progressLow = 0;
  int m_progressHigh = 100;
  std::vector<int> m_progressHistory;
  std::vector<Box> m_boxes;
  std::vector<Beep> m_beeps;
  int m_cursorRefreshes = 0;
  std::optional<std::string> m_fileAnswer;
  std::optional<FileDialogRequest> m_lastFileDialog;
  std::function<void(int, const std::string&)> m_onText;
  std::deque<std::function<void()>> m_posted;
};

}  // namespace halvix
