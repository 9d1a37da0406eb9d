#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DialogHost.h"

// The window as the command line has it: controls are kept as plain values
// that the command reads back, message boxes are collected (and printed when
// asked), and nothing waits for an operator.
class ConsoleHost final : public DialogHost {
 public:
  struct Box {
    std::string text;
    std::string caption;
  };

  explicit ConsoleHost(bool printBoxes) : m_printBoxes(printBoxes) {}

  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) override;
  void SetCheck(int id, bool checked) override;
  bool GetCheck(int id) override;
  void SetProgressRange(int, int) override {}
  void SetProgress(int position) override;
  int GetProgress() override;
  void MessageBox(const std::string& text, const std::string& caption) override;
  void PlayBeep(Beep) override {}
  void RefreshCursor() override {}
  void RefreshColours() override {}
  std::optional<std::string> OpenFileDialog(const FileDialogRequest&) override {
    return std::nullopt;
  }
  void PostToUiThread(std::function<void()> fn) override;

  // Runs what was posted, on the caller's thread.
  void RunPosted();
  std::vector<Box> Boxes() const;

 private:
  mutable std::mutex m_mutex;
  bool m_printBoxes;
  std::map<int, std::string> m_text;
  std::map<int, bool> m_enabled;
  std::map<int, bool> m_checked;
  int m_progress = 0;
  std::vector<Box> m_boxes;
  std::deque<std::function<void()>> m_posted;
};
