/*
 * Keeps the state of a window in maps keyed by control ID, with one mutex guarding the values, the
 * collected boxes and the queue of posted functions. Setters store and getters return copies, so
 * no caller holds a reference into guarded state. Callbacks and posted functions run outside the
 * lock.
 */
#include "platform/HeadlessDialogHost.h"

void HeadlessDialogHost::SetText(int id, const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_text[id] = text;
}

std::string HeadlessDialogHost::GetText(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_text.find(id);
  return it == m_text.end() ? std::string() : it->second;
}

void HeadlessDialogHost::Enable(int id, bool enabled) {
  std::lock_guard lock(m_mutex);
  m_enabled[id] = enabled;
}

bool HeadlessDialogHost::IsEnabled(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_enabled.find(id);
  // A control never set counts as enabled, whereas GetCheck reports an unknown one as unchecked.
  return it == m_enabled.end() || it->second;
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

void HeadlessDialogHost::SetProgress(int position) {
  std::lock_guard lock(m_mutex);
  m_progress = position;
}

int HeadlessDialogHost::GetProgress() {
  std::lock_guard lock(m_mutex);
  return m_progress;
}

void HeadlessDialogHost::MessageBox(const std::string& text, const std::string& caption) {
  {
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption});
  }
  // Called after the lock is released, so the callback may use this host without deadlock. m_onBox
  // is set only at construction and needs no lock to be read.
  if (m_onBox) m_onBox({text, caption});
}

void HeadlessDialogHost::PostToUiThread(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(fn));
}

void HeadlessDialogHost::RunPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      // Locked only to take one function out; a function that posts another has it run in this
      // same pass.
      std::lock_guard lock(m_mutex);
      if (m_posted.empty()) return;
      fn = std::move(m_posted.front());
      m_posted.pop_front();
    }
    fn();
  }
}

std::vector<HeadlessDialogHost::Box> HeadlessDialogHost::Boxes() const {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

std::size_t HeadlessDialogHost::BoxCount() const {
  std::lock_guard lock(m_mutex);
  return m_boxes.size();
}
