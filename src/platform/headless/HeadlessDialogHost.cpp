#include "platform/headless/HeadlessDialogHost.h"

namespace halvix {

void HeadlessDialogHost::SetText(int id, const std::string& text) {
  std::function<void(int, const std::string&)> hook;
  {
    std::lock_guard lock(m_mutex);
    m_text[id] = text;
    // Repeated texts are kept too: setting "A" twice leaves two entries but one current value.
    m_textHistory[id].push_back(text);
    // Copied under the lock because SetOnText may replace the hook from another thread meanwhile.
    // The call below then uses the hook that was in place when this text was recorded.
    hook = m_onText;
  }
  if (hook) hook(id, text);
}

std::string HeadlessDialogHost::GetText(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_text.find(id);
  return it == m_text.end() ? std::string() : it->second;
}

void HeadlessDialogHost::Enable(int id, bool enabled) {
  std::lock_guard lock(m_mutex);
  m_enabled[id] = enabled;
  m_enableHistory.emplace_back(id, enabled);
}

bool HeadlessDialogHost::IsEnabled(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_enabled.find(id);
  // Controls start out enabled until Enable says otherwise.
  return it == m_enabled.end() ? true : it->second;
}

void HeadlessDialogHost::SetCheck(int id, bool checked) {
  std::lock_guard lock(m_mutex);
  m_checked[id] = checked;
}

bool HeadlessDialogHost::GetCheck(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_checked.find(id);
  return it != m_checked.end() && it->second;
}

void HeadlessDialogHost::SetProgressRange(int low, int high) {
  std::lock_guard lock(m_mutex);
  m_progressLow = low;
  m_progressHigh = high;
}

void HeadlessDialogHost::SetProgress(int position) {
  std::lock_guard lock(m_mutex);
  m_progress = position;
  m_progressHistory.push_back(position);
}

int HeadlessDialogHost::GetProgress() {
  std::lock_guard lock(m_mutex);
  return m_progress;
}

void HeadlessDialogHost::MessageBox(const std::string& text, const std::string& caption) {
  std::lock_guard lock(m_mutex);
  m_boxes.push_back(Box{text, caption});
}

void HeadlessDialogHost::PlayBeep(Beep kind) {
  std::lock_guard lock(m_mutex);
  m_beeps.push_back(kind);
}

void HeadlessDialogHost::RefreshCursor() {
  std::lock_guard lock(m_mutex);
  ++m_cursorRefreshes;
}

void HeadlessDialogHost::RefreshColours() {}

std::optional<std::string> HeadlessDialogHost::OpenFileDialog(const FileDialogRequest& request) {
  std::lock_guard lock(m_mutex);
  m_lastFileDialog = request;
  // The answer is not used up: it serves every later dialog until SetFileDialogAnswer changes it.
  return m_fileAnswer;
}

void HeadlessDialogHost::PostToUiThread(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(fn));
}

void HeadlessDialogHost::SetFileDialogAnswer(std::optional<std::string> path) {
  std::lock_guard lock(m_mutex);
  m_fileAnswer = std::move(path);
}

void HeadlessDialogHost::SetOnText(std::function<void(int, const std::string&)> fn) {
  std::lock_guard lock(m_mutex);
  m_onText = std::move(fn);
}

std::vector<HeadlessDialogHost::Box> HeadlessDialogHost::Boxes() const {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

std::vector<DialogHost::Beep> HeadlessDialogHost::Beeps() const {
  std::lock_guard lock(m_mutex);
  return m_beeps;
}

std::vector<int> HeadlessDialogHost::ProgressHistory() const {
  std::lock_guard lock(m_mutex);
  return m_progressHistory;
}

std::vector<std::string> HeadlessDialogHost::TextHistory(int id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_textHistory.find(id);
  // find rather than operator[], which would insert an entry and cannot be used on a const map.
  return it == m_textHistory.end() ? std::vector<std::string>() : it->second;
}

std::optional<DialogHost::FileDialogRequest> HeadlessDialogHost::LastFileDialog() const {
  std::lock_guard lock(m_mutex);
  return m_lastFileDialog;
}

int HeadlessDialogHost::CursorRefreshes() const {
  std::lock_guard lock(m_mutex);
  return m_cursorRefreshes;
}

std::vector<std::pair<int, bool>> HeadlessDialogHost::EnableHistory() const {
  std::lock_guard lock(m_mutex);
  return m_enableHistory;
}

// Empties the records only. Current texts, enabled and checked states, progress, the last file
// dialog request, hooks and posted functions all stay as they are.
void HeadlessDialogHost::ClearHistory() {
  std::lock_guard lock(m_mutex);
  m_textHistory.clear();
  m_enableHistory.clear();
  m_progressHistory.clear();
  m_boxes.clear();
  m_beeps.clear();
  m_cursorRefreshes = 0;
}

int HeadlessDialogHost::RunPosted() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_mutex);
      // The queue is looked at afresh on each pass, so functions posted by a running one are run
      // and counted too. One that always posts itself again would keep this loop from ending.
      if (m_posted.empty()) return ran;
      fn = std::move(m_posted.front());
      m_posted.pop_front();
    }
    // Runs without the lock, since the function may well call this host and the mutex is not
    // recursive.
    fn();
    ++ran;
  }
}

}  // namespace halvix
