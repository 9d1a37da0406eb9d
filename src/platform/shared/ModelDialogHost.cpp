/*
 * Holds the controls' state in a model behind a mutex and brings the widgets level with it. The
 * setters go through Update, which redraws at once on the UI thread and otherwise notes the ID for
 * a posted pass. Getters read the model alone, so they may be ahead of the screen.
 */
#include "platform/shared/ModelDialogHost.h"

#include <algorithm>

#include "ui/ControlIds.h"

namespace halvix {

template <typename Change>
void ModelDialogHost::Update(int id, Change change) {
  const bool ui = OnUiThread();
  bool post = false;
  {
    std::lock_guard lock(m_mutex);
    change(m_controls[id]);
    if (!ui) {
      if (std::find(m_changed.begin(), m_changed.end(), id) == m_changed.end())
        m_changed.push_back(id);
      // Only the first change since the last pass posts a new one: text, progress and text again
      // from a worker make one post and two redraws.
      post = !m_passPosted;
      m_passPosted = true;
    }
  }
  // Runs after the lock is released, because ShowNow takes it again.
  if (ui)
    ShowNow(id);
  else if (post)
    PostToUiThread([this] { ShowChanged(); });
}

void ModelDialogHost::ShowChanged() {
  std::vector<int> ids;
  {
    std::lock_guard lock(m_mutex);
    // List and flag change under one lock, so a change arriving during the redraw posts another
    // pass and is not lost.
    ids.swap(m_changed);
    m_passPosted = false;
  }
  for (int id : ids) ShowNow(id);
}

void ModelDialogHost::ShowNow(int id) {
  ControlState state;
  ProgressState progress;
  {
    std::lock_guard lock(m_mutex);
    // Copies the newest state, so that ShowControl runs without the lock.
    state = m_controls[id];
    progress = m_progress;
  }
  ShowControl(id, state, progress);
}

void ModelDialogHost::SetInitialText(int id, const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_controls[id].text = text;
}

void ModelDialogHost::NoteClickedCheck(int id, bool checked) {
  std::lock_guard lock(m_mutex);
  m_controls[id].checked = checked;
}

void ModelDialogHost::SetText(int id, const std::string& text) {
  Update(id, [&](ControlState& s) { s.text = text; });
}

std::string ModelDialogHost::GetText(int id) {
  std::lock_guard lock(m_mutex);
  // Looks up without inserting: an unknown ID reads as empty text.
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? std::string() : it->second.text;
}

void ModelDialogHost::Enable(int id, bool enabled) {
  Update(id, [&](ControlState& s) { s.enabled = enabled; });
}

bool ModelDialogHost::IsEnabled(int id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_controls.find(id);
  return it != m_controls.end() && it->second.enabled;
}

void ModelDialogHost::SetCheck(int id, bool checked) {
  Update(id, [&](ControlState& s) { s.checked = checked; });
}

bool ModelDialogHost::GetCheck(int id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_controls.find(id);
  return it != m_controls.end() && it->second.checked;
}

void ModelDialogHost::SetProgressRange(int low, int high) {
  // Progress values live outside ControlState; Update still supplies the lock and the redraw.
  Update(ctl::Progress, [&](ControlState&) {
    m_progress.low = low;
    m_progress.high = high;
  });
}

void ModelDialogHost::SetProgress(int position) {
  Update(ctl::Progress, [&](ControlState&) { m_progress.position = position; });
}

int ModelDialogHost::GetProgress() {
  std::lock_guard lock(m_mutex);
  return m_progress.position;
}

}  // namespace halvix
