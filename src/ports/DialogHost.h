#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvix {

// The window as the core sees it: controls reached by their dialog IDs, plus
// the few services of the desktop that the tool uses. Every call may come
// from any thread. Control updates never block the caller; MessageBox blocks
// the calling thread until the operator has closed the box.
class DialogHost {
 public:
  enum class Beep { Default, Error };

  struct FileDialogRequest {
    // Entries of "label|pattern" pairs, in the order offered; a pattern like
    // "*.R18" matches the extension without regard to case.
    std::vector<std::pair<std::string, std::string>> filters;
    std::string defaultExtension;
    std::string initialName;
    std::string initialDir;  // empty: the platform's default
  };

  virtual ~DialogHost() = default;

  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string GetText(int id) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) = 0;
  virtual void SetCheck(int id, bool checked) = 0;
  virtual bool GetCheck(int id) = 0;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgress(int position) = 0;
  virtual int GetProgress() = 0;

  // Modal box with an OK button, owned by the main window. An empty caption
  // means the platform's default caption (the program's name).
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
  virtual void PlayBeep(Beep kind) = 0;
  // Asks the window to choose its cursor again (busy state may have changed).
  virtual void RefreshCursor() = 0;
  // Asks the labels that draw in the status colours to repaint.
  virtual void RefreshColours() = 0;
  // Returns the chosen file's full path, or nothing when the operator cancels.
  virtual std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) = 0;
  // Runs fn later on the UI thread, in the order posted.
  virtual void PostToUiThread(std::function<void()> fn) = 0;
  // Size of the window's client area in pixels, for the start-up trace.
  virtual std::pair<int, int> ClientSize() { return {0, 0}; }
  // Releases every caller blocked in MessageBox and makes later boxes from
  // other threads return at once, so that the worker can be stopped while
  // the operator still has a box open.
  virtual void Shutdown() {}
};

}  // namespace halvix
