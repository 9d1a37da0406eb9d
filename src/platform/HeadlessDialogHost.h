#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DialogHost.h"

// A window without a screen, for the command line, benchmarks and fuzzing:
// controls are kept as plain values that the caller reads back, message boxes
// are collected (and handed to `onBox` when given), and nothing waits for an
// operator. Any thread may use it.
class HeadlessDialogHost final : public DialogHost {
 public:
  struct Box {
    std::string text;
    std::string caption;
  };

  explicit HeadlessDialogHost(std::function<void(const Box&)> onBox = {})
      : m_onBox(std::move(onBox)) {}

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
  std::size_t BoxCount() const;

 private:
  mutable std::mutex m_mutex;
  std::function<void(const Box&)> m_onBox;
  std::map<int, std::string> m_text;
  std::map<int, bool> m_enabled;
  std::map<int, bool> m_checked;
  int m_progress = 0;
  std::vector<Box> m_boxes;
  std::deque<std::function<void()>> m_posted;
};
