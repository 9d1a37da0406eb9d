/*
 * Keeps the state of a window's controls in maps keyed by control id, so code written against
 * DialogHost can run without one. One mutex guards everything here, so threads may set, read and
 * post at once. Functions handed to PostToUiThread wait in a queue until some thread calls
 * RunPosted.
 */
#include "ConsoleHost.h"

#include <cstdio>

void ConsoleHost::SetText(int id, const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_text[id] = text;
}

std::string ConsoleHost::GetText(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_text.find(id);
  return it == m_text.end() ? std::string() : it->second;
}

void ConsoleHost::Enable(int id, bool enabled) {
  std::lock_guard lock(m_mutex);
  m_enabled[id] = enabled;
}

bool ConsoleHost::IsEnabled(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_enabled.find(id);
  // A control that was never set counts as enabled, while GetCheck takes an unset one as
  // unchecked.
  return it == m_enabled.end() || it->second;
}

void ConsoleHost::SetCheck(int id, bool checked) {
  std::lock_guard lock(m_mutex);
  m_checked[id] = checked;
}

bool ConsoleHost::GetCheck(int id) {
  std::lock_guard lock(m_mutex);
  auto it = m_checked.find(id);
  return it != m_checked.end() && it->second;
}

void ConsoleHost::SetProgress(int position) {
  std::lock_guard lock(m_mutex);
  m_progress = position;
}

int ConsoleHost::GetProgress() {
  std::lock_guard lock(m_mutex);
  return m_progress;
}

void ConsoleHost::MessageBox(const std::string& text, const std::string& caption) {
  std::lock_guard lock(m_mutex);
  m_boxes.push_back({text, caption});
  if (m_printBoxes)
    std::fprintf(stderr, "halvix-cli: %s: %s\n", caption.empty() ? "halvix" : caption.c_str(),
                 text.c_str());
}

void ConsoleHost::PostToUiThread(std::function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(fn));
}

void ConsoleHost::RunPosted() {
  for (;;) {
    std::function<void()> fn;
    {
      // The lock ends before fn runs: fn may call this host again, and locking a held std::mutex
      // twice would deadlock. Work that fn posts is run before the return too.
      std::lock_guard lock(m_mutex);
      if (m_posted.empty()) return;
      fn = std::move(m_posted.front());
      m_posted.pop_front();
    }
    fn();
  }
}

std::vector<ConsoleHost::Box> ConsoleHost::Boxes() const {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}
